#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/tape/evaluator.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/tape.h"

namespace solver {
namespace {

// Exact derivatives against central differences. With the step
// h = 1e-6 * max(1, |x|), the truncation error is about h^2 times the third
// derivative and the rounding error about 1e-16 * |f| / h; the tolerance
// allows 1e-5 relative plus ten times that rounding bound, far below the size
// of any real slip (a wrong sign or factor is off by order one).

struct Lagrangian {
  const Tape& tape;
  Workspace& w;
  double objective_weight;
  std::vector<double> multipliers;

  // Gradient of weight * f + sum of multipliers * g at x, dense.
  std::vector<double> gradient(const std::vector<double>& x) {
    evaluate_at(tape, x.data(), w);
    std::vector<double> g(tape.n_var, 0.0), objective(tape.n_var);
    objective_gradient(tape, w, objective.data());
    for (int j = 0; j < tape.n_var; ++j) g[j] = objective_weight * objective[j];
    std::vector<double> jacobian(tape.jacobian_size);
    constraint_jacobian(tape, w, jacobian.data());
    std::size_t k = 0;
    for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
      for (int j : tape.constraints[i].variables) g[j] += multipliers[i] * jacobian[k++];
    }
    return g;
  }
};

double step_for(double x) { return 1e-6 * std::max(1.0, std::fabs(x)); }

::testing::AssertionResult close(double exact, double estimate, double magnitude, double h) {
  double tolerance = 1e-5 * std::max({1.0, std::fabs(exact), std::fabs(estimate)}) +
                     10 * 1e-16 * magnitude / h;
  if (std::fabs(exact - estimate) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exact " << exact << ", differences " << estimate;
}

// Every value is finite at x: the functions are defined there.
bool defined_at(const Tape& tape, Workspace& w, const std::vector<double>& x) {
  evaluate_at(tape, x.data(), w);
  double f;
  std::vector<double> g(tape.constraints.size());
  return objective_value(tape, w, &f) && constraint_values(tape, w, g.data());
}

double objective_at(const Tape& tape, Workspace& w, const std::vector<double>& x) {
  evaluate_at(tape, x.data(), w);
  double f;
  objective_value(tape, w, &f);
  return f;
}

std::vector<double> constraints_at(const Tape& tape, Workspace& w, const std::vector<double>& x) {
  evaluate_at(tape, x.data(), w);
  std::vector<double> g(tape.constraints.size());
  constraint_values(tape, w, g.data());
  return g;
}

// Checks gradient, Jacobian and Hessian at x on up to `columns` variables.
void check_derivatives_at(const Tape& tape, const std::vector<double>& x, std::mt19937& random,
                          int columns, const std::string& where) {
  Workspace w = make_workspace(tape);
  std::uniform_real_distribution<double> weight(-2, 2);
  Lagrangian lagrangian{tape, w, weight(random), {}};
  for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
    lagrangian.multipliers.push_back(weight(random));
  }
  std::vector<double> gradient = lagrangian.gradient(x);
  evaluate_at(tape, x.data(), w);
  std::vector<double> objective_gradient_values(tape.n_var);
  ASSERT_TRUE(objective_gradient(tape, w, objective_gradient_values.data())) << where;
  std::vector<double> jacobian(tape.jacobian_size);
  ASSERT_TRUE(constraint_jacobian(tape, w, jacobian.data())) << where;
  std::vector<double> hessian(tape.hessian.size());
  ASSERT_TRUE(lagrangian_hessian(tape, w, lagrangian.objective_weight,
                                 lagrangian.multipliers.data(), hessian.data()))
      << where;

  std::vector<int> chosen(tape.n_var);
  for (int j = 0; j < tape.n_var; ++j) chosen[j] = j;
  std::shuffle(chosen.begin(), chosen.end(), random);
  chosen.resize(std::min<std::size_t>(chosen.size(), columns));

  for (int j : chosen) {
    std::string at = where + ", variable " + std::to_string(j);
    double h = step_for(x[j]);
    std::vector<double> up = x, down = x;
    up[j] += h;
    down[j] -= h;
    double f_up = objective_at(tape, w, up), f_down = objective_at(tape, w, down);
    EXPECT_TRUE(close(objective_gradient_values[j], (f_up - f_down) / (2 * h),
                      std::max(std::fabs(f_up), std::fabs(f_down)), h))
        << at << " (objective gradient)";

    std::vector<double> g_up = constraints_at(tape, w, up), g_down = constraints_at(tape, w, down);
    std::vector<double> column(tape.constraints.size(), 0.0);
    std::size_t k = 0;
    for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
      for (int v : tape.constraints[i].variables) {
        if (v == j) column[i] = jacobian[k];
        ++k;
      }
    }
    for (std::size_t i = 0; i < column.size(); ++i) {
      EXPECT_TRUE(close(column[i], (g_up[i] - g_down[i]) / (2 * h),
                        std::max(std::fabs(g_up[i]), std::fabs(g_down[i])), h))
          << at << " (Jacobian row " << i << ")";
    }

    std::vector<double> l_up = lagrangian.gradient(up), l_down = lagrangian.gradient(down);
    std::vector<double> hessian_column(tape.n_var, 0.0);
    for (std::size_t s = 0; s < tape.hessian.size(); ++s) {
      const HessianEntry& e = tape.hessian[s];
      if (e.column == j) hessian_column[e.row] += hessian[s];
      if (e.row == j && e.row != e.column) hessian_column[e.column] += hessian[s];
    }
    for (int i = 0; i < tape.n_var; ++i) {
      EXPECT_TRUE(close(hessian_column[i], (l_up[i] - l_down[i]) / (2 * h),
                        std::max(std::fabs(l_up[i]), std::fabs(l_down[i])), h))
          << at << " (Hessian row " << i << ")";
    }
  }
}

