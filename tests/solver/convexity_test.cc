// The convexity prover: the curvature of expressions over boxes, what a
// model's rows need of it, and MINLPLib's models against the library's own
// convexity labels.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/backend/problem.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/convexity.h"
#include "solver/tape/evaluator.h"
#include "solver/tape/tape.h"

namespace solver {
namespace {

// The directory holds optima.tsv and one .nl file per model name listed in it.
const std::string MinlpLib = SOLVE_MINLPLIB_MODELS;

// A text NL model over x0, x1 (and x2): `bounds` is its b segment's lines,
// each constraint a body (one item a line, as the format writes it) with
// its r-segment line, the objective (when given) a body; `defined` a body
// for the defined variable v3, when given.
struct ModelText {
  // One bound line for each of the three variables the header declares. "3" is the line the
  // "unbounded row" model case uses for no bound at all.
  std::vector<std::string> bounds = {"3", "3", "3"};
  // The range line uses the same codes as a bound line, for example "1 10" for at most 10 or "4 1"
  // for equal to 1.
  std::vector<std::pair<std::string, std::string>> constraints;  // body, range line
  std::optional<std::string> objective;
  bool maximize = false;
  std::optional<std::string> defined;
  // The text is appended verbatim after the b segment. `nonzeros` must equal the number of entries
  // in it, because the header states that count.
  std::string jacobian;  // J segments
  int nonzeros = 0;      // in them
};

// The header always declares three variables. It takes the constraint count, whether there is an
// objective, the nonzero count and the number of defined variables from `m`. Segments follow in
// the order V, C by index, O, r (only when there are rows), b, then J, so the defined variable
// comes before any body that uses it.
std::string nl_text(const ModelText& m) {
  const int n_con = static_cast<int>(m.constraints.size());
  std::ostringstream t;
  t << "g3 1 1 0\t# problem t\n 3 " << n_con << ' ' << (m.objective ? 1 : 0)
    << " 0 0\n 0 0\n 0 0\n 0 0 0\n 0 0 0 1\n 0 0 0 0 0\n " << m.nonzeros
    << " 0\n 0 0\n 0 0 0 0 " << (m.defined ? 1 : 0) << "\n";
  // The defined variable is numbered 3, right after x0 to x2, which is why bodies refer to it as
  // "v3".
  if (m.defined) t << "V3 0 0\n" << *m.defined;
  for (int i = 0; i < n_con; ++i) t << 'C' << i << '\n' << m.constraints[i].first;
  if (m.objective) t << "O0 " << (m.maximize ? 1 : 0) << '\n' << *m.objective;
  if (n_con > 0) {
    t << "r\n";
    for (const auto& c : m.constraints) t << c.second << '\n';
  }
  t << "b\n";
  for (const std::string& b : m.bounds) t << b << '\n';
  t << m.jacobian;
  return t.str();
}

struct Compiled {
  Tape tape;
  std::vector<double> x_lower, x_upper, g_lower, g_upper;
};

std::optional<Compiled> compile(const Model& model, std::string* error) {
  // Index -1 compiles a tape with no objective when the model has none; otherwise objective 0 is
  // used.
  std::optional<Tape> tape = compile_tape(model, model.objectives.empty() ? -1 : 0, error);
  if (!tape) return std::nullopt;
  // The bounds as the solver hands them to the prover.
  Problem p = problem_of(model, *tape);
  // Only the bound vectors of the Problem are kept; they are moved out of it along with the tape.
  return Compiled{std::move(*tape), std::move(p.x_lower), std::move(p.x_upper),
                  std::move(p.g_lower), std::move(p.g_upper)};
}

std::optional<Compiled> compile_text(const ModelText& m, std::string* error) {
  // A parse failure leaves its message in `error` and returns nothing, so callers can print it.
  std::optional<Model> model = read_nl(nl_text(m), error);
  if (!model) return std::nullopt;
  return compile(*model, error);
}

// --- Expressions -----------------------------------------------------------

struct ExpressionCase {
  std::string what;
  std::string body;
  Curvature want;
  // The default gives every variable no bound; cases override this to show curvature that holds
  // only on part of the line.
  std::vector<std::string> bounds = {"3", "3", "3"};
  std::optional<std::string> defined = std::nullopt;
};

// These are b-segment lines: code 2 gives a lower bound and code 1 an upper bound, as the "x >= 0"
// comment and "AtMostMinusOne" show.
const std::string Nonnegative = "2 0";  // x >= 0
const std::string AtLeastOne = "2 1";
const std::string AtMostMinusOne = "1 -1";
const std::string Nonpositive = "1 0";

// Many cases come in pairs that differ only in bounds. x^3 is unknown when unbounded, convex for x
// >= 0, concave for x <= 0 and unknown for x >= -1. Coefficients also matter: x^2 + 2xy + y^2 is
// (x + y)^2 and convex, while with 2.0001 or 4 the form's matrix, such as [[1, 2], [2, 1]] with
// eigenvalues 3 and -1, is indefinite and the answer is Unknown.
std::vector<ExpressionCase> expression_cases() {
  const std::string x = "v0\n", y = "v1\n";
  const std::string xx = "o5\nv0\nn2\n", yy = "o5\nv1\nn2\n";  // x^2, y^2
  const std::string xy = "o2\nv0\nv1\n";
  const std::string nonneg = Nonnegative, one = AtLeastOne;
  return {
      {"5", "n5\n", Curvature::Constant},
      {"3x + 2", "o0\no2\nn3\nv0\nn2\n", Curvature::Affine},
      {"x * 3 - y / 4", "o1\no2\nv0\nn3\no3\nv1\nn4\n", Curvature::Affine},
      {"(x + 1)^2 - x^2", "o1\no5\no0\nv0\nn1\nn2\n" + xx, Curvature::Affine},
      {"x * y", xy, Curvature::Unknown},
      {"x * y, x, y >= 0", xy, Curvature::Unknown, {nonneg, nonneg, "3"}},
      {"x * x", "o2\nv0\nv0\n", Curvature::Convex},
      {"sin(x)", "o41\nv0\n", Curvature::Unknown},
      {"cos(x), x in [0, 1]", "o46\nv0\n", Curvature::Unknown, {"0 0 1", "3", "3"}},
      {"x^3", "o5\nv0\nn3\n", Curvature::Unknown},
      {"x^3, x >= 0", "o5\nv0\nn3\n", Curvature::Convex, {nonneg, "3", "3"}},
      {"x^3, x <= 0", "o5\nv0\nn3\n", Curvature::Concave, {Nonpositive, "3", "3"}},
      {"x^3, x >= -1", "o5\nv0\nn3\n", Curvature::Unknown, {"2 -1", "3", "3"}},
      {"x^4", "o5\nv0\nn4\n", Curvature::Convex},
      {"(x + y)^4", "o5\no0\nv0\nv1\nn4\n", Curvature::Convex},
      {"(x^2 + 1)^3", "o5\no0\n" + xx + "n1\nn3\n", Curvature::Convex},
      {"(x^2 - 1)^3", "o5\no1\n" + xx + "n1\nn3\n", Curvature::Unknown},
      {"x^1.5, x >= 0", "o5\nv0\nn1.5\n", Curvature::Convex, {nonneg, "3", "3"}},
      {"x^1.5", "o5\nv0\nn1.5\n", Curvature::Convex},
      {"(x^2 - 1)^1.5", "o5\no1\n" + xx + "n1\nn1.5\n", Curvature::Unknown},
      {"x^0.5", "o5\nv0\nn0.5\n", Curvature::Concave},
      {"x^-0.5, x >= 0", "o5\nv0\nn-0.5\n", Curvature::Convex, {nonneg, "3", "3"}},
      {"x^-2, x >= 1", "o5\nv0\nn-2\n", Curvature::Convex, {one, "3", "3"}},
      {"x^-2", "o5\nv0\nn-2\n", Curvature::Unknown},
      {"1 / x, x >= 1", "o3\nn1\nv0\n", Curvature::Convex, {one, "3", "3"}},
      {"1 / x, x <= -1", "o3\nn1\nv0\n", Curvature::Concave, {AtMostMinusOne, "3", "3"}},
      {"1 / x, x >= 0", "o3\nn1\nv0\n", Curvature::Unknown, {nonneg, "3", "3"}},
      {"-2 / (x + 1), x >= 0", "o3\nn-2\no0\nv0\nn1\n", Curvature::Concave, {nonneg, "3", "3"}},
      {"x / y", "o3\nv0\nv1\n", Curvature::Unknown},
      {"x / y, x >= 0, y >= 1", "o3\nv0\nv1\n", Curvature::Unknown, {nonneg, one, "3"}},
      {"x^2 / y, x >= 0, y >= 1", "o3\n" + xx + y, Curvature::Convex, {nonneg, one, "3"}},
      {"x^2 / y, x >= 0, y >= 0", "o3\n" + xx + y, Curvature::Unknown, {nonneg, nonneg, "3"}},
      {"sqrt(x * y), x, y >= 0", "o39\n" + xy, Curvature::Concave, {nonneg, nonneg, "3"}},
      {"(x * y)^0.6, x, y >= 0", "o5\n" + xy + "n0.6\n", Curvature::Unknown, {nonneg, nonneg, "3"}},
      {"log(x)", "o43\nv0\n", Curvature::Concave},
      {"-log(x)", "o16\no43\nv0\n", Curvature::Convex},
      {"log(x^2 + 1)", "o43\no0\n" + xx + "n1\n", Curvature::Unknown},
      {"log(1 - x^2)", "o43\no1\nn1\n" + xx, Curvature::Concave},
      {"sqrt(x)", "o39\nv0\n", Curvature::Concave},
      {"sqrt(x^2 + y^2)", "o39\no0\n" + xx + yy, Curvature::Convex},
      {"sqrt(x^2 + 2xy + y^2 + 1)", "o39\no54\n4\n" + xx + "o2\nn2\n" + xy + yy + "n1\n",
       Curvature::Convex},
      {"(x^2 - 2x + 2)^0.5", "o5\no54\n3\n" + xx + "o2\nn-2\nv0\nn2\nn0.5\n", Curvature::Convex},
      {"sqrt(x^2 + y^2 - 1)", "o39\no54\n3\n" + xx + yy + "n-1\n", Curvature::Unknown},
      {"sqrt(x^2 + 3x + 2)", "o39\no54\n3\n" + xx + "o2\nn3\nv0\nn2\n", Curvature::Unknown},
      {"sqrt(x^2 - y^2)", "o39\no1\n" + xx + yy, Curvature::Unknown},
      {"-sqrt(x + y)", "o16\no39\no0\nv0\nv1\n", Curvature::Convex},
      {"exp(x)", "o44\nv0\n", Curvature::Convex},
      {"exp(x^2 + y^2)", "o44\no0\n" + xx + yy, Curvature::Convex},
      {"exp(-x^2)", "o44\no16\n" + xx, Curvature::Unknown},
      {"exp(log(x))", "o44\no43\nv0\n", Curvature::Unknown},
      {"-exp(x) + 2", "o0\no16\no44\nv0\nn2\n", Curvature::Concave},
      {"2^x", "o5\nn2\nv0\n", Curvature::Convex},
      {"0.5^(x^2)", "o5\nn0.5\n" + xx, Curvature::Unknown},
      {"0.5^(-x^2)", "o5\nn0.5\no16\n" + xx, Curvature::Convex},
      {"abs(x - y)", "o15\no1\nv0\nv1\n", Curvature::Convex},
      {"abs(x^2 - 1)", "o15\no1\n" + xx + "n1\n", Curvature::Unknown},
      {"abs(x^2 + 1)", "o15\no0\n" + xx + "n1\n", Curvature::Convex},
      {"(x - y)^2", "o5\no1\nv0\nv1\nn2\n", Curvature::Convex},
      {"(x - 1)^2 * -3", "o2\no5\no1\nv0\nn1\nn2\nn-3\n", Curvature::Concave},
      {"5 - x^2", "o1\nn5\n" + xx, Curvature::Concave},
      {"x^2 - y^2", "o1\n" + xx + yy, Curvature::Unknown},
      {"x^2 + 4xy + y^2", "o54\n3\n" + xx + "o2\nn4\n" + xy + yy, Curvature::Unknown},
      {"x^2 + 2xy + y^2", "o54\n3\n" + xx + "o2\nn2\n" + xy + yy, Curvature::Convex},
      {"-x^2 - 2xy - y^2", "o16\no54\n3\n" + xx + "o2\nn2\n" + xy + yy, Curvature::Concave},
      {"x^2 + xy + y^2 nested", "o0\no0\n" + xx + xy + yy, Curvature::Convex},
      {"x^2 + 2.0001xy + y^2", "o54\n3\n" + xx + "o2\nn2.0001\n" + xy + yy, Curvature::Unknown},
      {"x^2 + 2xy + y^2 + exp(x)", "o54\n4\n" + xx + "o2\nn2\n" + xy + yy + "o44\nv0\n",
       Curvature::Convex},
      {"x^2 + 4xy + y^2 + exp(x)", "o54\n4\n" + xx + "o2\nn4\n" + xy + yy + "o44\nv0\n",
       Curvature::Unknown},
      {"exp(x^2 + 2xy + y^2)", "o44\no54\n3\n" + xx + "o2\nn2\n" + xy + yy, Curvature::Convex},
      {"(x + y) * (x + y)", "o2\no0\nv0\nv1\no0\nv0\nv1\n", Curvature::Convex},
      {"(x + y) * (x - y)", "o2\no0\nv0\nv1\no1\nv0\nv1\n", Curvature::Unknown},
      {"max(x^2, y)", "o12\n2\n" + xx + y, Curvature::Convex},
      {"max(log(x), y)", "o12\n2\no43\nv0\n" + y, Curvature::Unknown},
      {"min(log(x), y)", "o11\n2\no43\nv0\n" + y, Curvature::Concave},
      {"tanh(x)", "o37\nv0\n", Curvature::Unknown},
      {"tanh(x), x >= 0", "o37\nv0\n", Curvature::Concave, {nonneg, "3", "3"}},
      {"if x > 0 then x else 0", "o35\no29\nv0\nn0\nv0\nn0\n", Curvature::Unknown},
      {"floor(x)", "o13\nv0\n", Curvature::Unknown},
      {"convex piecewise-linear", "o64\n2\nn-1\nn0\nn2\nv0\n", Curvature::Convex},
      {"concave piecewise-linear", "o64\n2\nn1\nn0\nn-2\nv0\n", Curvature::Concave},
      {"exp(d), d = x^2 + y^2", "o44\nv3\n", Curvature::Convex, {"3", "3", "3"}, "o0\n" + xx + yy},
      {"exp(d), d = x * y", "o44\nv3\n", Curvature::Unknown, {"3", "3", "3"}, xy},
      {"d + y^2, d = x^2 + 2xy", "o0\nv3\n" + yy, Curvature::Convex, {"3", "3", "3"},
       "o0\n" + xx + "o2\nn2\n" + xy},
      {"log(d), d = sqrt(x)", "o43\nv3\n", Curvature::Concave, {"3", "3", "3"}, "o39\nv0\n"},
  };
}

// Each body becomes the only constraint, with range line "1 10". Curvatures are compared through
// curvature_name so that a failure prints readable names.
TEST(Convexity, CurvatureOfEachExpression) {
  for (const ExpressionCase& c : expression_cases()) {
    ModelText m;
    m.bounds = c.bounds;
    m.defined = c.defined;
    m.constraints = {{c.body, "1 10"}};
    std::string error;
    std::optional<Compiled> compiled = compile_text(m, &error);
    ASSERT_TRUE(compiled) << c.what << ": " << error;
    Curvature got = curvature_of(compiled->tape, compiled->tape.constraints[0], compiled->x_lower,
                                 compiled->x_upper);
    EXPECT_STREQ(curvature_name(got), curvature_name(c.want)) << c.what;
  }
}

// The linear part counts too: a constant body with a linear part is affine.
TEST(Convexity, LinearPartMakesAConstantBodyAffine) {
  ModelText m;
  m.constraints = {{"n5\n", "1 10"}};
  // Row 0 gets one linear entry, on x0; the header's nonzero count of 1 matches it.
  m.jacobian = "J0 1\n0 2\n";
  m.nonzeros = 1;
  std::string error;
  std::optional<Compiled> compiled = compile_text(m, &error);
  ASSERT_TRUE(compiled) << error;
  EXPECT_EQ(curvature_of(compiled->tape, compiled->tape.constraints[0], compiled->x_lower,
                         compiled->x_upper),
            Curvature::Affine);
}

// --- Models ----------------------------------------------------------------

struct ModelCase {
  std::string what;
  ModelText model;
  bool convex;
  // Compared as a prefix, so a reason may add detail after it.
  std::string reason_starts;  // where not convex
};

// Rows are tested by direction. A row bounded above needs a convex body, one bounded below a
// concave body, and an equality an affine body; "3" rows are skipped, so sin(x) there does not
// matter. A maximised objective needs concave curvature.
std::vector<ModelCase> model_cases() {
  const std::string xx = "o5\nv0\nn2\n", yy = "o5\nv1\nn2\n";
  const std::string sum_of_squares = "o0\n" + xx + yy;
  const std::string log_x = "o43\nv0\n";
  auto model = [](std::vector<std::pair<std::string, std::string>> rows,
                  std::optional<std::string> objective, bool maximize = false) {
    ModelText m;
    m.constraints = std::move(rows);
    m.objective = std::move(objective);
    m.maximize = maximize;
    return m;
  };
  return {
      {"min x^2 + y^2 s.t. x^2 + y^2 <= 1, log(x) >= 0",
       model({{sum_of_squares, "1 1"}, {log_x, "2 0"}}, sum_of_squares), true, ""},
      {"no objective, convex rows", model({{sum_of_squares, "1 4"}}, std::nullopt), true, ""},
      {"log(x) <= 1", model({{sum_of_squares, "1 4"}, {log_x, "1 1"}}, "v0\n"), false,
       "constraint 1 (bounded above): concave, not convex"},
      {"x^2 + y^2 >= 1", model({{sum_of_squares, "2 1"}}, "v0\n"), false,
       "constraint 0 (bounded below): convex, not concave"},
      {"x^2 + y^2 = 1", model({{sum_of_squares, "4 1"}}, "v0\n"), false,
       "constraint 0 (bounded on both sides): convex, not affine"},
      {"0 <= x^2 + y^2 <= 1", model({{sum_of_squares, "0 0 1"}}, "v0\n"), false,
       "constraint 0 (bounded on both sides)"},
      {"x * y <= 1", model({{"o2\nv0\nv1\n", "1 1"}}, "v0\n"), false,
       "constraint 0 (bounded above): not proven convex: x0 * x1"},
      {"sin(x) unbounded row", model({{"o41\nv0\n", "3"}, {sum_of_squares, "1 1"}}, "v0\n"), true, ""},
      {"(x + 1)^2 - x^2 = 3", model({{"o1\no5\no0\nv0\nn1\nn2\n" + xx, "4 3"}}, "v1\n"), true, ""},
      {"max x^2 + y^2", model({{"v0\n", "1 1"}}, sum_of_squares, true), false,
       "objective (maximised): convex, not concave"},
      {"max log(x)", model({{sum_of_squares, "1 1"}}, log_x, true), true, ""},
      {"min log(x)", model({}, log_x), false, "objective (minimised): concave, not convex"},
      {"min sin(x)", model({}, "o41\nv0\n"), false, "objective (minimised): not proven convex: sin"},
      {"min x^2 - y^2", model({}, "o1\n" + xx + yy), false,
       "objective (minimised): not proven convex: an indefinite quadratic form"},
  };
}

TEST(Convexity, VerdictOnEachModel) {
  for (const ModelCase& c : model_cases()) {
    std::string error;
    std::optional<Compiled> m = compile_text(c.model, &error);
    ASSERT_TRUE(m) << c.what << ": " << error;
    ConvexityVerdict v = prove_convex(m->tape, m->x_lower, m->x_upper, m->g_lower, m->g_upper);
    EXPECT_EQ(v.convex, c.convex) << c.what << ": " << v.reason;
    if (!c.convex) {
      // rfind with position 0 only matches at the start, so this is a starts-with test.
      EXPECT_EQ(v.reason.rfind(c.reason_starts, 0), 0u) << c.what << ": " << v.reason;
    }
  }
}

// --- Random expressions against the midpoint inequality ------------------

// Random expression trees over two variables, written in postfix.
struct ExpressionMaker {
  // A reference to the test's generator, so one seed fixes both the expression shapes and the
  // sample points.
  std::mt19937& random;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  // Nodes are built positionally. leaf shows that the third field is a variable's index (0 or 1),
  // and the fourth a number's value.
  static Node number(double v) { return Node{OpNumber, 0, 0, v}; }
  static Node op(int code, int count = 0) { return Node{code, count, 0, 0}; }

