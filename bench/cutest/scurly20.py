#!/usr/bin/env python3
"""Writes CUTEst's SCURLY20 (N = 10000, K = 20) as a text NL file, in the
form of its AMPL version.

  python3 bench/cutest/scurly20.py OUTDIR   writes OUTDIR/scurly20.nl

minimize sum_i g_i (g_i (g_i^2 - 20) - 0.1), g_i = sum_{j=i}^{min(i+K,N)} s_j x_j,
s_j = exp((j-1) 12/(N-1)), unconstrained, from x_i = 0.0001 s_i/(N+1) (the
AMPL version's start). The g_i are defined variables (V segments), as the
AMPL version's y and z are.
"""
import math

from nl_text import write_models, Model, defined, minus, number, plus, square, times, total

N = 10000
K = 20
SC = 12.0


def scurly20(path):
    model = Model("scurly20", N)
    scale = [math.exp((j - 1) * SC / (N - 1)) for j in range(1, N + 1)]
    for i in range(1, N + 1):
        model.start[i - 1] = 0.0001 * scale[i - 1] / (N + 1)
    band = [model.add_defined({j - 1: scale[j - 1] for j in range(i, min(i + K, N) + 1)}, None)
            for i in range(1, N + 1)]

    def quartic(g):
        return times(g, minus(times(g, minus(square(g), number(20))), number(0.1)))

    y = total([quartic(defined(band[i - 1])) for i in range(1, N - K + 1)])
    z = total([quartic(defined(band[i - 1])) for i in range(N - K + 1, N + 1)])
    model.set_objective({}, plus(y, z))
    model.write(path)


def main():
    write_models(__doc__, [("scurly20.nl", scurly20)])


if __name__ == "__main__":
    main()
