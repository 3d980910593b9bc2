#!/usr/bin/env python3
"""Writes CUTEst's FLETCBV3 and FLETCHBV (n = 10000) as text NL files, in the
form of their AMPL versions.

  python3 bench/cutest/fletcher.py OUTDIR   writes OUTDIR/fletcbv3.nl, OUTDIR/fletchbv.nl

minimize p/2 x_1^2 + sum_{i<n} p/2 (x_i - x_{i+1})^2 + p/2 x_n^2
         + sum_i p (-1 - 2/h^2) x_i - sum_i kappa p cos(x_i)/h^2,
h = 1/(n+1), kappa = 1, p = 1/objscale (objscale 1e8 for FLETCBV3, 1 for
FLETCHBV), unconstrained, from x_i = i h.
"""

from nl_text import write_models, Model, cos, divide, minus, number, square, times, total, var

N = 10000
KAPPA = 1.0


def boundary_value(name, objscale, path):
    h = 1 / (N + 1)
    p = 1 / objscale
    model = Model(name, N)
    for i in range(1, N + 1):
        model.start[i - 1] = i * h
    half_p = number(0.5 * p)
    terms = [times(half_p, square(var(0)))]
    terms += [times(half_p, square(minus(var(i - 1), var(i)))) for i in range(1, N)]
    terms.append(times(half_p, square(var(N - 1))))
    # -kappa*p*cos(x[i])/h^2: the constant folded, the division kept
    terms += [divide(times(number(-KAPPA * p), cos(var(i))), number(h ** 2)) for i in range(N)]
    linear = {i: p * (-1 - 2 / h ** 2) for i in range(N)}
    model.set_objective(linear, total(terms))
    model.write(path)


def main():
    write_models(__doc__, [("fletcbv3.nl", lambda path: boundary_value("fletcbv3", 1.0e8, path)),
                           ("fletchbv.nl", lambda path: boundary_value("fletchbv", 1.0, path))])


if __name__ == "__main__":
    main()
