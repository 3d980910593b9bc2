#include "tests/solver/tree_eval.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "solver/nl/nl_operators.h"

namespace solver {

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

TreeValue broken() { return {Nan, Nan}; }

// |partial| * magnitude, where an operand of no magnitude adds nothing even
// when the partial is infinite (sqrt at 0).
double carried(double partial, double magnitude) {
  return magnitude == 0 ? 0 : std::fabs(partial) * magnitude;
}

// A result computed from its operands with one rounding: its own size plus
// what each operand carries into it.
TreeValue result(double value, double carried_in) {
  return {value, carried_in + std::fabs(value)};
}

// A value that is exact given its operands and moves only in jumps (tests,
// rounding, counting): its size alone.
TreeValue exact(double value) { return {value, std::fabs(value)}; }

double truth(bool b) { return b ? 1 : 0; }

// f(a) and f'(a) for the one-operand library functions.
struct Unary {
  double value, slope;
};

Unary library_function(int op, double a) {
  switch (op) {
    case OpSqrt: return {std::sqrt(a), 0.5 / std::sqrt(a)};
    case OpExp: return {std::exp(a), std::exp(a)};
    case OpLog: return {std::log(a), 1 / a};
    case OpLog10: return {std::log10(a), 1 / (a * std::log(10.0))};
    case OpSin: return {std::sin(a), std::cos(a)};
    case OpCos: return {std::cos(a), -std::sin(a)};
    case OpTan: return {std::tan(a), 1 + std::tan(a) * std::tan(a)};
    case OpSinh: return {std::sinh(a), std::cosh(a)};
    case OpCosh: return {std::cosh(a), std::sinh(a)};
    case OpTanh: return {std::tanh(a), 1 - std::tanh(a) * std::tanh(a)};
    case OpAtan: return {std::atan(a), 1 / (1 + a * a)};
    case OpAtanh: return {std::atanh(a), 1 / (1 - a * a)};
    case OpAsin: return {std::asin(a), 1 / std::sqrt(1 - a * a)};
    case OpAcos: return {std::acos(a), -1 / std::sqrt(1 - a * a)};
    case OpAsinh: return {std::asinh(a), 1 / std::sqrt(a * a + 1)};
    case OpAcosh: return {std::acosh(a), 1 / std::sqrt(a * a - 1)};
    default: return {Nan, Nan};
  }
}

// a ^ b, with both partials: b a^(b-1) and a^b log|a|.
TreeValue power(TreeValue a, TreeValue b) {
  double value = std::pow(a.value, b.value);
  double by_base = b.value * std::pow(a.value, b.value - 1);
  double by_exponent = value * std::log(std::fabs(a.value));
  return result(value, carried(by_base, a.magnitude) + carried(by_exponent, b.magnitude));
}

// x rounded to `places` decimal places, halves away from zero.
double round_to_places(double x, double places) {
  double scale = std::pow(10.0, std::trunc(places));
  return std::round(x * scale) / scale;
}

double truncate_to_places(double x, double places) {
  double scale = std::pow(10.0, std::trunc(places));
  return std::trunc(x * scale) / scale;
}

// x to `digits` significant decimal digits, through the decimal printing
// of the C library.
double to_significant_digits(double x, double digits) {
  if (x == 0 || !std::isfinite(x)) return x;
  if (digits < 1) return Nan;
  // Seventeen digits hold every double exactly.
  if (digits > 17) return x;
  int d = static_cast<int>(digits);
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", d - 1, x);
  return std::strtod(text, nullptr);
}

// The piecewise-linear term with slopes s[0], s[2], ... and breakpoints
// s[1], s[3], ..., zero at 0: the first slope times t, plus at each
// breakpoint b the change of slope times the hinge max(t - b, 0), less its
// value at t = 0.
TreeValue piecewise_linear(const double* s, int pieces, TreeValue t) {
  double value = s[0] * t.value;
  double size = std::fabs(value);
  double slope_bound = std::fabs(s[0]);
  for (int j = 1; j < pieces; ++j) {
    double b = s[2 * j - 1], change = s[2 * j] - s[2 * j - 2];
    double term = change * (std::fmax(t.value - b, 0) - std::fmax(-b, 0));
    value += term;
    size += std::fabs(change) * (std::fabs(t.value - b) + std::fabs(b));
    slope_bound += std::fabs(change);
  }
  return {value, size + carried(slope_bound, t.magnitude) + std::fabs(value)};
}

// Operators of two operands.
TreeValue binary(int op, TreeValue a, TreeValue b) {
  double x = a.value, y = b.value;
  switch (op) {
    case OpPlus: return result(x + y, a.magnitude + b.magnitude);
    case OpMinus: return result(x - y, a.magnitude + b.magnitude);
    case OpMult:
      return result(x * y, carried(y, a.magnitude) + carried(x, b.magnitude));
    case OpDiv:
      if (y == 0) return broken();
      return result(x / y, carried(1 / y, a.magnitude) + carried(x / (y * y), b.magnitude));
    case OpRem: {
      if (y == 0) return broken();
      double quotient = std::trunc(x / y);
      return result(x - quotient * y, a.magnitude + carried(quotient, b.magnitude));
    }
    case OpPow: case OpPowConstExp: case OpPowConstBase: return power(a, b);
    case OpLess: return result(x - y > 0 ? x - y : 0, a.magnitude + b.magnitude);
    case OpAtan2: {
      double r2 = x * x + y * y;
      return result(std::atan2(x, y), carried(y / r2, a.magnitude) + carried(x / r2, b.magnitude));
    }
    case OpIntDiv: return y == 0 ? broken() : exact(std::trunc(x / y));
    case OpPrecision: return exact(to_significant_digits(x, y));
    case OpRound: return exact(round_to_places(x, y));
    case OpTrunc: return exact(truncate_to_places(x, y));
    case OpOr: return exact(truth(x != 0 || y != 0));
    case OpAnd: return exact(truth(x != 0 && y != 0));
    case OpLt: return exact(truth(x < y));
    case OpLe: return exact(truth(x <= y));
    case OpEq: return exact(truth(x == y));
    case OpGe: return exact(truth(x >= y));
    case OpGt: return exact(truth(x > y));
    case OpNe: return exact(truth(x != y));
    case OpIff: return exact(truth((x != 0) == (y != 0)));
    // atleast k (list) holds when k of the list or more hold; x is k, y the
    // count.
    case OpAtLeast: return exact(truth(y >= x));
    case OpAtMost: return exact(truth(y <= x));
    case OpExactly: return exact(truth(y == x));
    case OpNotAtLeast: return exact(truth(y < x));
    case OpNotAtMost: return exact(truth(y > x));
    case OpNotExactly: return exact(truth(y != x));
    default: return broken();
  }
}

TreeValue unary(int op, TreeValue a) {
  double x = a.value;
  switch (op) {
    case OpNeg: return {-x, a.magnitude};
    case OpAbs: return {std::fabs(x), a.magnitude};
    case OpSquare: return result(std::pow(x, 2), carried(2 * x, a.magnitude));
    case OpFloor: return exact(std::floor(x));
    case OpCeil: return exact(std::ceil(x));
    case OpNot: return exact(truth(x == 0));
    default: {
      Unary f = library_function(op, x);
      return result(f.value, carried(f.slope, a.magnitude));
    }
  }
}

// Operators of any number of operands, and the conditionals.
TreeValue listed(int op, const std::vector<TreeValue>& v) {
  switch (op) {
    case OpSum: {
      double sum = 0, size = 0;
      for (const TreeValue& t : v) {
        sum += t.value;
        size += t.magnitude;
      }
      return result(sum, size);
    }
    case OpMin: case OpMax: {
      TreeValue best = v[0];
      for (const TreeValue& t : v) {
        if (std::isnan(t.value)) return broken();
        if (op == OpMin ? t.value < best.value : t.value > best.value) best = t;
      }
      return best;
    }
    case OpIf: case OpImplies: return v[0].value != 0 ? v[1] : v[2];
    case OpCount: case OpAndList: case OpOrList: {
      std::size_t holding = 0;
      for (const TreeValue& t : v) holding += t.value != 0;
      if (op == OpAndList) return exact(truth(holding == v.size()));
      if (op == OpOrList) return exact(truth(holding > 0));
      return exact(static_cast<double>(holding));
    }
    case OpNumberOf: {
      int equal = 0;
      for (std::size_t i = 1; i < v.size(); ++i) equal += v[i].value == v[0].value;
      return exact(equal);
    }
    default: return broken();
  }
}

struct TreeWalk {
  const Model& model;
  const Expression& expr;
  const std::vector<double>& x;
  const std::vector<TreeValue>& defined;
};

TreeValue leaf(const TreeWalk& w, const Node& n) {
  if (n.op == OpNumber) return exact(n.value);
  const int n_var = static_cast<int>(w.x.size());
  if (n.index >= 0 && n.index < n_var) return exact(w.x[n.index]);
  const int k = n.index - n_var;
  if (k >= 0 && k < static_cast<int>(w.defined.size())) return w.defined[k];
  return broken();
}

int operand_count(const Node& n) {
  OperatorInfo info = operator_info(n.op);
  switch (info.shape) {
    case OperatorShape::Fixed: return info.operand_count;
    case OperatorShape::Nary: return n.count;
    case OperatorShape::PlTerm: return 1;
    default: return -1;
  }
}

// The value of the subtree whose root is expr[at]; *begin is its first node.
TreeValue walk(const TreeWalk& w, int at, int* begin) {
  const Node& n = w.expr[at];
  *begin = at;
  if (n.op == OpNumber || n.op == OpVariable) return leaf(w, n);
  const int count = operand_count(n);
  if (count < 1) return broken();
  // Postfix: the last operand's subtree ends just before its operator.
  std::vector<TreeValue> operands(count);
  int end = at - 1;
  for (int i = count - 1; i >= 0; --i) {
    if (end < 0) return broken();
    operands[i] = walk(w, end, begin);
    end = *begin - 1;
  }
  if (n.op == OpPlTerm) {
    if (n.index < 0 || n.count < 1 ||
        static_cast<std::size_t>(n.index) + 2 * n.count - 1 > w.model.plterm_data.size()) {
      return broken();
    }
    return piecewise_linear(w.model.plterm_data.data() + n.index, n.count, operands[0]);
  }
  if (operator_info(n.op).shape == OperatorShape::Nary || count == 3) return listed(n.op, operands);
  return count == 1 ? unary(n.op, operands[0]) : binary(n.op, operands[0], operands[1]);
}

TreeValue with_linear_terms(TreeValue body, const std::vector<LinearTerm>& terms,
                            const std::vector<double>& x) {
  double sum = body.value, size = body.magnitude;
  for (const LinearTerm& t : terms) {
    double term = t.coefficient * x[t.variable];
    sum += term;
    size += 2 * std::fabs(term);
  }
  return result(sum, size);
}

}  // namespace