// A random point inside the variables' bounds, kept to a moderate box.
std::vector<double> random_point(const Model& model, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> x;
  for (const Range& r : model.variable_bounds) {
    double low = std::isfinite(r.lower) ? r.lower : (std::isfinite(r.upper) ? r.upper - 2 : -2);
    double high = std::isfinite(r.upper) ? r.upper : low + 4;
    low = std::max(low, high - 4);
    x.push_back(low + (high - low) * (0.05 + 0.9 * unit(random)));
  }
  return x;
}

// Node shorthands for hand-built expressions.
Node num(double v) { return Node{OpNumber, 0, 0, v}; }
Node var(int j) { return Node{OpVariable, 0, j, 0}; }
Node op(int code, int count = 0) { return Node{code, count, 0, 0}; }

// A model whose nonlinear parts use defined variables, a conditional with
// an undefined branch, a piecewise-linear term, min, max and the powers.
Model hand_built_model() {
  Model m;
  m.header.n_var = 3;
  m.header.n_con = 2;
  m.header.n_obj = 1;
  m.variable_bounds.assign(3, Range{0.5, 3});
  DefinedVariable d0;  // d0 = x0 * x1 + 2 x2
  d0.body = {var(0), var(1), op(OpMult)};
  d0.linear = {{2, 2.0}};
  DefinedVariable d1;  // d1 = exp(d0 / 10) + d0^2
  d1.body = {var(3), num(10), op(OpDiv), op(OpExp), var(3), op(OpSquare), op(OpPlus)};
  m.defined = {d0, d1};
  Objective o;  // sin(x0) * d1 - (x2 ^ x1) + if x0 > 1 then log(x1 - 2) else x0^3
  o.body = {var(0), op(OpSin), var(4), op(OpMult), var(2), var(1), op(OpPow), op(OpMinus),
            var(0), num(1), op(OpGt), var(1), num(2), op(OpMinus), op(OpLog),
            var(0), num(3), op(OpPowConstExp), op(OpIf), op(OpPlus)};
  o.linear = {{1, 3.0}};
  m.objectives = {o};
  m.plterm_data = {-1, 1, 2};  // slope -1 up to 1, then 2
  Constraint c0;  // plterm(x0 - x1) + max(x0, x1, x2) * min(x1, 2 x2)
  c0.body = {var(0), var(1), op(OpMinus), Node{OpPlTerm, 2, 0, 0}, var(0), var(1), var(2),
             op(OpMax, 3), var(1), num(2), var(2), op(OpMult), op(OpMin, 2), op(OpMult),
             op(OpPlus)};
  c0.range = Range{-HUGE_VAL, 10};
  Constraint c1;  // sum(atan(x0 x2), sqrt(x1), 2^x0, tanh(d0)) + x1
  c1.body = {var(0), var(2), op(OpMult), op(OpAtan), var(1), op(OpSqrt), num(2), var(0),
             op(OpPowConstBase), var(3), op(OpTanh), op(OpSum, 4)};
  c1.linear = {{0, 0.0}, {1, 1.0}};
  c1.range = Range{0, 0};
  m.constraints = {c0, c1};
  return m;
}

