/*
 * Decides whether an optimisation model stored on a tape is provably convex. It sweeps the slots
 * once in order (variables, then constants, then nodes) and records for each slot an interval of
 * its values over the variable box, a curvature, a polynomial degree capped at 3, and, where the
 * curvature is Unknown, a culprit node. A node's curvature comes first from composition rules
 * (linear combinations, monotone convex or concave functions of inner expressions). Where those
 * fail it tries a product-of-powers rule, then a Euclidean-norm test for square roots. Quadratic
 * nodes left Unknown are expanded into explicit polynomials and judged by the definiteness of
 * their Hessian; this happens lazily, at most once per node, from the sweep or from the function
 * roots. prove_convex runs the sweep once, checks the objective and every bounded constraint
 * against what its sense or bounds need, and stops at the first row that fails with a readable
 * reason.
 */
#include "solver/tape/convexity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "solver/tape/function_shapes.h"
#include "solver/tape/interval.h"
#include "solver/tape/operators.h"
#include "solver/tape/semidefinite.h"

namespace solver {

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
// Degrees are clamped to this value, so every stored degree lies in 0..3 and sums of degrees
// cannot grow without limit.
constexpr int Nonpolynomial = 3;  // a degree above 2, or no polynomial at all
// node_monomial gives up on products with more distinct factors than this.
constexpr std::size_t LargestMonomial = 64;        // factors
// Expansion gives up as soon as one node's quadratic part holds more entries than this.
constexpr std::size_t LargestQuadratic = 1 << 20;  // terms of one quadratic form

// What the sweep knows of a slot.
struct Facts {
  // An interval containing every value the slot can take over the variable box.
  Interval range;
  Curvature curvature = Curvature::Unknown;
  // Constant slots whose value is not a finite known number keep Nonpolynomial, so any parent that
  // reads them also counts as nonpolynomial.
  int degree = Nonpolynomial;  // 0: a constant whose value is range.lo
  // A node index, not a slot index; -1 when there is no culprit or when a degree-2 node is waiting
  // for refine to test it.
  int culprit = -1;            // where Unknown: the node that made it so
};

// coefficient * product of slot ^ exponent.
struct Monomial {
  double coefficient = 1;
  // Keyed by slot; exponents may be negative or fractional.
  std::map<int, double> exponents;
};

// A polynomial of degree at most 2: quadratic[i * n_var + j] for i <= j is
// the coefficient of x_i x_j.
struct Polynomial {
  // Linear terms are keyed by variable index, and quadratic keys are low * n_var + high with low
  // <= high.
  double constant = 0;
  std::unordered_map<int, double> linear;
  std::unordered_map<long long, double> quadratic;
};

// State shared by the sweep and by the lazy refinement that may run after it. Slots are variables
// in [0, n_var), then constants, then nodes from first_node.
struct Analysis {
  const Tape& tape;
  std::vector<Facts> facts;     // per slot
  // Keeps refine from running the costly quadratic test on the same node twice.
  std::vector<char> refined;    // per node: tested as a quadratic form
  // Cached for every node that has a product form, so a product of products extends one monomial
  // instead of treating the inner product as an opaque factor.
  std::unordered_map<int, Monomial> monomials;  // per node of product form
  // Per culprit node whose reason is not its own rule's (unknown_reason).
  std::unordered_map<int, std::string> reasons;
};

// Constant and Affine count as both convex and concave, so they never block either proof.
bool convex_or_better(Curvature c) {
  return c == Curvature::Constant || c == Curvature::Affine || c == Curvature::Convex;
}
bool concave_or_better(Curvature c) {
  return c == Curvature::Constant || c == Curvature::Affine || c == Curvature::Concave;
}

Curvature from_flags(bool convex, bool concave) {
  if (convex && concave) return Curvature::Affine;
  if (convex) return Curvature::Convex;
  if (concave) return Curvature::Concave;
  return Curvature::Unknown;
}

// Scaling by a negative number swaps convex and concave; Constant, Affine and Unknown stay as they
// are.
Curvature negated(Curvature c) {
  if (c == Curvature::Convex) return Curvature::Concave;
  if (c == Curvature::Concave) return Curvature::Convex;
  return c;
}

// h(g): convex for a convex h that is nondecreasing of a convex g or
// nonincreasing of a concave g (or of an affine g, whatever h's slope).
Curvature composed(Shape h, Curvature g) {
  // A constant inner expression gives a constant whatever h is. Example: exp (convex,
  // nondecreasing) of a convex g is convex; sqrt (concave, nondecreasing) of a convex g sets
  // neither flag, so the result is Unknown.
  if (g == Curvature::Constant) return g;
  // With an affine inner expression only h's own curvature counts, not its slope.
  bool affine = g == Curvature::Affine;
  bool convex = h.convex && (affine || (h.nondecreasing && convex_or_better(g)) ||
                             (h.nonincreasing && concave_or_better(g)));
  bool concave = h.concave && (affine || (h.nondecreasing && concave_or_better(g)) ||
                               (h.nonincreasing && convex_or_better(g)));
  return from_flags(convex, concave);
}

bool is_node(const Analysis& a, int slot) { return slot >= a.tape.first_node; }
int node_of(const Analysis& a, int slot) { return slot - a.tape.first_node; }
const Facts& facts_of(const Analysis& a, int slot) { return a.facts[slot]; }
bool known_constant(const Analysis& a, int slot) { return a.facts[slot].degree == 0; }
// Meaningful only where known_constant holds, since only then range.lo == range.hi is the exact
// value.
double value_of(const Analysis& a, int slot) { return a.facts[slot].range.lo; }

std::string number_text(double v) {
  char text[32];
  // Six significant digits fit easily in the 32-byte buffer, even with an exponent and a sign.
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// x3, a number, or "an expression".
std::string slot_text(const Analysis& a, int slot) {
  // Variable slots are named by their index, as x0, x1, and so on.
  if (slot < a.tape.n_var) return std::string("x").append(std::to_string(slot));
  if (known_constant(a, slot)) return number_text(value_of(a, slot));
  return "an expression";
}

std::string range_text(Interval r) {
  std::string text = "[";
  text.append(number_text(r.lo)).append(", ").append(number_text(r.hi)).append("]");
  return text;
}

// Used only to build messages for a user; the order of cases does not affect any result.
const char* operator_name(int op) {
  switch (op) {
    case OpSin: return "sin";
    case OpCos: return "cos";
    case OpTan: return "tan";
    case OpTanh: return "tanh";
    case OpSinh: return "sinh";
    case OpCosh: return "cosh";
    case OpAtan: return "atan";
    case OpAsin: return "asin";
    case OpAcos: return "acos";
    case OpAsinh: return "asinh";
    case OpAcosh: return "acosh";
    case OpAtanh: return "atanh";
    case OpAtan2: return "atan2";
    case OpExp: return "exp";
    case OpLog: return "log";
    case OpLog10: return "log10";
    case OpSqrt: return "sqrt";
    case OpAbs: return "abs";
    case OpSquare: return "a square";
    case OpMin: return "min";
    case OpMax: return "max";
    case OpIf: case OpImplies: return "a conditional";
    case OpPlTerm: return "a piecewise-linear term";
    case OpLess: return "a positive part";
    case OpSquaredDifference: case OpSquaredDifferenceConstant: return "a squared difference";
    case OpPow: case OpPowConstBase: return "a power with a variable exponent";
    case OpFloor: case OpCeil: case OpRound: case OpTrunc: case OpPrecision: case OpIntDiv:
    case OpRem: return "a rounding";
    case OpOr: case OpAnd: case OpLt: case OpLe: case OpEq: case OpGe: case OpGt: case OpNe:
    case OpNot: case OpAndList: case OpOrList: case OpIff: case OpAtLeast: case OpAtMost:
    case OpExactly: case OpNotAtLeast: case OpNotAtMost: case OpNotExactly: case OpCount:
    case OpNumberOf:
      return "a logical or counting operator";
    default: return "an operator without a curvature rule";
  }
}

// --- Operands as a weighted sum --------------------------------------------

// The operands and weights of a node that is a linear combination of them
// (sums, differences, negation, scaling, products and quotients by a known
// constant); false for any other node.
bool linear_weights(const Analysis& a, const TapeNode& t, const int* o,
                    std::vector<std::pair<int, double>>* weights) {
  // Cleared first because callers reuse one vector and test its emptiness below.
  weights->clear();
  switch (t.op) {
    case OpSum: case OpPlus: case OpPlusConstant:
      for (int i = 0; i < t.count; ++i) weights->push_back({o[i], 1.0});
      return true;
    case OpMinus: case OpMinusConstant:
      *weights = {{o[0], 1.0}, {o[1], -1.0}};
      return true;
    case OpConstantMinus:
      *weights = {{o[0], -1.0}, {o[1], 1.0}};
      return true;
    case OpNeg:
      *weights = {{o[0], -1.0}};
      return true;
    // The scale factor is read as the value of the second operand.
    case OpScale:
      *weights = {{o[0], value_of(a, o[1])}};
      return true;
    case OpMult:
      // Reaching this case with both operands constant is rare, because analyse_node folds
      // all-constant nodes earlier; then the second assignment wins.
      if (known_constant(a, o[0])) *weights = {{o[1], value_of(a, o[0])}};
      if (known_constant(a, o[1])) *weights = {{o[0], value_of(a, o[1])}};
      // A product of two non-constant operands is not linear, so it falls through to the other
      // rules.
      return !weights->empty();
    case OpDiv:
      // Division by a known zero is not treated as linear, so the node falls back to the general
      // rules.
      if (known_constant(a, o[1]) && value_of(a, o[1]) != 0) {
        *weights = {{o[0], 1.0 / value_of(a, o[1])}};
      }
      return !weights->empty();
    default:
      return false;
  }
}

// Each nonzero weight folds its operand's curvature into two flags, flipping it first when the
// weight is negative. Example: x^2 - log(x) has convex x^2 and, after the flip, convex -log(x), so
// the sum is convex.
Curvature weighted_curvature(const Analysis& a, const std::vector<std::pair<int, double>>& weights) {
  bool convex = true, concave = true, constant = true;
  for (auto [slot, w] : weights) {
    Curvature c = facts_of(a, slot).curvature;
    // A zero weight removes its operand entirely, so even an Unknown operand scaled by 0 does not
    // spoil the sum.
    if (w == 0) continue;
    if (c != Curvature::Constant) constant = false;
    if (w < 0) c = negated(c);
    convex = convex && convex_or_better(c);
    concave = concave && concave_or_better(c);
  }
  // Constant only when every operand with a nonzero weight is Constant; an empty list also yields
  // Constant.
  return constant ? Curvature::Constant : from_flags(convex, concave);
}

// --- Constants -------------------------------------------------------------

// The value of a node whose operands are constants of known value, where
// it is computed as the evaluator computes it.
std::optional<double> constant_value(const Analysis& a, const TapeNode& t, const int* o) {
  for (int i = 0; i < t.count; ++i) {
    // Operands that are Constant but of unknown value (for example non-finite tape constants)
    // block folding.
    if (!known_constant(a, o[i])) return std::nullopt;
  }
  double v;
  if (t.op == OpSum) {
    v = 0;
    for (int i = 0; i < t.count; ++i) v += value_of(a, o[i]);
  } else if (t.op == OpMin || t.op == OpMax) {
    v = value_of(a, o[0]);
    for (int i = 1; i < t.count; ++i) {
      v = t.op == OpMin ? std::min(v, value_of(a, o[i])) : std::max(v, value_of(a, o[i]));
    }
  } else if (t.count >= 1 && t.count <= 2 && t.op != OpPlTerm) {
    // For unary operators the second argument is passed as 0 and is not read.
    v = apply_operator(t.op, value_of(a, o[0]), t.count > 1 ? value_of(a, o[1]) : 0);
  } else {
    return std::nullopt;
  }
  // A non-finite result, such as log(0), leaves the node Constant but of unknown value.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The exponent of a power node whose exponent is a known constant.
std::optional<double> constant_exponent(const Analysis& a, const TapeNode& t, const int* o) {
  bool power = t.op == OpPow || t.op == OpPowConstExp || t.op == OpIntegerPower;
  if (!power || !known_constant(a, o[1])) return std::nullopt;
  return value_of(a, o[1]);
}

// The base of c ^ x for a known constant c.
std::optional<double> constant_base(const Analysis& a, const TapeNode& t, const int* o) {
  bool power = t.op == OpPow || t.op == OpPowConstBase;
  // A constant exponent is rejected here so that c ^ c never takes this route; such nodes are
  // folded as constants before this is asked.
  if (!power || !known_constant(a, o[0]) || known_constant(a, o[1])) return std::nullopt;
  return value_of(a, o[0]);
}

// --- Ranges ----------------------------------------------------------------

Interval difference_range(const Analysis& a, int left, int right) {
  // left - right as the sum of left's range and right's range negated.
  return interval_sum(facts_of(a, left).range, interval_scaled(facts_of(a, right).range, -1));
}

Interval node_range(const Analysis& a, const TapeNode& t, const int* o) {
  auto r = [&](int i) { return facts_of(a, o[i]).range; };
  // Powers are tested before the switch, so OpPow with a constant exponent or base never reaches
  // its switch cases.
  if (auto p = constant_exponent(a, t, o)) return power_image(*p, r(0));
  if (auto c = constant_base(a, t, o)) return exponential_image(*c, r(1));
  switch (t.op) {
    case OpSum: {
      Interval s{0, 0};
      for (int i = 0; i < t.count; ++i) s = interval_sum(s, r(i));
      return s;
    }
    case OpPlus: case OpPlusConstant: return interval_sum(r(0), r(1));
    case OpMinus: case OpMinusConstant: return difference_range(a, o[0], o[1]);
    case OpConstantMinus: return difference_range(a, o[1], o[0]);
    case OpMult: case OpScale: return interval_product(r(0), r(1));
    case OpDiv: return interval_quotient(r(0), r(1));
    case OpSquaredDifference: case OpSquaredDifferenceConstant:
      return interval_square(difference_range(a, o[0], o[1]));
    case OpLess: return positive_part_image(difference_range(a, o[0], o[1]));
    case OpMin: case OpMax: {
      Interval m = r(0);
      for (int i = 1; i < t.count; ++i) {
        // Elementwise on the bounds: the lowest possible min is the smallest lower bound, and its
        // highest possible value is the smallest upper bound.
        m = t.op == OpMin ? Interval{std::min(m.lo, r(i).lo), std::min(m.hi, r(i).hi)}
                          : Interval{std::max(m.lo, r(i).lo), std::max(m.hi, r(i).hi)};
      }
      return m;
    }
    // Operand 0 is the condition; the result is one of the other two branches, so their hull
    // covers it.
    case OpIf: case OpImplies: return interval_hull(r(1), r(2));
    case OpOr: case OpAnd: case OpLt: case OpLe: case OpEq: case OpGe: case OpGt: case OpNe:
    case OpNot: case OpAndList: case OpOrList: case OpIff: case OpAtLeast: case OpAtMost:
    case OpExactly: case OpNotAtLeast: case OpNotAtMost: case OpNotExactly:
      return Interval{0, 1};
    // Counts of operands that hold lie between 0 and the number of operands.
    case OpCount: return Interval{0, static_cast<double>(t.count)};
    // One operand is not counted here, so the range ends at count - 1.
    case OpNumberOf: return Interval{0, static_cast<double>(t.count - 1)};
    // Unary functions take the image of the argument range; any other operator with no rule may
    // take any value.
    default: return t.count == 1 ? function_image(t.op, r(0)) : whole_line();
  }
}

// The node's range, the whole line where it came out empty or undefined
// (a function undefined over the whole box).
Interval checked_range(const Analysis& a, const TapeNode& t, const int* o) {
  Interval r = node_range(a, t, o);
  // A NaN bound or crossed bounds carries no information, so it widens to the whole line rather
  // than serve as a false bound.
  if (std::isnan(r.lo) || std::isnan(r.hi) || r.lo > r.hi) return whole_line();
  return r;
}

// --- Degrees ---------------------------------------------------------------

int node_degree(const Analysis& a, const TapeNode& t, const int* o) {
  // Example: x0 * x1 has degree 1 + 1 = 2, and (x0 * x1) * x2 has degree min(3, 2 + 1) = 3, which
  // is treated as nonpolynomial.
  auto d = [&](int i) { return facts_of(a, o[i]).degree; };
  std::vector<std::pair<int, double>> weights;
  // For a linear combination every operand counts, including those with weight zero.
  if (linear_weights(a, t, o, &weights)) {
    int degree = 0;
    for (auto [slot, w] : weights) degree = std::max(degree, facts_of(a, slot).degree);
    return degree;
  }
  switch (t.op) {
    // Only products of two non-constant operands reach here, since products by a known constant
    // were taken as linear above.
    case OpMult: return std::min(Nonpolynomial, d(0) + d(1));
    case OpSquare: return std::min(Nonpolynomial, 2 * d(0));
    case OpSquaredDifference: case OpSquaredDifferenceConstant:
      return std::min(Nonpolynomial, 2 * std::max(d(0), d(1)));
    default: break;
  }
  // Powers 1 and 2 keep the base's degree or double it; any other exponent makes the node
  // nonpolynomial.
  if (auto p = constant_exponent(a, t, o)) {
    if (*p == 1) return d(0);
    if (*p == 2) return std::min(Nonpolynomial, 2 * d(0));
  }
  return Nonpolynomial;
}

// --- Quadratic forms -------------------------------------------------------

void add_scaled(Polynomial& into, const Polynomial& p, double w) {
  // Entries are created with operator[] and kept even when they cancel to zero, so they still
  // count against LargestQuadratic.
  into.constant += w * p.constant;
  for (auto [j, c] : p.linear) into.linear[j] += w * c;
  for (auto [k, c] : p.quadratic) into.quadratic[k] += w * c;
}


// p * q, where the degrees add up to at most 2.
Polynomial product(const Polynomial& p, const Polynomial& q, int n_var) {
  // Callers guarantee the degrees sum to at most 2, so quadratic-by-linear and
  // quadratic-by-quadratic terms are never formed. Keys: with n_var = 3, x0 * x2 goes to key 2 and
  // x1 * x1 to key 4.
  Polynomial r;
  r.constant = p.constant * q.constant;
  for (auto [j, c] : p.linear) r.linear[j] += q.constant * c;
  for (auto [j, c] : q.linear) r.linear[j] += p.constant * c;
  for (auto [k, c] : p.quadratic) r.quadratic[k] += q.constant * c;
  for (auto [k, c] : q.quadratic) r.quadratic[k] += p.constant * c;
  for (auto [i, ci] : p.linear) {
    for (auto [j, cj] : q.linear) {
      long long low = std::min(i, j), high = std::max(i, j);
      r.quadratic[low * n_var + high] += ci * cj;
    }
  }
  return r;
}

// Expands the nodes below a set of roots into polynomials, bottom-up. It counts how often each
// node is read, so that at its last read a node's polynomial is moved out rather than copied.
struct Expansion {
  const Analysis& a;
  // Each read by a parent in the subgraph counts once per operand occurrence, and each root counts
  // once.
  std::unordered_map<int, int> uses_left;  // per node still to be read
  std::unordered_map<int, Polynomial> done;

  // The nodes below the roots that are not constants, with their uses.
  void count_uses(const std::vector<std::pair<int, double>>& roots) {
    // A depth-first walk that queues each node on its first visit only, while counting every edge,
    // so shared subexpressions are expanded once.
    std::vector<int> pending;
    auto visit = [&](int slot) {
      // Variables and known constants need no stored polynomial, since take rebuilds them
      // directly.
      if (!is_node(a, slot) || known_constant(a, slot)) return;
      if (uses_left[node_of(a, slot)]++ == 0) pending.push_back(node_of(a, slot));
    };
    for (auto [slot, w] : roots) visit(slot);
    while (!pending.empty()) {
      const TapeNode& t = a.tape.nodes[pending.back()];
      pending.pop_back();
      for (int i = 0; i < t.count; ++i) visit(a.tape.operands[t.first + i]);
    }
  }

  // Variables become x_slot with coefficient 1, and known constants become a bare constant. Nodes
  // are read from done, which must already hold them.
  Polynomial take(int slot) {
    Polynomial p;
    if (slot < a.tape.n_var) {
      p.linear[slot] = 1;
    } else if (known_constant(a, slot)) {
      p.constant = value_of(a, slot);
    } else {
      int id = node_of(a, slot);
      // On the last counted read the stored polynomial is moved out, leaving a moved-from entry
      // that is never read again.
      if (--uses_left[id] == 0) return std::move(done[id]);
      p = done[id];
    }
    return p;
  }

  Polynomial difference(int left, int right) {
    Polynomial p = take(left);
    add_scaled(p, take(right), -1);
    return p;
  }

  // The node's polynomial from its operands'; false where it has none.
  bool expand_node(int id, Polynomial* p) {
    const TapeNode& t = a.tape.nodes[id];
    const int* o = a.tape.operands.data() + t.first;
    const int n = a.tape.n_var;
    std::vector<std::pair<int, double>> weights;
    // Linear combinations become the weighted sum of the operands' polynomials.
    if (linear_weights(a, t, o, &weights)) {
      for (auto [slot, w] : weights) {
        Polynomial q = take(slot);
        // While p holds nothing but a constant and the weight is 1, the operand's polynomial is
        // moved in whole and the constant is added back, instead of merging it term by term.
        if (p->linear.empty() && p->quadratic.empty() && w == 1) {
          q.constant += p->constant;
          *p = std::move(q);  // the first, often largest, operand is not copied
        } else {
          add_scaled(*p, q, w);
        }
      }
      return true;
    }
    switch (t.op) {
      case OpMult: {
        // Both operands are taken even when they are the same slot, as in x * x; count_uses
        // counted both occurrences, so the use counts still balance.
        Polynomial left = take(o[0]);
        *p = product(left, take(o[1]), n);
        return true;
      }
      case OpSquare: {
        // The base is taken once and used twice, matching the single edge that count_uses counted
        // for a square.
        Polynomial base = take(o[0]);
        *p = product(base, base, n);
        return true;
      }
      case OpSquaredDifference: case OpSquaredDifferenceConstant: {
        Polynomial d = difference(o[0], o[1]);
        *p = product(d, d, n);
        return true;
      }
      default: break;
    }
    std::optional<double> e = constant_exponent(a, t, o);
    // Only the exponents 1 and 2 keep the result within degree 2.
    if (e && (*e == 1 || *e == 2)) {
      Polynomial base = take(o[0]);
      *p = *e == 1 ? std::move(base) : product(base, base, n);
      return true;
    }
    return false;
  }

  // The polynomial sum of weight * root; nothing where a node has none or
  // it grows too large.
  std::optional<Polynomial> run(const std::vector<std::pair<int, double>>& roots) {
    count_uses(roots);
    std::vector<int> order;
    // Ascending node ids put each operand before its parent, which is the same order the forward
    // sweep relies on, so done already holds every operand when take reads it.
    order.reserve(uses_left.size());
    for (auto [id, uses] : uses_left) order.push_back(id);
    std::sort(order.begin(), order.end());
    for (int id : order) {
      Polynomial p;
      // Any node of degree above 2, including nonpolynomial ones, aborts the whole expansion
      // before product could drop terms.
      if (facts_of(a, a.tape.first_node + id).degree > 2 || !expand_node(id, &p)) return std::nullopt;
      // Checked after each node, so an intermediate blow-up stops the work early.
      if (p.quadratic.size() > LargestQuadratic) return std::nullopt;
      done[id] = std::move(p);
    }
    Polynomial sum;
    // Reading each root here uses up the one read that count_uses counted for it.
    for (auto [slot, w] : roots) add_scaled(sum, take(slot), w);
    return sum;
  }
};

// The curvature of the sum of weight * root over quadratic roots, from
// the definiteness of its Hessian; *why says what stops a proof.
Curvature quadratic_curvature(const Analysis& a, const std::vector<std::pair<int, double>>& roots,
                              std::string* why) {
  // A fresh expansion each time; its polynomials are not kept after this call returns.
  Expansion expansion{a, {}, {}};
  std::optional<Polynomial> p = expansion.run(roots);
  if (!p) {
    *why = "a quadratic form too large to test";
    return Curvature::Unknown;
  }
  std::vector<SymmetricEntry> hessian;
  hessian.reserve(p->quadratic.size());
  const long long n = a.tape.n_var;
  // Each unordered pair i <= j gives one entry. A diagonal c x_i^2 has second derivative 2c, and
  // an off-diagonal c x_i x_j gives H_ij = c. Example: x0^2 - 2 x0 x1 + x1^2 gives (0,0,2),
  // (0,1,-2), (1,1,2), which is positive semidefinite, so the result is convex.
  for (auto [key, c] : p->quadratic) {
    // The key decodes back to low and high because high < n.
    int i = static_cast<int>(key / n), j = static_cast<int>(key % n);
    hessian.push_back(SymmetricEntry{i, j, i == j ? 2 * c : c});
  }
  switch (definiteness_of(hessian)) {
    case Definiteness::Zero: return Curvature::Affine;
    case Definiteness::PositiveSemidefinite: return Curvature::Convex;
    case Definiteness::NegativeSemidefinite: return Curvature::Concave;
    case Definiteness::TooLarge: *why = "a quadratic form too large to test"; break;
    case Definiteness::Indefinite: *why = "an indefinite quadratic form"; break;
  }
  return Curvature::Unknown;
}

// sqrt(q) for a quadratic q = z^T M z with z = (x, 1): a Euclidean norm of
// M^(1/2) z, so convex, where M is positive semidefinite.
bool is_norm_of_quadratic(const Analysis& a, int slot) {
  Expansion expansion{a, {}, {}};
  std::optional<Polynomial> p = expansion.run({{slot, 1.0}});
  if (!p) return false;
  // The matrix is (n + 1) by (n + 1), with the appended index n standing for z's constant
  // component 1.
  const int n = a.tape.n_var;  // the index of z's constant 1
  std::vector<SymmetricEntry> m;
  m.reserve(p->quadratic.size() + p->linear.size() + 1);
  // With z^T M z = sum M_ii x_i^2 + 2 sum M_ij x_i x_j, off-diagonal coefficients are halved while
  // diagonal ones are kept. Example: x0^2 + 1 gives M = diag(1, 1), which is positive
  // semidefinite, so sqrt(x0^2 + 1) is convex.
  for (auto [key, c] : p->quadratic) {
    int i = static_cast<int>(key / n), j = static_cast<int>(key % n);
    m.push_back(SymmetricEntry{i, j, i == j ? c : c / 2});
  }
  // Linear terms c x_j sit in row j, column n at c / 2, since they appear twice in z^T M z.
  for (auto [j, c] : p->linear) m.push_back(SymmetricEntry{j, n, c / 2});
  m.push_back(SymmetricEntry{n, n, p->constant});
  Definiteness d = definiteness_of(m);
  return d == Definiteness::PositiveSemidefinite || d == Definiteness::Zero;
}

Curvature difference_curvature(const Analysis& a, int left, int right) {
  return weighted_curvature(a, {{left, 1.0}, {right, -1.0}});
}

// "a convex", "an affine", ...
std::string with_article(Curvature c) {
  std::string name = curvature_name(c);
  // Of the possible names, only affine and unknown start with a vowel, so they take "an".
  return (name[0] == 'a' || name[0] == 'u' ? "an " : "a ") + name;
}

// Why the node's own rule gave Unknown, its operands being known.
std::string unknown_reason(const Analysis& a, const TapeNode& t, const int* o) {
  auto r = [&](int i) { return range_text(facts_of(a, o[i]).range); };
  auto c = [&](int i) { return with_article(facts_of(a, o[i]).curvature); };
  // The checks follow the same order as rule_curvature, so the message describes the rule that
  // actually applied.
  if (auto p = constant_exponent(a, t, o)) {
    return "a power ^" + number_text(*p) + " of " + c(0) + " base over " + r(0);
  }
  std::vector<std::pair<int, double>> weights;
  // Any linear combination left Unknown must mix terms of opposite curvature, since each of its
  // operands has a known curvature.
  if (linear_weights(a, t, o, &weights)) return "a sum of convex and concave terms";
  switch (t.op) {
    case OpMult:
      // Two plain variables are shown by name, as "x0 * x1".
      if (o[0] < a.tape.n_var && o[1] < a.tape.n_var) {
        return slot_text(a, o[0]) + " * " + slot_text(a, o[1]);
      }
      return "a product of two non-constant terms";
    case OpDiv:
      if (o[0] < a.tape.n_var && o[1] < a.tape.n_var) {
        return slot_text(a, o[0]) + " / " + slot_text(a, o[1]);
      }
      return "a quotient of " + c(0) + " term by " + c(1) + " one over " + r(1);
    case OpSquaredDifference: case OpSquaredDifferenceConstant:
      return "a square of " + with_article(difference_curvature(a, o[0], o[1])) +
             " difference over " + range_text(difference_range(a, o[0], o[1]));
    default: break;
  }
  if (t.count == 1 && t.op != OpPlTerm) {
    return std::string(operator_name(t.op)) + " of " + c(0) + " argument over " + r(0);
  }
  return operator_name(t.op);
}

// Tests a quadratic node of unknown curvature as a quadratic form, once.
void refine(Analysis& a, int slot) {
  // Variables and constants are never Unknown, so only nodes can need this.
  if (!is_node(a, slot)) return;
  int id = node_of(a, slot);
  Facts& f = a.facts[slot];
  // Only degree-2 nodes still Unknown are tested, each at most once. The facts are changed after
  // the sweep set them, so only parents that read them later see the result.
  if (a.refined[id] || f.degree != 2 || f.curvature != Curvature::Unknown) return;
  a.refined[id] = 1;
  std::string why;
  f.curvature = quadratic_curvature(a, {{slot, 1.0}}, &why);
  if (f.curvature == Curvature::Unknown) {
    f.culprit = id;
    const TapeNode& t = a.tape.nodes[id];
    // For products the failed test is prefixed by the product itself, for example "x0 * x1, an
    // indefinite quadratic form".
    if (t.op == OpMult) why = unknown_reason(a, t, a.tape.operands.data() + t.first) + ", " + why;
    a.reasons[id] = why;
  } else {
    // The node is now proven, so it no longer names itself as the culprit.
    f.culprit = -1;
  }
}

// --- Products of powers ----------------------------------------------------

Monomial monomial_of(const Analysis& a, int slot) {
  // A known constant is a coefficient with no factors. A node with a cached monomial is reused.
  // Anything else, such as a variable or a node of another form, becomes a single factor slot ^ 1.
  if (known_constant(a, slot)) return Monomial{value_of(a, slot), {}};
  if (is_node(a, slot)) {
    auto m = a.monomials.find(node_of(a, slot));
    if (m != a.monomials.end()) return m->second;
  }
  Monomial m;
  m.exponents[slot] = 1;
  return m;
}

void multiply(Monomial& m, const Monomial& by, double power) {
  // Raising a monomial to a power raises its coefficient and scales every exponent. Example: (3
  // x0^2)^0.5 gives coefficient sqrt(3) and x0^1.
  m.coefficient *= std::pow(by.coefficient, power);
  for (auto [slot, e] : by.exponents) m.exponents[slot] += power * e;
}

// The node as c * product of slot ^ exponent, where it is one.
std::optional<Monomial> node_monomial(const Analysis& a, const TapeNode& t, const int* o) {
  Monomial m;
  switch (t.op) {
    // OpScale is treated as a product by its second operand.
    case OpMult: case OpScale:
      multiply(m, monomial_of(a, o[0]), 1);
      multiply(m, monomial_of(a, o[1]), 1);
      break;
    case OpDiv:
      multiply(m, monomial_of(a, o[0]), 1);
      multiply(m, monomial_of(a, o[1]), -1);
      break;
    case OpNeg:
      m = monomial_of(a, o[0]);
      m.coefficient = -m.coefficient;
      break;
    case OpSquare: multiply(m, monomial_of(a, o[0]), 2); break;
    case OpSqrt: case OpPowConstExp: case OpIntegerPower: case OpPow: {
      // sqrt is the power 1/2; other power operators need a known constant exponent.
      double p = 0.5;
      if (t.op != OpSqrt) {
        if (!known_constant(a, o[1])) return std::nullopt;
        p = value_of(a, o[1]);
      }
      Monomial base = monomial_of(a, o[0]);
      // (c y)^p = c^p y^p needs c > 0 unless p is an integer.
      if (base.coefficient <= 0 && p != std::trunc(p)) return std::nullopt;
      multiply(m, base, p);
      break;
    }
    default: return std::nullopt;
  }
  // A bare constant, too many factors, or a non-finite coefficient (as from dividing by a known
  // zero) leaves the node without a monomial form.
  if (m.exponents.empty() || m.exponents.size() > LargestMonomial ||
      !std::isfinite(m.coefficient)) {
    return std::nullopt;
  }
  return m;
}

// c * prod f_i ^ a_i with every f_i >= 0: concave where the a_i are >= 0
// and sum to at most 1 and each f_i is concave (a weighted geometric mean,
// nondecreasing in each f_i); convex where all a_i <= 0 and each f_i is
// concave and > 0, or where one a_k > 0 with f_k convex, the others <= 0
// with f_i concave and > 0, and the a_i sum to at least 1 (as x^2 / y).
Curvature monomial_curvature(const Analysis& a, const Monomial& m) {
  // A zero coefficient is rejected here, because its sign cannot decide between the two results.
  if (m.coefficient == 0 || !std::isfinite(m.coefficient)) return Curvature::Unknown;
  bool concave = true, all_nonpositive = true;
  int positives = 0, positive_slot = -1;
  // Tracked as an interval so the tests below are conservative: concavity needs sum.hi <= 1 and
  // convexity needs sum.lo >= 1.
  Interval sum{0, 0};  // the exponents' exact sum lies in it
  for (auto [slot, e] : m.exponents) {
    const Facts& f = facts_of(a, slot);
    // Every factor must be nonnegative over the box, or none of the rules above apply.
    if (!is_nonnegative(f.range) || !std::isfinite(e)) return Curvature::Unknown;
    sum = interval_sum(sum, Interval{e, e});
    if (e > 0) {
      ++positives;
      positive_slot = slot;
      all_nonpositive = false;
    }
    if (e < 0) concave = false;
    if (!concave_or_better(f.curvature)) concave = false;
    // Negative exponents need the factor strictly positive, so that 1/f stays finite. Example: 1/x
    // with x in [1, 2] passes, while x in [0, 2] returns Unknown.
    if (e < 0 && !(f.range.lo > 0)) return Curvature::Unknown;
  }
  bool is_concave = concave && sum.hi <= 1;
  bool is_convex = false;
  // With no positive exponent, positive_slot stays -1, so every factor must be concave. Example:
  // x^2 / y with y concave and positive has exponents {2, -1}: one positive exponent on a convex
  // factor, the other factor concave and > 0, and a sum of exactly 1, so the result is convex.
  if (all_nonpositive || positives == 1) {
    is_convex = true;
    for (auto [slot, e] : m.exponents) {
      const Facts& f = facts_of(a, slot);
      if (slot == positive_slot ? !convex_or_better(f.curvature) : !concave_or_better(f.curvature)) {
        is_convex = false;
      }
    }
    if (positives == 1 && !(sum.lo >= 1)) is_convex = false;
  }
  Curvature c = from_flags(is_convex, is_concave);
  // A negative coefficient flips the result, as with scaling.
  return m.coefficient > 0 ? c : negated(c);
}

// --- Curvature by composition ----------------------------------------------

Curvature product_curvature(const Analysis& a, int constant, int other) {
  // Here constant is the operand already known to be Constant; only the sign of its range is used,
  // so a constant of unknown value still works when its range has a fixed sign.
  const Facts& c = facts_of(a, constant);
  const Facts& g = facts_of(a, other);
  // An affine factor stays affine under any constant multiplier, even one whose sign is unknown.
  if (g.curvature == Curvature::Affine) return Curvature::Affine;
  if (is_nonnegative(c.range)) return g.curvature;
  if (is_nonpositive(c.range)) return negated(g.curvature);
  // A multiplier whose range straddles zero could flip the curvature, so nothing is claimed.
  return Curvature::Unknown;
}

Curvature rule_curvature(const Analysis& a, const TapeNode& t, const int* o) {
  auto c = [&](int i) { return facts_of(a, o[i]).curvature; };
  auto r = [&](int i) { return facts_of(a, o[i]).range; };
  std::vector<std::pair<int, double>> weights;
  if (linear_weights(a, t, o, &weights)) return weighted_curvature(a, weights);
  // The power's shape depends on the base range, so x^0.5 over a nonnegative range is concave
  // nondecreasing, and composed decides the rest.
  if (auto p = constant_exponent(a, t, o)) return composed(power_shape(*p, r(0)), c(0));
  if (auto base = constant_base(a, t, o)) return composed(exponential_shape(*base), c(1));
  switch (t.op) {
    case OpMult:
      if (c(0) == Curvature::Constant) return product_curvature(a, o[0], o[1]);
      if (c(1) == Curvature::Constant) return product_curvature(a, o[1], o[0]);
      return Curvature::Unknown;
    case OpDiv:
      if (c(1) == Curvature::Constant) {
        // Division by a constant behaves as scaling, and only the sign of its range matters.
        if (r(1).lo > 0) return c(0);
        if (r(1).hi < 0) return negated(c(0));
        return Curvature::Unknown;
      }
      // c / g is composed from the shape of c / y over g's range, so for example a positive c over
      // a positive concave g gives a convex result.
      if (known_constant(a, o[0])) return composed(reciprocal_shape(value_of(a, o[0]), r(1)), c(1));
      return Curvature::Unknown;
    case OpSquaredDifference: case OpSquaredDifferenceConstant:
      return composed(function_shape(OpSquare, difference_range(a, o[0], o[1])),
                      difference_curvature(a, o[0], o[1]));
    case OpLess:
      return composed(positive_part_shape(), difference_curvature(a, o[0], o[1]));
    case OpMin: case OpMax: {
      bool all = true;
      for (int i = 0; i < t.count; ++i) {
        // Min of concave terms is concave and max of convex terms is convex; the result is Concave
        // or Convex even when all the terms are affine.
        all = all && (t.op == OpMin ? concave_or_better(c(i)) : convex_or_better(c(i)));
      }
      if (!all) return Curvature::Unknown;
      return t.op == OpMin ? Curvature::Concave : Curvature::Convex;
    }
    case OpPlTerm:
      // The breakpoint data starts at t.index in plterm_data and holds t.pieces pieces.
      return composed(piecewise_linear_shape(a.tape.plterm_data.data() + t.index, t.pieces), c(0));
    default:
      // Other unary functions are judged by their shape over the argument range; log over a
      // positive range, for example, is concave and nondecreasing.
      return t.count == 1 ? composed(function_shape(t.op, r(0)), c(0)) : Curvature::Unknown;
  }
}

// A sum with quadratic summands of unknown curvature besides others: the
// quadratic ones tested together, then combined with the rest.
std::optional<Curvature> grouped_sum_curvature(Analysis& a,
                                               const std::vector<std::pair<int, double>>& weights,
                                               int id) {
  // Summands of opposite-looking quadratic curvature may still sum to a definite form. Example:
  // x0^2 + 2 x0 x1 + x1^2, where x0 x1 alone is indefinite, is (x0 + x1)^2 and convex.
  std::vector<std::pair<int, double>> quadratic, rest;
  int unknown = 0;
  for (auto [slot, w] : weights) {
    const Facts& f = facts_of(a, slot);
    if (f.degree == 2 && f.curvature == Curvature::Unknown) ++unknown;
    (f.degree == 2 ? quadratic : rest).push_back({slot, w});
  }
  // With no Unknown quadratic summand, or only one quadratic summand (which refine can test
  // alone), the ordinary rules are used instead.
  if (unknown == 0 || quadratic.size() < 2) return std::nullopt;
  std::string why;
  Curvature q = quadratic_curvature(a, quadratic, &why);
  if (q == Curvature::Unknown) {
    // Recorded at the sum's own node id, which analyse_node then makes the culprit.
    a.reasons[id] = why;
    return q;
  }
  bool convex = convex_or_better(q), concave = concave_or_better(q);
  for (auto [slot, w] : rest) {
    // The other summands are combined as weighted_curvature does, skipping zero weights and
    // flipping negative ones.
    Curvature c = w < 0 ? negated(facts_of(a, slot).curvature) : facts_of(a, slot).curvature;
    if (w == 0) continue;
    convex = convex && convex_or_better(c);
    concave = concave && concave_or_better(c);
  }
  return from_flags(convex, concave);
}

// --- The sweep -------------------------------------------------------------

void analyse_node(Analysis& a, int id) {
  // Fills in the facts of one node from its operands' facts, which earlier calls must already have
  // set.
  const TapeNode& t = a.tape.nodes[id];
  const int* o = a.tape.operands.data() + t.first;
  // A reference into facts stays valid across refine below, because that vector is never resized.
  Facts& out = a.facts[a.tape.first_node + id];
  bool all_constant = true;
  for (int i = 0; i < t.count; ++i) {
    all_constant = all_constant && facts_of(a, o[i]).curvature == Curvature::Constant;
  }
  std::optional<double> exponent = constant_exponent(a, t, o);
  // A power with exponent 0 is the constant 1 whatever its base; otherwise a node folds only when
  // every operand is Constant.
  if (all_constant || (exponent && *exponent == 0)) {
    std::optional<double> v = exponent && *exponent == 0 ? 1.0 : constant_value(a, t, o);
    out = v ? Facts{Interval{*v, *v}, Curvature::Constant, 0, -1}
            : Facts{checked_range(a, t, o), Curvature::Constant, Nonpolynomial, -1};
    return;
  }
  out.range = checked_range(a, t, o);
  out.degree = node_degree(a, t, o);
  // Degree 1 means affine in the variables, so no other rule needs to run.
  if (out.degree == 1) {
    out.curvature = Curvature::Affine;
    return;
  }
  std::vector<std::pair<int, double>> weights;
  std::optional<Curvature> grouped;
  // Only sums that are not themselves quadratic try grouping; a quadratic sum is left to refine,
  // which tests it whole.
  if (out.degree == Nonpolynomial && linear_weights(a, t, o, &weights)) {
    grouped = grouped_sum_curvature(a, weights, id);
  }
  if (out.degree == Nonpolynomial && !grouped) {
    // Quadratic operands are tested alone only when this node cannot itself be tested as a
    // quadratic form, so a degree-2 node is never broken up too early.
    for (int i = 0; i < t.count; ++i) refine(a, o[i]);
  }
  out.curvature = grouped ? *grouped : rule_curvature(a, t, o);
  std::optional<Monomial> m = node_monomial(a, t, o);
  // The monomial rule runs only where composition failed, since it needs nonnegative factors.
  if (out.curvature == Curvature::Unknown && m) out.curvature = monomial_curvature(a, *m);
  bool square_root = t.op == OpSqrt || (exponent && *exponent == 0.5);
  // sqrt of a quadratic is convex when its matrix with z = (x, 1) is positive semidefinite.
  if (out.curvature == Curvature::Unknown && square_root && facts_of(a, o[0]).degree == 2 &&
      is_norm_of_quadratic(a, o[0])) {
    out.curvature = Curvature::Convex;
  }
  // Cached even when the curvature is already known, so parents can extend the product.
  if (m) a.monomials[id] = std::move(*m);
  if (out.curvature != Curvature::Unknown) return;
  if (grouped) {
    out.culprit = id;
    return;
  }
  // Blame passes up from the first Unknown operand that has a culprit; an Unknown degree-2 operand
  // still waiting for refine has none, so the loop moves on to the next operand.
  for (int i = 0; i < t.count && out.culprit < 0; ++i) {
    if (facts_of(a, o[i]).curvature == Curvature::Unknown) out.culprit = facts_of(a, o[i]).culprit;
  }
  // A degree-2 node is left without a culprit, since refine will test it and set one if the test
  // fails.
  if (out.culprit < 0 && out.degree != 2) out.culprit = id;  // its reason written when asked
}

Analysis analyse(const Tape& tape, const std::vector<double>& x_lower,
                 const std::vector<double>& x_upper) {
  // One Facts entry per slot, and one refined flag per node.
  Analysis a{tape, std::vector<Facts>(tape.first_node + tape.nodes.size()),
             std::vector<char>(tape.nodes.size(), 0), {}, {}};
  for (int j = 0; j < tape.n_var; ++j) {
    // Missing bounds are infinite, and NaN or crossed bounds widen to the whole line rather than
    // serve as a false box.
    double lo = j < static_cast<int>(x_lower.size()) ? x_lower[j] : -Inf;
    double hi = j < static_cast<int>(x_upper.size()) ? x_upper[j] : Inf;
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
      lo = -Inf;
      hi = Inf;
    }
    a.facts[j] = Facts{Interval{lo, hi}, Curvature::Affine, 1, -1};
  }
  for (std::size_t k = 0; k < tape.constants.size(); ++k) {
    double c = tape.constants[k];
    // Non-finite tape constants are kept as constants but are never given a known value.
    a.facts[tape.n_var + k] =
        std::isfinite(c) ? Facts{Interval{c, c}, Curvature::Constant, 0, -1}
                         : Facts{whole_line(), Curvature::Constant, Nonpolynomial, -1};
  }
  // Ascending ids ensure each node's operands already have their facts.
  for (int id = 0; id < static_cast<int>(tape.nodes.size()); ++id) analyse_node(a, id);
  return a;
}

// The curvature of f, its root tested as a quadratic form where the rules
// leave it unknown; *culprit the node behind Unknown.
Curvature function_curvature(Analysis& a, const Function& f, int* culprit) {
  *culprit = -1;
  // A negative root means the function has no nonlinear part: Constant without linear terms,
  // otherwise Affine.
  if (f.root < 0) return f.linear.empty() ? Curvature::Constant : Curvature::Affine;
  int slot = a.tape.first_node + f.root;
  // Tests the whole root as a quadratic form if the sweep left it Unknown at degree 2.
  refine(a, slot);
  const Facts& facts = facts_of(a, slot);
  // Adding an affine linear part leaves any other curvature unchanged, but turns a constant into
  // an affine function.
  if (facts.curvature == Curvature::Constant && !f.linear.empty()) return Curvature::Affine;
  *culprit = facts.culprit;
  return facts.curvature;
}

std::string culprit_text(const Analysis& a, int culprit) {
  // -1 reaches here when no node took the blame.
  if (culprit < 0) return "an expression of unknown curvature";
  // A stored reason, from refine or from a grouped sum, takes precedence over a reason rebuilt
  // from the node's own rule.
  auto r = a.reasons.find(culprit);
  if (r != a.reasons.end()) return r->second;
  const TapeNode& t = a.tape.nodes[culprit];
  return unknown_reason(a, t, a.tape.operands.data() + t.first);
}

// Whether a row's curvature meets what its bounds need; *why when not.
bool row_fits(const Analysis& a, Curvature c, int culprit, bool need_convex, bool need_concave,
              const std::string& row, std::string* why) {
  // A minimised objective or an upper bound needs convex; a maximised objective or a lower bound
  // needs concave; both bounds together need affine. Example: a convex constraint 2 bounded on
  // both sides gives "constraint 2 (bounded on both sides): convex, not affine".
  if ((!need_convex || convex_or_better(c)) && (!need_concave || concave_or_better(c))) return true;
  std::string wanted = need_convex && need_concave ? "affine" : (need_convex ? "convex" : "concave");
  if (c == Curvature::Unknown) {
    *why = row + ": not proven " + wanted + ": " + culprit_text(a, culprit);
  } else {
    *why = row + ": " + curvature_name(c) + ", not " + wanted;
  }
  return false;
}

}  // namespace

// The names here also decide the article chosen by with_article.
const char* curvature_name(Curvature c) {
  switch (c) {
    case Curvature::Constant: return "constant";
    case Curvature::Affine: return "affine";
    case Curvature::Convex: return "convex";
    case Curvature::Concave: return "concave";
    case Curvature::Unknown: break;
  }
  return "unknown";
}

Curvature curvature_of(const Tape& tape, const Function& f, const std::vector<double>& x_lower,
                       const std::vector<double>& x_upper) {
  // Each call runs a fresh sweep, so no facts are shared between calls.
  Analysis a = analyse(tape, x_lower, x_upper);
  int culprit;
  return function_curvature(a, f, &culprit);
}

ConvexityVerdict prove_convex(const Tape& tape, const std::vector<double>& x_lower,
                              const std::vector<double>& x_upper, const std::vector<double>& g_lower,
                              const std::vector<double>& g_upper) {
  // One sweep serves every row, so refinements made for one row are reused by later rows.
  Analysis a = analyse(tape, x_lower, x_upper);
  ConvexityVerdict verdict;
  int culprit;
  if (tape.has_objective) {
    Curvature c = function_curvature(a, tape.objective, &culprit);
    std::string row = tape.maximize ? "objective (maximised)" : "objective (minimised)";
    // A failing row returns at once with its reason set and verdict.convex not touched here.
    if (!row_fits(a, c, culprit, !tape.maximize, tape.maximize, row, &verdict.reason)) return verdict;
  }
  for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
    // A missing or infinite bound entry counts as absent, and a constraint with no finite bound
    // puts no demand on curvature.
    bool upper = i < g_upper.size() && g_upper[i] < Inf;
    bool lower = i < g_lower.size() && g_lower[i] > -Inf;
    if (!upper && !lower) continue;
    Curvature c = function_curvature(a, tape.constraints[i], &culprit);
    std::string row = "constraint " + std::to_string(i) +
                      (upper && lower ? " (bounded on both sides)"
                                      : (upper ? " (bounded above)" : " (bounded below)"));
    if (!row_fits(a, c, culprit, upper, lower, row, &verdict.reason)) return verdict;
  }
  // Reached only when the objective, if any, and every bounded constraint fit.
  verdict.convex = true;
  return verdict;
}

}  // namespace solver
