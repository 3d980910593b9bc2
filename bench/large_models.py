#!/usr/bin/env python3
"""Writes large continuous models as text NL files into a folder, for
bench/large_continuous.sh: models with the shapes that decide MUMPS's
ordering and the barrier update on CUTEst's large models.

  bench/large_models.py DIR

  dense_row.nl      a quadratic program over 20,000 variables coupling x[i]
                    with x[n-1-i], a chain of sparse equalities and one
                    equality over every variable (a dense row, as sosqp2's)
  dense_columns.nl  a conic fit to 5,000 points: five parameters in every
                    constraint (five dense columns, as orthregc's)
  cvxqp_5000.nl     sum i/2 (x[i] + x[2i-1 mod n] + x[3i-1 mod n])^2 subject
  cvxqp_10000.nl    to x[i] + 2 x[4i-1 mod n] + 3 x[5i-1 mod n] = 6, 3n/4 of
                    them, x in [0.1, 10] (cvxqp3's shape): large fronts
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "cutest"))
from nl_text import (Model, number, plus, square, times, total, var,  # noqa: E402
                     write_models)


def model_of(name, n, terms, constraints, start, bounds):
    """The objective sum(terms); constraints (nonlinear expression or None,
    {variable: coefficient}, right-hand side), each an equality; start
    (variable, value) pairs; bounds (lower, upper) per variable."""
    model = Model(name, n)
    for j, (lower, upper) in enumerate(bounds):
        model.bound(j, lower, upper)
    for j, value in start:
        model.start[j] = value
    for nonlinear, linear, rhs in constraints:
        model.add_constraint(linear, nonlinear, rhs, rhs)
    model.set_objective({}, total(terms))
    return model


def dense_row(path, n=20000):
    terms = []
    for i in range(n):
        terms.append(times(number(0.5 + (i % 7) / 7), square(var(i))))
        if i < n // 2:
            terms.append(times(number(0.5), times(var(i), var(n - 1 - i))))
        if i % 3 == 0:
            terms.append(times(number(1.0 / (1 + i % 5)), var(i)))
    constraints = [(None, {i: 1.0, i + 1: -1.0, i + 2: 0.5}, 0.0) for i in range(0, n - 2, 2)]
    constraints.append((None, {j: 1.0 for j in range(n)}, 1.0))
    model_of("dense_row", n, terms, constraints, [(j, 0.1) for j in range(n)],
             [(-1.0, 1.0)] * n).write(path)


def dense_columns(path, points=5000):
    n = 5 + 2 * points
    terms, constraints, start = [], [], [(0, 0.25), (1, 0.0), (2, 1.0), (3, 0.0), (4, 0.0)]
    for i in range(points):
        u, w = 5 + 2 * i, 6 + 2 * i
        a = 2 * math.cos(i * 0.37) + 0.1 * math.sin(i * 1.3)
        b = math.sin(i * 0.37) + 0.1 * math.cos(i * 0.7)
        terms.append(square(plus(var(u), number(-a))))
        terms.append(square(plus(var(w), number(-b))))
        conic = total([times(var(0), square(var(u))), times(var(1), times(var(u), var(w))),
                       times(var(2), square(var(w))), times(var(3), var(u)),
                       times(var(4), var(w))])
        constraints.append((conic, {}, 1.0))
        start += [(u, 2 * math.cos(i * 0.37)), (w, math.sin(i * 0.37))]
    model_of("dense_columns", n, terms, constraints, start, [(-100.0, 100.0)] * n).write(path)


def cvxqp(path, n):
    terms = []
    for i in range(1, n + 1):
        a, b, c = i - 1, (2 * i - 1) % n, (3 * i - 1) % n
        terms.append(times(number(i / 2), square(total([var(a), var(b), var(c)]))))
    constraints = []
    for i in range(1, 3 * n // 4 + 1):
        row = {}
        for j, coefficient in ((i - 1, 1.0), ((4 * i - 1) % n, 2.0), ((5 * i - 1) % n, 3.0)):
            row[j] = row.get(j, 0) + coefficient
        constraints.append((None, row, 6.0))
    model_of(f"cvxqp_{n}", n, terms, constraints, [(j, 0.5) for j in range(n)],
             [(0.1, 10.0)] * n).write(path)


def main():
    write_models(__doc__, [("dense_row.nl", dense_row), ("dense_columns.nl", dense_columns),
                           ("cvxqp_5000.nl", lambda path: cvxqp(path, 5000)),
                           ("cvxqp_10000.nl", lambda path: cvxqp(path, 10000))])


if __name__ == "__main__":
    main()
