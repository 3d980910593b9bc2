#!/usr/bin/env python3
"""Writes CUTEst's CRESC132 (6 variables, 2,654 inequalities) as a text NL
file, in the form of its AMPL version.

  python3 bench/cutest/cresc132.py OUTDIR   writes OUTDIR/cresc132.nl

The crescent of smallest area containing 1,327 points of the plane
(data/cresc132.txt, one point "x y" a line): circle 1 of centre (v1, w1)
and radius a d + r, circle 2 of centre (v1, w1) + a d (cos t, sin t) and
radius d + r; every point inside circle 2 and outside circle 1. Minimize
  (d+r)^2 acos(H) - (a d + r)^2 acos(L) + (d+r) a d sin(acos(H)),
  H = -((a d)^2 - (a d + r)^2 + (d+r)^2) / (2 (d+r) a d),
  L =  ((a d)^2 + (a d + r)^2 - (d+r)^2) / (2 (a d + r) a d),
subject to (v1 + a d cos t - x_i)^2 + (w1 + a d sin t - y_i)^2 - (d+r)^2 <= 0 and
(v1 - x_i)^2 + (w1 - y_i)^2 - (a d + r)^2 >= 0, with d >= 1e-8, a >= 1,
0 <= t <= 6.2831852, r >= 0.39, from v1 = -40, w1 = 5, d = 1, a = 2,
t = 1.5, r = 0.75.
"""
import os

from nl_text import (write_models, INFINITY, Model, acos, cos, divide, minus, neg, number, plus, sin,
                     square, times, var)

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "cresc132.txt")


def read_points():
    with open(DATA) as file:
        return [tuple(float(value) for value in line.split()) for line in file if line.strip()]


def cresc132(path):
    # the AMPL version's declaration order
    v1, w1, d, a, t, r = range(6)
    model = Model("cresc132", 6)
    for j, value in ((v1, -40.0), (w1, 5.0), (d, 1.0), (a, 2.0), (t, 1.5), (r, 0.75)):
        model.start[j] = value
    model.bound(d, 1e-8, INFINITY)
    model.bound(a, 1.0, INFINITY)
    model.bound(t, 0.0, 6.2831852)
    model.bound(r, 0.39, INFINITY)

    ad = times(var(a), var(d))
    dr = plus(var(d), var(r))
    adr = plus(ad, var(r))
    h = divide(neg(plus(minus(square(ad), square(adr)), square(dr))),
               times(times(times(number(2), dr), var(a)), var(d)))
    low = divide(minus(plus(square(ad), square(adr)), square(dr)),
                 times(times(times(number(2), adr), var(a)), var(d)))
    area = plus(minus(times(square(dr), acos(h)), times(square(adr), acos(low))),
                times(times(times(dr, var(a)), var(d)), sin(acos(h))))
    model.set_objective({}, area)

    points = read_points()
    for x, y in points:
        inside = minus(plus(square(minus(plus(var(v1), times(ad, cos(var(t)))), number(x))),
                            square(minus(plus(var(w1), times(ad, sin(var(t)))), number(y)))),
                       square(dr))
        model.add_constraint({}, inside, -INFINITY, 0.0)
    for x, y in points:
        outside = minus(plus(square(minus(var(v1), number(x))), square(minus(var(w1), number(y)))),
                        square(adr))
        model.add_constraint({}, outside, 0.0, INFINITY)
    model.write(path)


def main():
    write_models(__doc__, [("cresc132.nl", cresc132)])


if __name__ == "__main__":
    main()