TEST(SolverDerivatives, HandBuiltModelAtRandomPoints) {
  Model model = hand_built_model();
  std::string error;
  std::optional<Tape> tape = compile_tape(model, 0, &error);
  ASSERT_TRUE(tape) << error;
  std::mt19937 random(7);
  Workspace w = make_workspace(*tape);
  int points = 0;
  for (int attempt = 0; attempt < 50 && points < 6; ++attempt) {
    std::vector<double> x = random_point(model, random);
    if (!defined_at(*tape, w, x)) continue;
    check_derivatives_at(*tape, x, random, 3, "point " + std::to_string(points));
    ++points;
  }
  EXPECT_EQ(points, 6);
}

// The operator of each node, in tape order.
std::vector<int> operators_of(const Tape& tape) {
  std::vector<int> ops;
  for (const TapeNode& t : tape.nodes) ops.push_back(t.op);
  return ops;
}

// (a - b)^2 is compiled as one node, except where the difference is a
// defined variable, whose value others may share; with a constant, it is
// the form that passes no adjoint to the constant.
TEST(SolverDerivatives, SquareOfADifferenceIsOneNode) {
  Model m;
  m.header.n_var = 2;
  m.header.n_obj = 1;
  m.variable_bounds.assign(2, Range{-5, 5});
  DefinedVariable d0;  // d0 = x0 - x1
  d0.body = {var(0), var(1), op(OpMinus)};
  m.defined = {d0};
  Objective o;  // (x0 - x1)^2 + d0^2 + (1 - x1)^2
  o.body = {var(0), var(1), op(OpMinus), num(2), op(OpPow), var(2),  num(2),
            op(OpPow), op(OpPlus), num(1), var(1),  op(OpMinus), op(OpSquare), op(OpPlus)};
  m.objectives = {o};
  std::string error;
  std::optional<Tape> tape = compile_tape(m, 0, &error);
  ASSERT_TRUE(tape) << error;
  EXPECT_EQ(operators_of(*tape), (std::vector<int>{OpMinus, OpSquaredDifference, OpSquare, OpPlus,
                                   OpSquaredDifferenceConstant, OpPlus}));
  // Equal constants share a slot; a constant operand goes second.
  EXPECT_EQ(tape->constants, (std::vector<double>{2, 1}));
  const int* constant_form = tape->operands.data() + tape->nodes[4].first;
  EXPECT_EQ(constant_form[0], 1);                // x1
  EXPECT_EQ(constant_form[1], tape->n_var + 1);  // the constant 1
  Workspace w = make_workspace(*tape);
  const std::vector<double> x = {3, 1};
  evaluate_at(*tape, x.data(), w);
  double value = 0;
  ASSERT_TRUE(objective_value(*tape, w, &value));
  EXPECT_EQ(value, 4 + 4 + 0);
  std::mt19937 random(3);
  check_derivatives_at(*tape, {0.5, -2}, random, 3, "(a - b)^2");
}

// The same library call twice in one expression is computed once, its
// node read by both parents; in another expression it is a node of its own.
TEST(SolverDerivatives, RepeatedCallIsOneNode) {
  Model m;
  m.header.n_var = 2;
  m.header.n_obj = 1;
  m.header.n_con = 1;
  m.variable_bounds.assign(2, Range{0.5, 5});
  Objective o;  // log(x0) * sin(log(x0)) + x1^3 + x1^3
  o.body = {var(0), op(OpLog), var(0), op(OpLog), op(OpSin), op(OpMult), var(1), num(3),
            op(OpPow), var(1), num(3), op(OpPow), op(OpPlus), op(OpPlus)};
  m.objectives = {o};
  Constraint c;  // log(x0)
  c.body = {var(0), op(OpLog)};
  c.range = Range{-HUGE_VAL, 1};
  m.constraints = {c};
  std::string error;
  std::optional<Tape> tape = compile_tape(m, 0, &error);
  ASSERT_TRUE(tape) << error;
  EXPECT_EQ(operators_of(*tape), (std::vector<int>{OpLog, OpLog, OpSin, OpMult, OpIntegerPower, OpPlus, OpPlus}));
  Workspace w = make_workspace(*tape);
  std::vector<double> x = {2, 1.5}, gradient(2);
  evaluate_at(*tape, x.data(), w);
  ASSERT_TRUE(objective_gradient(*tape, w, gradient.data()));
  double l = std::log(2.0);
  EXPECT_NEAR(gradient[0], (std::sin(l) + l * std::cos(l)) / 2, 1e-15);
  EXPECT_NEAR(gradient[1], 6 * 1.5 * 1.5, 1e-13);
  std::mt19937 random(9);
  check_derivatives_at(*tape, {1.3, 0.7}, random, 2, "repeated call");
}

