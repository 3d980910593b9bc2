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

A defined variable (AMPL's "var y = expression") is added with
Model.add_defined and used as defined(k); the writer gives it a V segment,
numbered after the variables in AMPL's order (used in constraints and the
objective, in several constraints, in neither, in one constraint, in the
objective only), and counts the variables it depends on as nonlinear where
it is used nonlinearly. The V segment's third field is written as 0.
"""

import math
import os
import sys

INFINITY = math.inf


def write_models(usage, writers):
    """A generator's command line, OUTDIR: each (file name, writer) pair's
    writer is called with its path in OUTDIR, which is made if missing."""
    if len(sys.argv) != 2:
        sys.exit(usage)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, writer in writers:
        writer(os.path.join(sys.argv[1], name))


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


def acos(a):
    return f"o53\n{a}"


def defined(k):
    """Defined variable k of the model (Model.add_defined's number), which
    the writer numbers after the variables, as AMPL's V segments."""
    return f"w{k}\n"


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


def expression_defined(text):
    """The defined variables (Model.add_defined's numbers) an expression uses."""
    if text is None:
        return set()
    return {int(line[1:]) for line in text.split("\n") if line[:1] == "w"}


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
        self.defined = []  # (linear dict, nonlinear text or None)

    def bound(self, j, lower, upper):
        self.lower[j] = lower
        self.upper[j] = upper

    def add_constraint(self, linear, nonlinear, lower, upper):
        """lower <= linear + nonlinear <= upper; equal bounds make an
        equality, infinite ones a one-sided or free row. Returns its index
        among the constraints added (not its place in the file)."""
        self.constraints.append((dict(linear), nonlinear, lower, upper))
        return len(self.constraints) - 1

    def add_defined(self, linear, nonlinear):
        """A defined variable (AMPL's var name = expression): linear +
        nonlinear, used in expressions as defined(k) with the k returned. It
        may use defined variables added before it."""
        self.defined.append((dict(linear), nonlinear))
        return len(self.defined) - 1

    def set_objective(self, linear, nonlinear, constant=0.0, maximize=False):
        self.objective_linear = dict(linear)
        self.objective_nonlinear = nonlinear
        self.objective_constant = constant
        self.maximize = maximize

    def reach(self, text):
        """The variables and the defined variables an expression depends on,
        through the defined variables it uses."""
        variables = expression_variables(text)
        used = set()
        pending = list(expression_defined(text))
        while pending:
            k = pending.pop()
            if k in used:
                continue
            used.add(k)
            linear, nonlinear = self.defined[k]
            variables |= set(linear) | expression_variables(nonlinear)
            pending += expression_defined(nonlinear)
        return variables, used

    def defined_order(self):
        """The file's order of the defined variables (AMPL's: used in
        constraints and objective, in constraints only, in the objective
        only, then in one constraint only, in the objective only) and the
        header's counts b, c, o, c1, o1."""
        in_rows = [0] * len(self.defined)
        in_objective = [False] * len(self.defined)
        for _, nonlinear, _, _ in self.constraints:
            for k in self.reach(nonlinear)[1]:
                in_rows[k] += 1
        for k in self.reach(self.objective_nonlinear)[1]:
            in_objective[k] = True
        groups = [[], [], [], [], []]
        for k in range(len(self.defined)):
            if in_rows[k] and in_objective[k]:
                groups[0].append(k)
            elif in_rows[k] > 1:
                groups[1].append(k)
            elif in_rows[k] == 1:
                groups[3].append(k)
            elif in_objective[k]:
                groups[4].append(k)
            else:
                groups[2].append(k)  # unused: written with the objective's
        order = [k for group in groups for k in group]
        written = set()
        for k in order:
            if not expression_defined(self.defined[k][1]) <= written:
                raise ValueError(f"defined variable {k} uses one written after it")
            written.add(k)
        return order, [len(group) for group in groups]

    def variable_order(self):
        """The file's variable order (list of model indices) and the counts
        nlvc, nlvo, nlvb."""
        in_constraints = set()
        for _, nonlinear, _, _ in self.constraints:
            in_constraints |= self.reach(nonlinear)[0]
        in_objective = self.reach(self.objective_nonlinear)[0]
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
        defined_order, defined_counts = self.defined_order()
        defined_place = [0] * len(self.defined)
        for k, d in enumerate(defined_order):
            defined_place[d] = self.n + k

        def renumber_line(line):
            if line[:1] == "v":
                return f"v{place[int(line[1:])]}"
            if line[:1] == "w":
                return f"v{defined_place[int(line[1:])]}"
            return line

        def renumber(text):
            return "\n".join(renumber_line(line) for line in text.split("\n"))

        def entries(linear, nonlinear):
            merged = {place[j]: coefficient for j, coefficient in linear.items()}
            for j in self.reach(nonlinear)[0]:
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
               " {} {} {} {} {}\t# common exprs: b,c,o,c1,o1\n".format(*defined_counts)]
        for k, d in enumerate(defined_order):
            linear, nonlinear = self.defined[d]
            terms = sorted((place[j], c) for j, c in linear.items())
            out.append(f"V{self.n + k} {len(terms)} 0\n" +
                       "".join(f"{j} {format_number(c)}\n" for j, c in terms) +
                       (renumber(nonlinear) if nonlinear is not None else "n0\n"))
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
