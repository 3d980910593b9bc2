#!/usr/bin/env python3
"""Writes the driven cavity models of the CUTE set as text NL files, in the
form of their AMPL versions (H. Y. Benson's translations of Ph. Toint's SIF
files, M = 100): a least-squares fit of the stream function's 13-point
stencil with its convection term over the interior points, subject to the
boundary values as 816 equality rows on single variables, every variable of
the 104 x 104 grid kept (10,816 variables), start at zero.

  bench/cutest/drcav.py OUTDIR [M]

  drcavty1.nl, drcav1lq.nl   Reynolds number 500
  drcavty2.nl, drcav2lq.nl   Reynolds number 1000
  drcavty3.nl                Reynolds number 4500, with the stencil exactly
                             as the AMPL version writes it (it differs from
                             the SIF file's: one diagonal term less in the
                             linear part, other terms in the two factors)
  drcav3lq.nl                Reynolds number 4500, the SIF file's stencil

The published runs of these AMPL models give drcavNlq the same sizes (and,
for N = 1, the same result) as drcavtyN, so both names are written from
the same least-squares form; see bench/cutest/README.md.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nl_text as nl  # noqa: E402


def index_of(m):
    """Variable number of y[i,j], i and j in -1..m+2, in AMPL's order (i
    outer, j inner)."""
    side = m + 4
    return lambda i, j: (i + 1) * side + (j + 1)


def weighted(terms, y):
    """o54/o0 sum of coefficient*y[i,j] for [(coefficient, i, j)]."""
    parts = []
    for coefficient, i, j in terms:
        v = nl.var(y(i, j))
        parts.append(v if coefficient == 1 else nl.times(nl.number(coefficient), v))
    return nl.total(parts)


def residual_standard(i, j, re, y):
    """The SIF stencil (drcavty1, drcavty2, the lq models)."""
    linear = [(20, i, j), (-8, i - 1, j), (-8, i + 1, j), (-8, i, j - 1), (-8, i, j + 1),
              (2, i - 1, j + 1), (2, i + 1, j - 1), (2, i - 1, j - 1), (2, i + 1, j + 1),
              (1, i - 2, j), (1, i + 2, j), (1, i, j - 2), (1, i, j + 2)]
    a = [(1, i, j + 1), (-1, i, j - 1)]
    b = [(1, i - 2, j), (1, i - 1, j - 1), (1, i - 1, j + 1), (-4, i - 1, j), (-4, i + 1, j),
         (-1, i + 1, j - 1), (-1, i + 1, j + 1), (-1, i + 2, j)]
    c = [(1, i + 1, j), (-1, i - 1, j)]
    d = [(1, i, j - 2), (1, i - 1, j - 1), (1, i + 1, j - 1), (-4, i, j - 1), (-4, i, j + 1),
         (-1, i - 1, j + 1), (-1, i + 1, j + 1), (-1, i, j + 2)]
    return linear, a, b, c, d


def residual_drcavty3(i, j, re, y):
    """The stencil as drcavty3's AMPL version writes it."""
    linear = [(20, i, j), (-8, i - 1, j), (-8, i + 1, j), (-8, i, j - 1), (-8, i, j + 1),
              (2, i - 1, j + 1), (2, i - 1, j - 1), (2, i + 1, j + 1),
              (1, i - 2, j), (1, i + 2, j), (1, i, j - 2), (1, i, j + 2)]
    a = [(1, i, j + 1), (-1, i, j - 1)]
    b = [(1, i - 2, j), (1, i - 1, j - 1), (1, i - 1, j + 1), (-1, i - 1, j), (4, i + 1, j),
         (-1, i + 1, j - 1), (-1, i + 1, j - 1), (-1, i + 1, j + 1), (-1, i + 1, j)]
    c = [(1, i + 1, j), (-1, i - 1, j)]
    d = [(1, i, j - 2), (1, i - 1, j - 1), (1, i, j - 2), (-1, i, j - 1), (4, i, j + 1),
         (-1, i - 1, j + 1), (-1, i + 1, j + 1), (-1, i, j + 2)]
    return linear, a, b, c, d


def build(name, re, stencil, m=100):
    y = index_of(m)
    side = m + 4
    model = nl.Model(name, side * side)
    quarter = re / 4
    squares = []
    for i in range(1, m + 1):
        for j in range(1, m + 1):
            linear, a, b, c, d = stencil(i, j, re, y)
            inner = nl.total([
                weighted(linear, y),
                nl.times(nl.times(nl.number(quarter), weighted(a, y)), weighted(b, y)),
                nl.neg(nl.times(nl.times(nl.number(quarter), weighted(c, y)), weighted(d, y))),
            ])
            squares.append(nl.square(inner))
    model.set_objective({}, nl.total(squares))
    h = 1 / (m + 2)
    rows = [(-1, j, 0.0) for j in range(-1, m + 3)]
    rows += [(0, j, 0.0) for j in range(-1, m + 3)]
    rows += [(i, -1, 0.0) for i in range(1, m + 1)]
    rows += [(i, 0, 0.0) for i in range(1, m + 1)]
    rows += [(i, m + 1, 0.0) for i in range(1, m + 1)]
    rows += [(i, m + 2, 0.0) for i in range(1, m + 1)]
    rows += [(m + 1, j, -h / 2) for j in range(-1, m + 3)]
    rows += [(m + 2, j, h / 2) for j in range(-1, m + 3)]
    for i, j, value in rows:
        model.add_constraint({y(i, j): 1.0}, None, value, value)
    return model


MODELS = [
    ("drcavty1", 500.0, residual_standard),
    ("drcavty2", 1000.0, residual_standard),
    ("drcavty3", 4500.0, residual_drcavty3),
    ("drcav1lq", 500.0, residual_standard),
    ("drcav2lq", 1000.0, residual_standard),
    ("drcav3lq", 4500.0, residual_standard),
]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: drcav.py OUTDIR [M]")
    out = sys.argv[1]
    m = int(sys.argv[2]) if len(sys.argv) == 3 else 100
    os.makedirs(out, exist_ok=True)
    for name, re, stencil in MODELS:
        build(name, re, stencil, m).write(os.path.join(out, name + ".nl"))


if __name__ == "__main__":
    main()