// Powers of one operand with different constant exponents are different
// calls: each keeps its node, and the expression has the value, slope and
// curvature of both.
TEST(SolverDerivatives, PowersOfOneOperandWithTwoExponentsAreTwoNodes) {
  const struct {
    std::string name;
    Expression body;
    std::vector<int> operators;
    double p, q, sign;  // x^p + sign x^q
  } cases[] = {
      {"x^3 + x^4", {var(0), num(3), op(OpPow), var(0), num(4), op(OpPow), op(OpPlus)},
       {OpIntegerPower, OpIntegerPower, OpPlus}, 3, 4, 1},
      {"x^1.5 - x^2.5", {var(0), num(1.5), op(OpPow), var(0), num(2.5), op(OpPow), op(OpMinus)},
       {OpPowConstExp, OpPowConstExp, OpMinus}, 1.5, 2.5, -1},
      {"x^1.5 - x^2.5 (o76)",
       {var(0), num(1.5), op(OpPowConstExp), var(0), num(2.5), op(OpPowConstExp), op(OpMinus)},
       {OpPowConstExp, OpPowConstExp, OpMinus}, 1.5, 2.5, -1},
  };
  for (const auto& c : cases) {
    Model m;
    m.header.n_var = 1;
    m.header.n_obj = 1;
    m.variable_bounds.assign(1, Range{0.5, 3});
    Objective o;
    o.body = c.body;
    m.objectives = {o};
    std::string error;
    std::optional<Tape> tape = compile_tape(m, 0, &error);
    ASSERT_TRUE(tape) << c.name << ": " << error;
    EXPECT_EQ(operators_of(*tape), c.operators) << c.name;
    Workspace w = make_workspace(*tape);
    const double x = 2;
    evaluate_at(*tape, &x, w);
    double value = 0, gradient = 0, hessian = 0;
    ASSERT_TRUE(objective_value(*tape, w, &value)) << c.name;
    ASSERT_TRUE(objective_gradient(*tape, w, &gradient)) << c.name;
    ASSERT_EQ(tape->hessian.size(), 1u) << c.name;
    ASSERT_TRUE(lagrangian_hessian(*tape, w, 1, nullptr, &hessian)) << c.name;
    const double p = c.p, q = c.q;
    EXPECT_NEAR(value, std::pow(x, p) + c.sign * std::pow(x, q), 1e-13) << c.name;
    EXPECT_NEAR(gradient, p * std::pow(x, p - 1) + c.sign * q * std::pow(x, q - 1), 1e-13)
        << c.name;
    EXPECT_NEAR(hessian,
                p * (p - 1) * std::pow(x, p - 2) + c.sign * q * (q - 1) * std::pow(x, q - 2),
                1e-13)
        << c.name;
    std::mt19937 random(13);
    check_derivatives_at(*tape, {1.3}, random, 1, c.name);
  }
}

// A constant minus a nonlinear term, as the whole objective and as a summand
// of a constraint (AMPL's writer moves such constants to the linear part, so
// only a hand-written file holds them): each term's curvature is negated.
TEST(SolverDerivatives, ConstantMinusANonlinearTermNegatesItsHessian) {
  std::string error;
  std::optional<Model> model =
      read_nl_file(std::string(SOLVE_TEST_DATA) + "/tape/constant_minus.nl", &error);
  ASSERT_TRUE(model) << error;
  std::optional<Tape> tape = compile_tape(*model, 0, &error);
  ASSERT_TRUE(tape) << error;
  // At (1, 2), worked out in tests/data/tape/README.md: the objective 3,
  // its Hessian [[-4, -2], [-2, 0]]; the constraint 11, its Hessian
  // [[1, 0], [0, 12]]. With weights 1 and 0.5 the Lagrangian's is
  // [[-3.5, -2], [-2, 6]].
  const std::vector<double> x = {1, 2};
  Workspace w = make_workspace(*tape);
  evaluate_at(*tape, x.data(), w);
  double f = 0, g = 0;
  ASSERT_TRUE(objective_value(*tape, w, &f));
  ASSERT_TRUE(constraint_values(*tape, w, &g));
  EXPECT_EQ(f, 3);
  EXPECT_EQ(g, 11);
  const double multiplier = 0.5;
  std::vector<double> hessian(tape->hessian.size());
  ASSERT_TRUE(lagrangian_hessian(*tape, w, 1, &multiplier, hessian.data()));
  const double want[2][2] = {{-3.5, -2}, {-2, 6}};
  double got[2][2] = {{0, 0}, {0, 0}};
  for (std::size_t s = 0; s < tape->hessian.size(); ++s) {
    got[tape->hessian[s].row][tape->hessian[s].column] += hessian[s];
  }
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column <= row; ++column) {
      EXPECT_NEAR(got[row][column], want[row][column], 1e-14)
          << "Hessian (" << row << ", " << column << ")";
    }
  }
  std::mt19937 random(21);
  for (const std::vector<double>& point : {std::vector<double>{0.7, 1.4}, {1.8, 0.6}}) {
    check_derivatives_at(*tape, point, random, 2, "constant_minus");
  }
}