TreeValue tree_expression_value(const Model& model, const Expression& expr,
                                const std::vector<double>& x,
                                const std::vector<TreeValue>& defined) {
  if (expr.empty()) return {};
  TreeWalk w{model, expr, x, defined};
  int begin = 0;
  TreeValue v = walk(w, static_cast<int>(expr.size()) - 1, &begin);
  return begin == 0 ? v : broken();  // nodes left over
}

std::vector<TreeValue> tree_defined_values(const Model& model, const std::vector<double>& x) {
  std::vector<TreeValue> values;
  for (const DefinedVariable& d : model.defined) {
    TreeValue body = tree_expression_value(model, d.body, x, values);
    values.push_back(with_linear_terms(body, d.linear, x));
  }
  return values;
}

TreeValue tree_constraint_value(const Model& model, int i, const std::vector<double>& x,
                                const std::vector<TreeValue>& defined) {
  const Constraint& c = model.constraints[i];
  return with_linear_terms(tree_expression_value(model, c.body, x, defined), c.linear, x);
}

TreeValue tree_objective_value(const Model& model, int k, const std::vector<double>& x,
                               const std::vector<TreeValue>& defined) {
  const Objective& o = model.objectives[k];
  return with_linear_terms(tree_expression_value(model, o.body, x, defined), o.linear, x);
}

}  // namespace solver
