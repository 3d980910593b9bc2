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


def write_nl(path, n, objective_terms, constraints, start, bounds):
    """constraints: (nonlinear expression or None, {variable: coefficient},
    (kind, [values])) with the nonlinear ones first; bounds (lower, upper)."""
    nonlinear = sum(1 for c in constraints if c[0] is not None)
    equalities = sum(1 for c in constraints if c[2][0] == 4)
    entries = sum(len(c[1]) for c in constraints)
    in_constraints = n if nonlinear else 0
    out = ["g3 1 1 0\t# bench/large_models.py\n",
           f" {n} {len(constraints)} 1 0 {equalities}\t# vars, constraints, objectives, ranges, eqns\n",
           f" {nonlinear} 1\t# nonlinear constraints, objectives\n",
           " 0 0\t# network constraints: nonlinear, linear\n",
           f" {in_constraints} {n} {in_constraints}\t# nonlinear vars in constraints, objectives, both\n",
           " 0 0 0 1\t# linear network variables; functions; arith, flags\n",
           " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n",
           f" {entries} 0\t# nonzeros in Jacobian, gradients\n",
           " 0 0\t# max name lengths: constraints, variables\n",
           " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n"]
    for i, c in enumerate(constraints):
        out.append(f"C{i}\n" + (c[0] if c[0] is not None else "n0\n"))
    out.append(f"O0 0\no54\n{len(objective_terms)}\n" + "".join(objective_terms))
    out.append(f"x{len(start)}\n" + "".join(f"{j} {value!r}\n" for j, value in start))
    out.append("r\n" + "".join(f"{c[2][0]} " + " ".join(repr(v) for v in c[2][1]) + "\n"
                               for c in constraints))
    out.append("b\n" + "".join(f"0 {lower!r} {upper!r}\n" for lower, upper in bounds))
    counts = [0] * n
    for c in constraints:
        for j in c[1]:
            counts[j] += 1
    out.append(f"k{n - 1}\n")
    total = 0
    for j in range(n - 1):
        total += counts[j]
        out.append(f"{total}\n")
    for i, c in enumerate(constraints):
        out.append(f"J{i} {len(c[1])}\n" +
                   "".join(f"{j} {coefficient!r}\n" for j, coefficient in sorted(c[1].items())))
    with open(path, "w") as file:
        file.write("".join(out))


def v(j):
    return f"v{j}\n"


def number(c):
    return f"n{c!r}\n"


def square(e):
    return f"o5\n{e}n2\n"


def times(a, b):
    return f"o2\n{a}{b}"


def dense_row(path, n=20000):
    terms = []
    for i in range(n):
        terms.append(times(number(0.5 + (i % 7) / 7), square(v(i))))
        if i < n // 2:
            terms.append(times(number(0.5), times(v(i), v(n - 1 - i))))
        if i % 3 == 0:
            terms.append(times(number(1.0 / (1 + i % 5)), v(i)))
    constraints = [(None, {i: 1.0, i + 1: -1.0, i + 2: 0.5}, (4, [0.0]))
                   for i in range(0, n - 2, 2)]
    constraints.append((None, {j: 1.0 for j in range(n)}, (4, [1.0])))
    write_nl(path, n, terms, constraints, [(j, 0.1) for j in range(n)], [(-1.0, 1.0)] * n)


def dense_columns(path, points=5000):
    n = 5 + 2 * points
    terms, constraints, start = [], [], [(0, 0.25), (1, 0.0), (2, 1.0), (3, 0.0), (4, 0.0)]
    for i in range(points):
        u, w = 5 + 2 * i, 6 + 2 * i
        a = 2 * math.cos(i * 0.37) + 0.1 * math.sin(i * 1.3)
        b = math.sin(i * 0.37) + 0.1 * math.cos(i * 0.7)
        terms.append(square(f"o0\n{v(u)}{number(-a)}"))
        terms.append(square(f"o0\n{v(w)}{number(-b)}"))
        conic = (f"o54\n5\n{times(v(0), square(v(u)))}{times(v(1), times(v(u), v(w)))}"
                 f"{times(v(2), square(v(w)))}{times(v(3), v(u))}{times(v(4), v(w))}")
        constraints.append((conic, {0: 0, 1: 0, 2: 0, 3: 0, 4: 0, u: 0, w: 0}, (4, [1.0])))
        start += [(u, 2 * math.cos(i * 0.37)), (w, math.sin(i * 0.37))]
    write_nl(path, n, terms, constraints, start, [(-100.0, 100.0)] * n)


def cvxqp(path, n):
    terms = []
    for i in range(1, n + 1):
        a, b, c = i - 1, (2 * i - 1) % n, (3 * i - 1) % n
        terms.append(times(number(i / 2), square(f"o54\n3\n{v(a)}{v(b)}{v(c)}")))
    constraints = []
    for i in range(1, 3 * n // 4 + 1):
        row = {}
        for j, coefficient in ((i - 1, 1.0), ((4 * i - 1) % n, 2.0), ((5 * i - 1) % n, 3.0)):
            row[j] = row.get(j, 0) + coefficient
        constraints.append((None, row, (4, [6.0])))
    write_nl(path, n, terms, constraints, [(j, 0.5) for j in range(n)], [(0.1, 10.0)] * n)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    dense_row(os.path.join(folder, "dense_row.nl"))
    dense_columns(os.path.join(folder, "dense_columns.nl"))
    cvxqp(os.path.join(folder, "cvxqp_5000.nl"), 5000)
    cvxqp(os.path.join(folder, "cvxqp_10000.nl"), 10000)


if __name__ == "__main__":
    main()