TEST(SolverDerivatives, UndefinedUntakenBranchLeavesValuesFinite) {
  Model model = hand_built_model();
  std::string error;
  std::optional<Tape> tape = compile_tape(model, 0, &error);
  ASSERT_TRUE(tape) << error;
  Workspace w = make_workspace(*tape);
  // x0 <= 1 takes the x0^3 branch; log(x1 - 2) is undefined at x1 = 1.
  std::vector<double> x = {0.8, 1.0, 1.5};
  EXPECT_TRUE(defined_at(*tape, w, x));
  std::vector<double> gradient(3), hessian(tape->hessian.size());
  double multipliers[2] = {1, 1};
  EXPECT_TRUE(objective_gradient(*tape, w, gradient.data()));
  EXPECT_TRUE(lagrangian_hessian(*tape, w, 1, multipliers, hessian.data()));
  // x0 > 1 takes the undefined branch: an evaluation error, not a NaN.
  x[0] = 1.2;
  double f;
  evaluate_at(*tape, x.data(), w);
  EXPECT_FALSE(objective_value(*tape, w, &f));
}

// small5.ampl.nl and small5.pyomo.nl hold one model from two writers, with
// its expressions written differently: they must agree everywhere.
TEST(SolverDerivatives, OneModelFromTwoWritersEvaluatesAlike) {
  std::string error;
  std::optional<Model> ampl = read_nl_file(std::string(SOLVE_NL_CORPUS) + "/small5.ampl.nl", &error);
  std::optional<Model> pyomo =
      read_nl_file(std::string(SOLVE_NL_CORPUS) + "/small5.pyomo.nl", &error);
  ASSERT_TRUE(ampl && pyomo) << error;
  std::optional<Tape> a = compile_tape(*ampl, 0, &error), b = compile_tape(*pyomo, 0, &error);
  ASSERT_TRUE(a && b) << error;
  Workspace wa = make_workspace(*a), wb = make_workspace(*b);
  std::mt19937 random(3);
  for (int point = 0; point < 10; ++point) {
    std::vector<double> x = random_point(*ampl, random);
    std::vector<double> ga(a->n_var), gb(b->n_var);
    evaluate_at(*a, x.data(), wa);
    evaluate_at(*b, x.data(), wb);
    double fa, fb;
    ASSERT_TRUE(objective_value(*a, wa, &fa) && objective_value(*b, wb, &fb));
    EXPECT_NEAR(fa, fb, 1e-12 * std::max(1.0, std::fabs(fa)));
    std::vector<double> ca = constraints_at(*a, wa, x), cb = constraints_at(*b, wb, x);
    ASSERT_EQ(ca.size(), cb.size());
    for (std::size_t i = 0; i < ca.size(); ++i) {
      EXPECT_NEAR(ca[i], cb[i], 1e-12 * std::max(1.0, std::fabs(ca[i]))) << "constraint " << i;
    }
    objective_gradient(*a, wa, ga.data());
    objective_gradient(*b, wb, gb.data());
    for (int j = 0; j < a->n_var; ++j) EXPECT_NEAR(ga[j], gb[j], 1e-12) << "variable " << j;
  }
}

// Every nonlinear model of the corpus, at a few random points inside its
// bounds where its functions are defined.
// Everything the sweeps give at a point, each quantity asked for in turn.
struct AllResults {
  double f = 0;
  std::vector<double> g, gradient, jacobian, hessian;
};

