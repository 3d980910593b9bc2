#!/usr/bin/env python3
"""Writes the brainpc models of the CUTE set as text NL files, in the form of
their AMPL versions (H. Y. Benson's translations of Ph. Toint's SIF files):
the identification of the five rate constants k of a two-compartment model
of a tracer in the brain from 26 positron camera observations.

  bench/cutest/brainpc.py OUTDIR

The states x[i,t], i = 1, 2, t = 0..NT, follow the explicit Euler steps (H
the step, U[t] the tracer's input function)

  x[1,t+1] - x[1,t] + H (k3 + k4) x[1,t] - H k5 x[2,t] - H U[t] k2 = 0
  x[2,t+1] - x[2,t] + H k5 x[2,t] - H k4 x[1,t]                    = 0

from x[.,0] = 0 (fixed, so not variables of the NL file), and the objective
is the sum over the observations of

  ((1 - k1) (x[1,T] + x[2,T]) + U[T] k1 - oc)^2,

written as its AMPL version writes it. brainpc0's AMPL version multiplies
each constraint and each square by 1000; the others do not. x, k >= 0,
start 0.001. brainpc2 takes H = 0.5 (NT = 6900), the others H = 1 (NT =
3450). The data (bench/cutest/data): brainpc_u_h1.txt holds U for H = 1,
common to all the models but brainpc2, brainpc_u_h05.txt U for H = 0.5
(its even steps are brainpc_u_h1.txt's); brainpcN.txt the observation
times (in steps) and values of model N.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nl_text as nl  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

# name, scale of the rows and squares, H, NT, file of U
MODELS = [
    ("brainpc0", 1000.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc1", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc2", 1.0, 0.5, 6900, "brainpc_u_h05.txt"),
    ("brainpc3", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc4", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc5", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc6", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc7", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
    ("brainpc8", 1.0, 1.0, 3450, "brainpc_u_h1.txt"),
]


def read_input_function(path):
    """U[0..] from the run-length file: 'first-t exponent mantissa...', a
    mantissa m standing for 0.m * 10^exponent, m*k for k of them."""
    values = []
    with open(path) as file:
        for line in file:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if int(fields[0]) != len(values):
                raise ValueError(f"{path}: line for t={fields[0]} follows t={len(values) - 1}")
            exponent = int(fields[1])
            for field in fields[2:]:
                mantissa, _, count = field.partition("*")
                # the decimal text itself, so that the double is the nearest to 0.mmmm e E
                value = float(f"0.{mantissa}e{exponent}") if mantissa != "0" else 0.0
                values.extend([value] * (int(count) if count else 1))
    return values


def read_observations(path):
    with open(path) as file:
        rows = [line.split() for line in file if not line.startswith("#") and line.strip()]
    times = [int(field) for field in rows[0]]
    observed = [float(field) for field in rows[1]]
    if len(times) != 26 or len(observed) != 26:
        raise ValueError(f"{path}: expected 26 times and 26 observations")
    return times, observed


def scaled(scale, expression):
    return expression if scale == 1 else nl.times(nl.number(scale), expression)


def build(name, scale, h, nt, u_file):
    u = read_input_function(os.path.join(DATA, u_file))
    if len(u) != nt + 1:
        raise ValueError(f"{u_file}: {len(u)} values of U, expected {nt + 1}")
    times, observed = read_observations(os.path.join(DATA, name + ".txt"))
    model = nl.Model(name, 2 * nt + 5)

    def x(i, t):
        return (i - 1) * nt + (t - 1)  # t = 1..nt; x[.,0] is fixed at 0

    def k(j):
        return 2 * nt + (j - 1)

    for j in range(model.n):
        model.bound(j, 0.0, nl.INFINITY)
        model.start[j] = 0.001
    v = nl.var
    for t in range(nt):
        # cons1[t]
        linear = {x(1, t + 1): scale}
        nonlinear = None
        if t > 0:
            linear[x(1, t)] = -scale
            linear[k(2)] = -scale * h * u[t]
            nonlinear = nl.plus(
                scaled(scale * h, nl.times(nl.plus(v(k(3)), v(k(4))), v(x(1, t)))),
                nl.neg(scaled(scale * h, nl.times(v(k(5)), v(x(2, t))))))
        model.add_constraint(linear, nonlinear, 0.0, 0.0)
    for t in range(nt):
        # cons2[t]
        linear = {x(2, t + 1): scale}
        nonlinear = None
        if t > 0:
            linear[x(2, t)] = -scale
            nonlinear = nl.plus(
                scaled(scale * h, nl.times(v(k(5)), v(x(2, t)))),
                nl.neg(scaled(scale * h, nl.times(v(k(4)), v(x(1, t))))))
        model.add_constraint(linear, nonlinear, 0.0, 0.0)
    squares = []
    for when, oc in zip(times, observed):
        residual = nl.total([
            nl.neg(nl.times(nl.plus(v(x(1, when)), v(x(2, when))), v(k(1)))),
            v(x(1, when)),
            v(x(2, when)),
            nl.times(nl.number(u[when]), v(k(1))),
            nl.number(-oc),
        ])
        squares.append(scaled(scale, nl.square(residual)))
    model.set_objective({}, nl.total(squares))
    return model


def main():
    nl.write_models("usage: brainpc.py OUTDIR",
                    [(name + ".nl", lambda path, m=(name, scale, h, nt, u_file): build(*m).write(path))
                     for name, scale, h, nt, u_file in MODELS])


if __name__ == "__main__":
    main()
