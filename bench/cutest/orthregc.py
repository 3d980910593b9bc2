#!/usr/bin/env python3
"""Writes CUTEst's ORTHREGC (5,000 points: 10,005 variables, 5,000
equalities) as a text NL file, in the form of its AMPL version.

  python3 bench/cutest/orthregc.py OUTDIR   writes OUTDIR/orthregc.nl

Fits an ellipse h11 x^2 + 2 h12 x y + h22 y^2 - 2 g1 x - 2 g2 y = 1 to the
points (xd_i, yd_i) orthogonally: minimize sum_i (x_i - xd_i)^2 + (y_i - yd_i)^2
subject to the ellipse's equation at every (x_i, y_i). The points are the
ellipse v11 = v22 = 2, v12 = 1 rotated by v22 radians and perturbed by
psize cos(theta_i pseed): theta_i = 2 pi (i-1)/npts,
xd_i = (v11 cos(theta_i) cos(v22) - v12 sin(theta_i) sin(v22)) (psize cos(theta_i pseed) + 1),
yd_i = (v11 cos(theta_i) sin(v22) + v12 sin(theta_i) cos(v22)) (psize cos(theta_i pseed) + 1).
Start: h11 = h22 = g1 = g2 = 1, h12 = 0, (x, y) = (xd, yd).
"""
import math

from nl_text import write_models, Model, minus, number, square, times, total, var

NPTS = 5000
V11, V12, V22 = 2.0, 1.0, 2.0
PSEED, PSIZE = 237.1531, 0.2


def data_points():
    pi = 4 * math.atan(1)
    incr = 2 * pi / NPTS
    c3, s3 = math.cos(V22), math.sin(V22)
    points = []
    for i in range(1, NPTS + 1):
        theta = incr * (i - 1)
        pert = PSIZE * math.cos(theta * PSEED) + 1
        xd = (V11 * math.cos(theta) * c3 - V12 * math.sin(theta) * s3) * pert
        yd = (V11 * math.cos(theta) * s3 + V12 * math.sin(theta) * c3) * pert
        points.append((xd, yd))
    return points


def orthregc(path):
    # variables as the AMPL version declares them: h11 h12 h22 g1 g2, x[], y[]
    h11, h12, h22, g1, g2 = range(5)
    x = [5 + i for i in range(NPTS)]
    y = [5 + NPTS + i for i in range(NPTS)]
    model = Model("orthregc", 5 + 2 * NPTS)
    for j, value in ((h11, 1.0), (h22, 1.0), (g1, 1.0), (g2, 1.0)):
        model.start[j] = value
    points = data_points()
    terms_x, terms_y = [], []
    for i, (xd, yd) in enumerate(points):
        model.start[x[i]] = xd
        model.start[y[i]] = yd
        terms_x.append(square(minus(var(x[i]), number(xd))))
        terms_y.append(square(minus(var(y[i]), number(yd))))
    model.set_objective({}, total(terms_x + terms_y))
    for i in range(NPTS):
        xi, yi = var(x[i]), var(y[i])
        ellipse = total([
            times(var(h11), square(xi)),
            times(times(times(number(2), var(h12)), xi), yi),
            times(var(h22), square(yi)),
            times(number(-2), times(var(g1), xi)),
            times(number(-2), times(var(g2), yi)),
        ])
        model.add_constraint({}, ellipse, 1.0, 1.0)
    model.write(path)


def main():
    write_models(__doc__, [("orthregc.nl", orthregc)])


if __name__ == "__main__":
    main()