AllResults all_results(const Tape& tape, Workspace& w, const std::vector<int>& order) {
  AllResults r;
  r.g.resize(tape.constraints.size());
  r.gradient.resize(tape.n_var);
  r.jacobian.resize(tape.jacobian_size);
  r.hessian.resize(tape.hessian.size());
  std::vector<double> multipliers(tape.constraints.size(), 0.5);
  for (int quantity : order) {
    switch (quantity) {
      case 0: objective_value(tape, w, &r.f); break;
      case 1: constraint_values(tape, w, r.g.data()); break;
      case 2: objective_gradient(tape, w, r.gradient.data()); break;
      case 3: constraint_jacobian(tape, w, r.jacobian.data()); break;
      default: lagrangian_hessian(tape, w, 1.5, multipliers.data(), r.hessian.data()); break;
    }
  }
  return r;
}

// move_to sweeps only what is asked for; whatever the order of the
// questions, at each of several points, the answers are those of a whole
// sweep, bit for bit, and nothing of the previous point is left in them.
void check_lazy_sweeps(const Tape& tape, const Model& model, const std::string& where) {
  const std::vector<std::vector<int>> orders = {
      {0, 2, 1, 3, 4}, {3, 1, 4, 0, 2}, {4, 0, 1, 2, 3}, {2, 3, 0, 1, 4}};
  std::mt19937 random(5);
  Workspace lazy = make_workspace(tape), whole = make_workspace(tape);
  for (const std::vector<int>& order : orders) {
    std::vector<double> x = random_point(model, random);
    move_to(tape, x.data(), lazy);
    AllResults a = all_results(tape, lazy, order);
    evaluate_at(tape, x.data(), whole);
    AllResults b = all_results(tape, whole, {0, 1, 2, 3, 4});
    auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
    EXPECT_TRUE(same(a.f, b.f)) << where;
    for (auto [mine, theirs] : {std::pair{&a.g, &b.g}, {&a.gradient, &b.gradient},
                                {&a.jacobian, &b.jacobian}, {&a.hessian, &b.hessian}}) {
      for (std::size_t i = 0; i < mine->size(); ++i) {
        EXPECT_TRUE(same((*mine)[i], (*theirs)[i])) << where << ", entry " << i;
      }
    }
  }
}

TEST(SolverDerivatives, SweepsOnDemandMatchTheWholeSweep) {
  Model hand = hand_built_model();
  std::string error;
  std::optional<Tape> tape = compile_tape(hand, 0, &error);
  ASSERT_TRUE(tape) << error;
  check_lazy_sweeps(*tape, hand, "hand-built model");
  for (const char* name : {"mancino.nl", "chemrctb.nl", "dtoc6.nl", "expfitb.nl"}) {
    std::optional<Model> model = read_nl_file(std::string(SOLVE_NL_CORPUS) + "/" + name, &error);
    ASSERT_TRUE(model) << name << ": " << error;
    tape = compile_tape(*model, 0, &error);
    ASSERT_TRUE(tape) << name << ": " << error;
    check_lazy_sweeps(*tape, *model, name);
  }
}

// The tape with every element's Hessian swept once per element variable,
// the way that needs no internal variables.
Tape sweeping_each_variable(const Tape& tape) {
  Tape copy = tape;
  for (Function& c : copy.constraints) {
    for (Element& e : c.elements) e.internals.used = false;
  }
  for (Element& e : copy.objective.elements) e.internals.used = false;
  return copy;
}

// The Hessian of the Lagrangian at x through the elements' internal
// variables against the sweep per variable: equal but for rounding.
void check_against_sweep_per_variable(const Tape& tape, const std::vector<double>& x,
                                      const std::string& where) {
  Tape by_variables = sweeping_each_variable(tape);
  Workspace w = make_workspace(tape), wv = make_workspace(by_variables);
  std::vector<double> multipliers(tape.constraints.size());
  for (std::size_t i = 0; i < multipliers.size(); ++i) multipliers[i] = 0.75 - 0.5 * (i % 3);
  std::vector<double> h(tape.hessian.size()), hv(tape.hessian.size());
  move_to(tape, x.data(), w);
  move_to(by_variables, x.data(), wv);
  ASSERT_TRUE(lagrangian_hessian(tape, w, 1.25, multipliers.data(), h.data())) << where;
  ASSERT_TRUE(lagrangian_hessian(by_variables, wv, 1.25, multipliers.data(), hv.data())) << where;
  for (std::size_t k = 0; k < h.size(); ++k) {
    EXPECT_NEAR(h[k], hv[k], 1e-12 * std::max({1.0, std::fabs(h[k]), std::fabs(hv[k])}))
        << where << ", entry (" << tape.hessian[k].row << ", " << tape.hessian[k].column << ")";
  }
}