  void leaf(Expression& e) {
    const double constants[] = {-2, -1, 0.5, 1, 3};
    if (pick(3) == 0) {
      e.push_back(number(constants[pick(5)]));
    } else {
      e.push_back(Node{OpVariable, 0, pick(2), 0});
    }
  }

  // Operands are pushed before their operator, giving postfix order. A branch stops early with
  // probability 1/5. Of the nine picks, two give a unary operator, one a constant exponent, one a
  // constant base (2 or 0.5) raised to a subtree, and five a binary operator, with OpPlus listed
  // twice.
  void make(Expression& e, int depth) {
    if (depth == 0 || pick(5) == 0) return leaf(e);
    const int unary[] = {OpNeg, OpExp, OpLog, OpSqrt, OpSquare, OpAbs, OpTanh, OpSin};
    const double exponents[] = {2, 3, 4, 0.5, 1.5, -1, -0.5, -2};
    switch (pick(9)) {
      case 0: case 1:
        make(e, depth - 1);
        e.push_back(op(unary[pick(8)]));
        return;
      case 2:
        make(e, depth - 1);
        e.push_back(number(exponents[pick(8)]));
        e.push_back(op(OpPow));
        return;
      case 3:
        e.push_back(number(pick(2) == 0 ? 2 : 0.5));
        make(e, depth - 1);
        e.push_back(op(OpPow));
        return;
      default: {
        const int binary[] = {OpPlus, OpMinus, OpMult, OpDiv, OpPlus};
        int code = binary[pick(5)];
        make(e, depth - 1);
        make(e, depth - 1);
        e.push_back(op(code));
        return;
      }
    }
  }
};

// The objective's value at x, or nothing outside its domain.
std::optional<double> value_at(const Tape& tape, Workspace& w, const std::vector<double>& x) {
  // The workspace is reused across calls, and each call overwrites it with the values at x.
  evaluate_at(tape, x.data(), w);
  double f;
  // An infinite or NaN value is treated like a point outside the domain, so it is skipped rather
  // than compared.
  if (!objective_value(tape, w, &f) || !std::isfinite(f)) return std::nullopt;
  return f;
}

// Every expression given a curvature keeps the midpoint inequality of it
// (within rounding) at random pairs of points of its box where it is
// defined: a false "convex" would show here.
TEST(Convexity, RandomExpressionsKeepTheirCurvatureAtRandomPoints) {
  // A fixed seed makes each failure reproducible by its expression number k.
  std::mt19937 random(20261217);
  ExpressionMaker maker{random};
  const std::pair<double, double> boxes[] = {{0, 1}, {1, 3}, {-2, 2}, {-3, -1}, {0, 10}, {0.5, 4}};
  int proven = 0, checked = 0;
  for (int k = 0; k < 4000; ++k) {
    Model model;
    model.header.n_var = 2;
    model.header.n_obj = 1;
    Objective o;
    maker.make(o.body, 4);
    model.objectives = {o};
    std::vector<double> lower, upper;
    for (int j = 0; j < 2; ++j) {
      auto [lo, hi] = boxes[maker.pick(6)];
      lower.push_back(lo);
      upper.push_back(hi);
    }
    std::string error;
    std::optional<Tape> tape = compile_tape(model, 0, &error);
    ASSERT_TRUE(tape) << error;
    Curvature c = curvature_of(*tape, tape->objective, lower, upper);
    // Unknown claims nothing to check, and Constant is skipped too.
    if (c == Curvature::Unknown || c == Curvature::Constant) continue;
    ++proven;
    Workspace w = make_workspace(*tape);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> x(2), y(2), mid(2);
      for (int j = 0; j < 2; ++j) {
        // Now and then on the box's edge, where a domain ends.
        auto point = [&] {
          // Picks 0 and 1 put the coordinate exactly on the lower or upper end, so one third of
          // the coordinates land on an edge of the box.
          int edge = maker.pick(6);
          double t = edge == 0 ? 0 : (edge == 1 ? 1 : unit(random));
          return lower[j] + t * (upper[j] - lower[j]);
        };
        x[j] = point();
        y[j] = point();
        mid[j] = 0.5 * (x[j] + y[j]);
      }
      std::optional<double> fx = value_at(*tape, w, x), fy = value_at(*tape, w, y),
                            fm = value_at(*tape, w, mid);
      // A pair is compared only when the function is defined at both points and at their midpoint.
      if (!fx || !fy || !fm) continue;
      ++checked;
      double chord = 0.5 * (*fx + *fy);
      // The slack grows with the size of the values; at fx = fy = fm = 1 it is 4e-9.
      double tolerance = 1e-9 * (1 + std::fabs(*fx) + std::fabs(*fy) + std::fabs(*fm));
      std::ostringstream where;
      where << curvature_name(c) << " expression " << k << " at (" << x[0] << ", " << x[1]
            << ") and (" << y[0] << ", " << y[1] << "), box [" << lower[0] << ", " << upper[0]
            << "] x [" << lower[1] << ", " << upper[1] << "]: f " << *fx << ", " << *fy
            << ", midpoint " << *fm;
      // Affine expressions face both inequalities, so in effect the midpoint value must equal the
      // chord within tolerance.
      if (c == Curvature::Convex || c == Curvature::Affine) {
        ASSERT_LE(*fm, chord + tolerance) << where.str();
      }
      if (c == Curvature::Concave || c == Curvature::Affine) {
        ASSERT_GE(*fm, chord - tolerance) << where.str();
      }
    }
  }
  // The sample is one that proves many of its expressions.
  EXPECT_GT(proven, 1000);
  // Both floors keep the test meaningful: if most expressions went Unknown or most points left the
  // domain, the checks would pass on almost nothing.
  EXPECT_GT(checked, 15000);
}

// --- MINLPLib --------------------------------------------------------------

// optima.tsv's convexity label (its fourth column) by model name.
std::vector<std::pair<std::string, std::string>> convexity_labels() {
  std::ifstream in(MinlpLib + "/optima.tsv");
  std::vector<std::pair<std::string, std::string>> labels;
  std::string line;
  // The header line is read and discarded before the loop.
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, sense, optimum, convex;
    // Rows with fewer than four tab-separated fields are skipped. The fourth field is read up to
    // the next tab or to the end of the line.
    if (std::getline(fields, name, '\t') && std::getline(fields, sense, '\t') &&
        std::getline(fields, optimum, '\t') && std::getline(fields, convex, '\t')) {
      labels.push_back({name, convex});
    }
  }
  return labels;
}

