"""Text NL file ('g' header) writer for the CUTEst model generators in
bench/cutest/, after D. M. Gay, "Writing .nl Files".

A generator builds a Model over variables 0..n-1 in the model's own order,
gives each constraint and the objective a linear part ({variable:
coefficient}) and a nonlinear part (an expression tree in NL text, built
with the functions below, or None), and calls write(path). The writer puts
the variables in the order the format requires (nonlinear in constraints
and objective, in constraints only, in the objective only, then linear;
the model's order within each group), the nonlinear constraints before the
linear ones (the model's order within each), renumbers the expressions,
and writes the header counts, the J and G segments (a variable that only
appears nonlinearly gets a zero coefficient, as AMPL writes it), the k
column counts, and the bounds.

Expressions are strings of NL text lines, each ending in a newline, with
variables as "v<j>" in the model's numbering:

  plus(square(var(0)), times(number(2), var(1)))   is   x0^2 + 2 x1
"""

import math

INFINITY = math.inf


def number(value):
    """A constant: n<value>, integers without a decimal point."""
    return f"n{format_number(value)}\n"


def var(j):
    """Variable j of the model's own numbering."""
    return f"v{j}\n"


def plus(a, b):
    return f"o0\n{a}{b}"


def minus(a, b):
    return f"o1\n{a}{b}"


def times(a, b):
    return f"o2\n{a}{b}"


def divide(a, b):
    return f"o3\n{a}{b}"


def power(a, b):
    return f"o5\n{a}{b}"


def square(a):
    """a^2 as AMPL writes it: o5 with the constant 2."""
    return f"o5\n{a}n2\n"


def neg(a):
    return f"o16\n{a}"


def sqrt(a):
    return f"o39\n{a}"


def sin(a):
    return f"o41\n{a}"


def cos(a):
    return f"o46\n{a}"


def log(a):
    return f"o43\n{a}"


def exp(a):
    return f"o44\n{a}"


def tanh(a):
    return f"o37\n{a}"


def total(terms):
    """The sum of a list of expressions: o54 for three or more, o0 for two."""
    terms = list(terms)
    if not terms:
        return number(0)
    if len(terms) == 1:
        return terms[0]
    if len(terms) == 2:
        return plus(terms[0], terms[1])
    return f"o54\n{len(terms)}\n" + "".join(terms)


def format_number(value):
    """Shortest text that reads back as the same double; integers bare."""
    value = float(value)
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


def expression_variables(text):
    """The variables (model numbering) an expression text refers to."""
    if text is None:
        return set()
    return {int(line[1:]) for line in text.split("\n") if line[:1] == "v"}