// (variables, internal variables) of each element that sweeps its internal
// variables, sorted.
std::vector<std::pair<int, int>> internal_counts(const Tape& tape) {
  std::vector<std::pair<int, int>> counts;
  auto add = [&counts](const Function& f) {
    for (const Element& e : f.elements) {
      if (e.internals.used) counts.push_back({static_cast<int>(e.variables.size()), e.internals.count});
    }
  };
  for (const Function& c : tape.constraints) add(c);
  add(tape.objective);
  std::sort(counts.begin(), counts.end());
  return counts;
}

// Elements whose variables enter through a few linear combinations, as in
// element-rich models: a quartic of a linear defined variable, the square
// of a sum of linear terms and products of linear forms, a nonlinear
// defined variable shared by two elements and a constraint, a variable a
// sum reads beside a product that reads it too, a selection and a
// piecewise-linear term of a difference.
Model internal_variables_model() {
  Model m;
  m.header.n_var = 8;
  m.header.n_con = 1;
  m.header.n_obj = 1;
  m.variable_bounds.assign(8, Range{0.5, 2});
  DefinedVariable d0;  // d0 = 2 x0 - x1 + 3 x2
  d0.linear = {{0, 2.0}, {1, -1.0}, {2, 3.0}};
  DefinedVariable d1;  // d1 = exp(d0 / 4) + x3 x4
  d1.body = {var(8), num(4), op(OpDiv), op(OpExp), var(3), var(4), op(OpMult), op(OpPlus)};
  m.defined = {d0, d1};
  Objective o;
  o.body = {
      // d0 (d0 (d0^2 - 20) - 0.1)
      var(8), var(8), var(8), num(2), op(OpPow), num(20), op(OpMinus), op(OpMult), num(0.1),
      op(OpMinus), op(OpMult),
      // (x0 + 2 x1 - x5 + x3 x6 + (x2 - x7) (x4 + x5))^2
      var(0), num(2), var(1), op(OpMult), var(5), op(OpNeg), var(3), var(6), op(OpMult), var(2),
      var(7), op(OpMinus), var(4), var(5), op(OpPlus), op(OpMult), op(OpSum, 5), num(2), op(OpPow),
      // sin(d1) x2
      var(9), op(OpSin), var(2), op(OpMult),
      // (x1 + 3 x5 + x7 + x1 cos(x6))^2
      var(1), num(3), var(5), op(OpMult), var(7), var(1), var(6), op(OpCos), op(OpMult),
      op(OpSum, 4), num(2), op(OpPow),
      // (d0 + x4) (d0 - x4)
      var(8), var(4), op(OpPlus), var(8), var(4), op(OpMinus), op(OpMult),
      // max(x0 x1, d0 + x5) x3
      var(0), var(1), op(OpMult), var(8), var(5), op(OpPlus), op(OpMax, 2), var(3), op(OpMult),
      // plterm(x2 - x7) x0^2
      var(2), var(7), op(OpMinus), Node{OpPlTerm, 2, 0, 0}, var(0), num(2), op(OpPow), op(OpMult),
      op(OpSum, 7)};
  m.objectives = {o};
  m.plterm_data = {-1, 1, 2};  // slope -1 up to 1, then 2
  Constraint c;  // d1 d0 + log(x5 + x6 + x7)
  c.body = {var(9), var(8), op(OpMult), var(5), var(6), var(7), op(OpSum, 3), op(OpLog), op(OpPlus)};
  c.range = Range{-HUGE_VAL, 10};
  m.constraints = {c};
  return m;
}

TEST(SolverDerivatives, ElementsThroughInternalVariables) {
  Model model = internal_variables_model();
  std::string error;
  std::optional<Tape> tape = compile_tape(model, 0, &error);
  ASSERT_TRUE(tape) << error;
  // Every element sweeps fewer internal variables than it has variables:
  // the quartic and the log of a sum one, the square of the sum of linear
  // terms and products five for eight variables, and x1 cos(x6)'s square
  // three, as its sum reads x1 beside the product and so cannot take it
  // into the internal variable of 3 x5 + x7.
  EXPECT_EQ(internal_counts(*tape),
            (std::vector<std::pair<int, int>>{
                {3, 1}, {3, 1}, {3, 2}, {4, 2}, {4, 3}, {5, 4}, {5, 4}, {5, 4}, {8, 5}}));
  std::mt19937 random(17);
  for (int point = 0; point < 6; ++point) {
    std::vector<double> x = random_point(model, random);
    std::string where = "point " + std::to_string(point);
    check_against_sweep_per_variable(*tape, x, where);
    check_derivatives_at(*tape, x, random, 8, where);
  }
}

