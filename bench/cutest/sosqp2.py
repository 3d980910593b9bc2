#!/usr/bin/env python3
"""Writes CUTEst's SOSQP2 (N = 10000: 20,000 variables, 10,001 equalities)
as a text NL file.

  python3 bench/cutest/sosqp2.py OUTDIR   writes OUTDIR/sosqp2.nl

minimize sum_i x_i y_i subject to i x_i - y_i = i (i = 1..N) and
sum_i (x_i + y_i) = N/2, with -1 <= x, y <= 1, from x = y = 0. The
variables are x_1..x_N, then y_1..y_N, as the AMPL version declares them.
"""

from nl_text import write_models, Model, times, total, var

N = 10000


def sosqp2(path):
    model = Model("sosqp2", 2 * N)
    x = list(range(N))
    y = list(range(N, 2 * N))
    for j in range(2 * N):
        model.bound(j, -1.0, 1.0)
    model.set_objective({}, total([times(var(x[i]), var(y[i])) for i in range(N)]))
    for i in range(1, N + 1):
        model.add_constraint({x[i - 1]: float(i), y[i - 1]: -1.0}, None, float(i), float(i))
    everything = {j: 1.0 for j in range(2 * N)}
    model.add_constraint(everything, None, N / 2, N / 2)
    model.write(path)


def main():
    write_models(__doc__, [("sosqp2.nl", sosqp2)])


if __name__ == "__main__":
    main()