// The verdict on MINLPLib's model `name`.
ConvexityVerdict verdict_on(const std::string& name) {
  std::string error;
  std::optional<Model> model = read_nl_file(MinlpLib + "/" + name + ".nl", &error);
  EXPECT_TRUE(model) << name << ": " << error;
  // A model that fails to read or compile records a nonfatal failure and returns a default
  // verdict.
  if (!model) return {};
  std::optional<Compiled> m = compile(*model, &error);
  EXPECT_TRUE(m) << name << ": " << error;
  if (!m) return {};
  return prove_convex(m->tape, m->x_lower, m->x_upper, m->g_lower, m->g_upper);
}

// Never convex where MINLPLib says a model is not.
TEST(Convexity, MinlpLibModelsLabelledNonconvexAreNeverProvenConvex) {
  int nonconvex = 0;
  for (const auto& [name, label] : convexity_labels()) {
    if (label != "no") continue;
    ++nonconvex;
    EXPECT_FALSE(verdict_on(name).convex) << name << " is labelled nonconvex";
  }
  // If optima.tsv is missing or empty the loop never runs, so this floor turns that into a failure
  // instead of a silent pass.
  EXPECT_GE(nonconvex, 10) << MinlpLib;
}

// And these models, labelled convex, are within what the rules prove.
TEST(Convexity, MinlpLibModelsLabelledConvexAreProvenConvex) {
  int convex = 0;
  for (const auto& [name, label] : convexity_labels()) {
    if (label != "yes") continue;
    ++convex;
    ConvexityVerdict v = verdict_on(name);
    EXPECT_TRUE(v.convex) << name << ": " << v.reason;
  }
  // The same floor applies to the models labelled convex.
  EXPECT_GE(convex, 10) << MinlpLib;
}

}  // namespace
}  // namespace solver