// Many elements sharing one large nonlinear defined variable: each keeps
// its own copy of its nodes until the copies reach their bound, and the
// rest are swept once per variable, in the same Hessian.
TEST(SolverDerivatives, ElementsSharingALargeDefinedVariable) {
  constexpr int Variables = 10, Powers = 16, Elements = 200;
  Model m;
  m.header.n_var = Variables;
  m.header.n_obj = 1;
  m.variable_bounds.assign(Variables, Range{-0.1, 0.1});
  DefinedVariable sum;  // l = x0 + ... + x9
  for (int j = 0; j < Variables; ++j) sum.linear.push_back({j, 1.0 + 0.1 * j});
  DefinedVariable powers;  // d = l + l^2 / 2 + ... + l^16 / 16
  for (int k = 1; k <= Powers; ++k) {
    powers.body.insert(powers.body.end(), {var(Variables), num(k), op(OpPow), num(k), op(OpDiv)});
  }
  powers.body.push_back(op(OpSum, Powers));
  m.defined = {sum, powers};
  Objective o;  // sum over e of d x_(e mod 10)
  for (int e = 0; e < Elements; ++e) {
    o.body.insert(o.body.end(), {var(Variables + 1), var(e % Variables), op(OpMult)});
  }
  o.body.push_back(op(OpSum, Elements));
  m.objectives = {o};
  std::string error;
  std::optional<Tape> tape = compile_tape(m, 0, &error);
  ASSERT_TRUE(tape) << error;
  std::size_t internal = internal_counts(*tape).size();
  EXPECT_GT(internal, 0u);
  EXPECT_LT(internal, static_cast<std::size_t>(Elements));
  std::mt19937 random(19);
  for (int point = 0; point < 3; ++point) {
    std::vector<double> x = random_point(m, random);
    std::string where = "point " + std::to_string(point);
    check_against_sweep_per_variable(*tape, x, where);
    check_derivatives_at(*tape, x, random, 3, where);
  }
}

TEST(SolverDerivatives, CorpusInternalVariablesMatchASweepPerVariable) {
  int swept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() != ".nl") continue;
    std::string error;
    std::optional<Model> model = read_nl_file(entry.path().string(), &error);
    ASSERT_TRUE(model) << entry.path() << ": " << error;
    std::optional<Tape> tape = compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
    ASSERT_TRUE(tape) << entry.path() << ": " << error;
    if (internal_counts(*tape).empty()) continue;
    std::mt19937 random(13);
    Workspace w = make_workspace(*tape);
    for (int attempt = 0, points = 0; attempt < 20 && points < 2; ++attempt) {
      std::vector<double> x = random_point(*model, random);
      if (!defined_at(*tape, w, x)) continue;
      check_against_sweep_per_variable(*tape, x, entry.path().filename().string());
      ++points;
    }
    ++swept;
  }
  EXPECT_GE(swept, 5);
}

TEST(SolverDerivatives, CorpusModelsAtRandomPoints) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() != ".nl") continue;
    std::string error;
    std::optional<Model> model = read_nl_file(entry.path().string(), &error);
    ASSERT_TRUE(model) << entry.path() << ": " << error;
    if (model->header.nlc == 0 && model->header.nlo == 0) continue;
    std::optional<Tape> tape = compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
    ASSERT_TRUE(tape) << entry.path() << ": " << error;
    std::mt19937 random(11);
    Workspace w = make_workspace(*tape);
    int points = 0;
    for (int attempt = 0; attempt < 20 && points < 2; ++attempt) {
      std::vector<double> x = random_point(*model, random);
      if (!defined_at(*tape, w, x)) continue;
      check_derivatives_at(*tape, x, random, 4, entry.path().filename().string());
      ++points;
    }
    EXPECT_GT(points, 0) << entry.path() << ": no defined point found";
    ++checked;
  }
  EXPECT_GE(checked, 14);
}

}  // namespace
}  // namespace solver
