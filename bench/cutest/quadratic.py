#!/usr/bin/env python3
"""Writes CUTEst's CVXQP3 and NCVXBQP3 (N = 10000) as text NL files.

  python3 bench/cutest/quadratic.py OUTDIR   writes OUTDIR/cvxqp3.nl, OUTDIR/ncvxbqp3.nl

Both minimize sum_i p_i/2 (x_i + x_{mod(2i-1,N)+1} + x_{mod(3i-1,N)+1})^2 over
0.1 <= x <= 10 from x = 0.5. CVXQP3: p_i = i, subject to the 3N/4 equalities
x_i + 2 x_{mod(4i-1,N)+1} + 3 x_{mod(5i-1,N)+1} = 6. NCVXBQP3: bounds only,
p_i = i for i <= 3N/4 and p_i = -i after (a nonconvex objective).
"""

from nl_text import write_models, Model, divide, minus, number, square, times, total, var

N = 10000


def wrapped(i, multiple):
    """Model index (from 0) of SIF's x_{mod(multiple*i - 1, N) + 1}."""
    return (multiple * i - 1) % N


def rank_one(i):
    """(x_i + x_{mod(2i-1,N)+1} + x_{mod(3i-1,N)+1})^2"""
    return square(total([var(i - 1), var(wrapped(i, 2)), var(wrapped(i, 3))]))


def bounded_model(name):
    model = Model(name, N)
    for j in range(N):
        model.bound(j, 0.1, 10.0)
        model.start[j] = 0.5
    return model


def cvxqp3(path):
    model = bounded_model("cvxqp3")
    # (...)^2*i/2, as the AMPL version writes it
    model.set_objective({}, total([divide(times(rank_one(i), number(i)), number(2))
                                   for i in range(1, N + 1)]))
    for i in range(1, 3 * N // 4 + 1):
        row = {}
        for j, coefficient in ((i - 1, 1.0), (wrapped(i, 4), 2.0), (wrapped(i, 5), 3.0)):
            row[j] = row.get(j, 0.0) + coefficient
        model.add_constraint(row, None, 6.0, 6.0)
    model.write(path)


def ncvxbqp3(path):
    model = bounded_model("ncvxbqp3")
    nplus = 3 * N // 4
    positive = total([times(number(0.5 * i), rank_one(i)) for i in range(1, nplus + 1)])
    negative = total([times(number(0.5 * i), rank_one(i)) for i in range(nplus + 1, N + 1)])
    model.set_objective({}, minus(positive, negative))
    model.write(path)


def main():
    write_models(__doc__, [("cvxqp3.nl", cvxqp3), ("ncvxbqp3.nl", ncvxbqp3)])


if __name__ == "__main__":
    main()