class Model:
    """A continuous model with one objective, written as a text NL file."""

    def __init__(self, name, n):
        self.name = name
        self.n = n
        self.lower = [-INFINITY] * n
        self.upper = [INFINITY] * n
        self.start = [None] * n
        self.constraints = []  # (linear dict, nonlinear text or None, lower, upper)
        self.objective_linear = {}
        self.objective_nonlinear = None
        self.objective_constant = 0.0
        self.maximize = False

    def bound(self, j, lower, upper):
        self.lower[j] = lower
        self.upper[j] = upper

    def add_constraint(self, linear, nonlinear, lower, upper):
        """lower <= linear + nonlinear <= upper; equal bounds make an
        equality, infinite ones a one-sided or free row. Returns its index
        among the constraints added (not its place in the file)."""
        self.constraints.append((dict(linear), nonlinear, lower, upper))
        return len(self.constraints) - 1

    def set_objective(self, linear, nonlinear, constant=0.0, maximize=False):
        self.objective_linear = dict(linear)
        self.objective_nonlinear = nonlinear
        self.objective_constant = constant
        self.maximize = maximize

    def variable_order(self):
        """The file's variable order (list of model indices) and the counts
        nlvc, nlvo, nlvb."""
        in_constraints = set()
        for _, nonlinear, _, _ in self.constraints:
            in_constraints |= expression_variables(nonlinear)
        in_objective = expression_variables(self.objective_nonlinear)
        both = [j for j in range(self.n) if j in in_constraints and j in in_objective]
        constraints_only = [j for j in range(self.n) if j in in_constraints and j not in in_objective]
        objective_only = [j for j in range(self.n) if j in in_objective and j not in in_constraints]
        linear = [j for j in range(self.n) if j not in in_constraints and j not in in_objective]
        order = both + constraints_only + objective_only + linear
        return order, len(in_constraints), len(in_objective), len(both)

    def constraint_order(self):
        """Nonlinear constraints first, then linear, each in the model's order."""
        nonlinear = [i for i, c in enumerate(self.constraints) if c[1] is not None]
        linear = [i for i, c in enumerate(self.constraints) if c[1] is None]
        return nonlinear + linear

    def write(self, path):
        order, nlvc, nlvo, nlvb = self.variable_order()
        place = [0] * self.n
        for k, j in enumerate(order):
            place[j] = k
        rows = self.constraint_order()

        def renumber(text):
            lines = text.split("\n")
            return "\n".join(f"v{place[int(line[1:])]}" if line[:1] == "v" else line
                             for line in lines)

        def entries(linear, nonlinear):
            merged = {place[j]: coefficient for j, coefficient in linear.items()}
            for j in expression_variables(nonlinear):
                merged.setdefault(place[j], 0.0)
            return sorted(merged.items())

        jacobian = [entries(self.constraints[i][0], self.constraints[i][1]) for i in rows]
        gradient = entries(self.objective_linear, self.objective_nonlinear)
        nonlinear_rows = sum(1 for i in rows if self.constraints[i][1] is not None)
        kinds = [bound_kind(self.constraints[i][2], self.constraints[i][3]) for i in rows]
        ranges = sum(1 for kind in kinds if kind[0] == 0)
        equalities = sum(1 for kind in kinds if kind[0] == 4)
        objective_nonlinear = self.objective_nonlinear is not None
        m = len(rows)

        out = [f"g3 1 1 0\t# {self.name}\n",
               f" {self.n} {m} 1 {ranges} {equalities}\t# vars, constraints, objectives, ranges, eqns\n",
               f" {nonlinear_rows} {int(objective_nonlinear)}\t# nonlinear constraints, objectives\n",
               " 0 0\t# network constraints: nonlinear, linear\n",
               f" {nlvc} {nlvo} {nlvb}\t# nonlinear vars in constraints, objectives, both\n",
               " 0 0 0 1\t# linear network variables; functions; arith, flags\n",
               " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n",
               f" {sum(len(e) for e in jacobian)} {len(gradient)}\t# nonzeros in Jacobian, gradients\n",
               " 0 0\t# max name lengths: constraints, variables\n",
               " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n"]
        for k, i in enumerate(rows):
            nonlinear = self.constraints[i][1]
            out.append(f"C{k}\n" + (renumber(nonlinear) if nonlinear is not None else "n0\n"))
        objective = self.objective_nonlinear
        constant = self.objective_constant
        if objective is None:
            objective = number(constant)
        else:
            objective = renumber(objective)
            if constant != 0:
                objective = plus(objective, number(constant))
        out.append(f"O0 {int(self.maximize)}\n{objective}")
        starts = [(place[j], value) for j, value in enumerate(self.start) if value is not None]
        starts.sort()
        if starts:
            out.append(f"x{len(starts)}\n" +
                       "".join(f"{k} {format_number(value)}\n" for k, value in starts))
        if m:
            out.append("r\n" + "".join(kind_line(kind) for kind in kinds))
        out.append("b\n" + "".join(kind_line(bound_kind(self.lower[j], self.upper[j]))
                                   for j in order))
        if m:
            counts = [0] * self.n
            for row in jacobian:
                for k, _ in row:
                    counts[k] += 1
            out.append(f"k{self.n - 1}\n")
            running = 0
            for k in range(self.n - 1):
                running += counts[k]
                out.append(f"{running}\n")
            for k, row in enumerate(jacobian):
                out.append(f"J{k} {len(row)}\n" +
                           "".join(f"{j} {format_number(c)}\n" for j, c in row))
        if gradient:
            out.append(f"G0 {len(gradient)}\n" +
                       "".join(f"{j} {format_number(c)}\n" for j, c in gradient))
        with open(path, "w") as file:
            file.write("".join(out))


def bound_kind(lower, upper):
    """The NL bound line's kind and values for lower <= . <= upper."""
    if lower == upper:
        return (4, [lower])
    if lower == -INFINITY and upper == INFINITY:
        return (3, [])
    if lower == -INFINITY:
        return (1, [upper])
    if upper == INFINITY:
        return (2, [lower])
    return (0, [lower, upper])


def kind_line(kind):
    return " ".join([str(kind[0])] + [format_number(v) for v in kind[1]]) + "\n"
