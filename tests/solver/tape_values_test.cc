#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/nl/nl_reader.h"
#include "solver/tape/evaluator.h"
#include "solver/tape/tape.h"
#include "tests/solver/tree_eval.h"

// The tape's values against a plain walk of the expression trees
// (tree_eval.h). The derivative tests compare the tape with itself, so a
// value computed wrongly with consistent derivatives passes them; here a
// second evaluation that shares none of the tape's compiled forms must
// agree with it to a few units of rounding.

namespace solver {
namespace {

// |tape - tree| <= Ulps * DBL_EPSILON * magnitude: rounding in any order
// stays well inside, while a swapped operand is off by the size of the
// values themselves.
constexpr double Ulps = 16;

Node num(double v) { return Node{OpNumber, 0, 0, v}; }
Node var(int j) { return Node{OpVariable, 0, j, 0}; }
Node op(int code, int count = 0) { return Node{code, count, 0, 0}; }
Node plterm(int pieces, int offset) { return Node{OpPlTerm, pieces, offset, 0}; }

struct TreeCase {
  const char* name;
  Expression expr;
  double want;
};

// x0 = 1.5, x1 = 0.25; defined variable d0 = v2 = x0 x1 + 2 x1 = 0.875.
// Two piecewise-linear terms: slopes -1 | 1 | 2 (offset 0) and
// 3 | -1 | -1 | 2 | 4 (offset 3).
Model small_model() {
  Model m;
  m.header.n_var = 2;
  m.plterm_data = {-1, 1, 2, 3, -1, -1, 2, 4};
  DefinedVariable d0;
  d0.body = {var(0), var(1), op(OpMult)};
  d0.linear = {{1, 2.0}};
  m.defined = {d0};
  return m;
}

TEST(TreeEvaluation, OperatorsComputeWhatTheFormatDefines) {
  const std::vector<TreeCase> cases = {
      {"3 - x0", {num(3), var(0), op(OpMinus)}, 1.5},
      {"x0 - 3", {var(0), num(3), op(OpMinus)}, -1.5},
      {"3 / x0", {num(3), var(0), op(OpDiv)}, 2},
      {"x1 / 2", {var(1), num(2), op(OpDiv)}, 0.125},
      {"2 ^ x0 (o5)", {num(2), var(0), op(OpPow)}, 2 * std::sqrt(2.0)},
      {"2 ^ x0 (o78)", {num(2), var(0), op(OpPowConstBase)}, 2 * std::sqrt(2.0)},
      {"x1 ^ 3 (o76)", {var(1), num(3), op(OpPowConstExp)}, 1.0 / 64},
      {"x0 ^ (x1 ^ 0.5)", {var(0), var(1), num(0.5), op(OpPow), op(OpPow)}, std::sqrt(1.5)},
      {"x0 ^ 2 (o77)", {var(0), op(OpSquare)}, 2.25},
      {"-x0", {var(0), op(OpNeg)}, -1.5},
      {"|x1 - x0|", {var(1), var(0), op(OpMinus), op(OpAbs)}, 1.25},
      {"x0 less 1", {var(0), num(1), op(OpLess)}, 0.5},
      {"1 less x0", {num(1), var(0), op(OpLess)}, 0},
      {"7 mod x0", {num(7), var(0), op(OpRem)}, 1},
      {"-7 mod x0", {num(-7), var(0), op(OpRem)}, -1},
      {"7 div x0", {num(7), var(0), op(OpIntDiv)}, 4},
      {"floor(-x0)", {var(0), op(OpNeg), op(OpFloor)}, -2},
      {"ceil(x1)", {var(1), op(OpCeil)}, 1},
      {"atan2(x1, x0)", {var(1), var(0), op(OpAtan2)}, std::atan(0.25 / 1.5)},
      {"log10(x1 * 400)", {var(1), num(400), op(OpMult), op(OpLog10)}, 2},
      {"exp(log(x0))", {var(0), op(OpLog), op(OpExp)}, 1.5},
      {"sqrt(x1)", {var(1), op(OpSqrt)}, 0.5},
      {"cos(x0 - x0)", {var(0), var(0), op(OpMinus), op(OpCos)}, 1},
      {"sum(x0, 3, x1)", {var(0), num(3), var(1), op(OpSum, 3)}, 4.75},
      {"min(x0, x1, 3)", {var(0), var(1), num(3), op(OpMin, 3)}, 0.25},
      {"max(x0, x1, 3)", {var(0), var(1), num(3), op(OpMax, 3)}, 3},
      {"if x0 > 1 then x1 else 5", {var(0), num(1), op(OpGt), var(1), num(5), op(OpIf)}, 0.25},
      {"if x0 < 1 then x1 else 5", {var(0), num(1), op(OpLt), var(1), num(5), op(OpIf)}, 5},
      {"x0 >= 1.5 and x1 != 0", {var(0), num(1.5), op(OpGe), var(1), num(0), op(OpNe), op(OpAnd)},
       1},
      {"not (x0 == x1) or 0", {var(0), var(1), op(OpEq), op(OpNot), num(0), op(OpOr)}, 1},
      {"count(x0 > 1, x1 > 1, x1 <= 1)",
       {var(0), num(1), op(OpGt), var(1), num(1), op(OpGt), var(1), num(1), op(OpLe),
        op(OpCount, 3)},
       2},
      {"atleast 2 (count of 2)", {num(2), num(1), num(1), op(OpCount, 2), op(OpAtLeast)}, 1},
      {"atleast 3 (count of 2)", {num(3), num(1), num(1), op(OpCount, 2), op(OpAtLeast)}, 0},
      {"atmost 1 (count of 2)", {num(1), num(1), num(1), op(OpCount, 2), op(OpAtMost)}, 0},
      {"exactly 2 (count of 2)", {num(2), num(1), num(1), op(OpCount, 2), op(OpExactly)}, 1},
      {"not exactly 2 (count of 2)",
       {num(2), num(1), num(1), op(OpCount, 2), op(OpNotExactly)}, 0},
      {"numberof x0 in (x0, x1, 1.5)", {var(0), var(0), var(1), num(1.5), op(OpNumberOf, 4)}, 2},
      {"forall(x0, 0)", {var(0), num(0), op(OpAndList, 2)}, 0},
      {"exists(x0, 0)", {var(0), num(0), op(OpOrList, 2)}, 1},
      {"round(2.71828, 2)", {num(2.71828), num(2), op(OpRound)}, 2.72},
      {"trunc(2.71828, 2)", {num(2.71828), num(2), op(OpTrunc)}, 2.71},
      {"precision(2.71828, 3)", {num(2.71828), num(3), op(OpPrecision)}, 2.72},
      {"precision(-1234.5, 2)", {num(-1234.5), num(2), op(OpPrecision)}, -1200},
      {"plterm -1|1|2 at x0", {var(0), plterm(2, 0)}, -1 + 2 * 0.5},
      {"plterm -1|1|2 at -x0", {var(0), op(OpNeg), plterm(2, 0)}, 1.5},
      {"plterm 3|-1|-1|2|4 at -2", {num(-2), plterm(3, 3)}, -(3 * 1 + -1 * 1)},
      {"plterm 3|-1|-1|2|4 at 3", {num(3), plterm(3, 3)}, -1 * 2 + 4 * 1},
      {"d0 - 1", {var(2), num(1), op(OpMinus)}, -0.125},
      {"d0 / x1", {var(2), var(1), op(OpDiv)}, 3.5},
  };
  Model m = small_model();
  const std::vector<double> x = {1.5, 0.25};
  std::vector<TreeValue> defined = tree_defined_values(m, x);
  for (const TreeCase& c : cases) {
    TreeValue v = tree_expression_value(m, c.expr, x, defined);
    EXPECT_NEAR(v.value, c.want, 4e-16 * std::max(1.0, std::fabs(c.want))) << c.name;
    EXPECT_GE(v.magnitude, std::fabs(v.value)) << c.name;
  }
}

// The magnitude keeps what a difference cancels, and a malformed
// expression gives no value.
TEST(TreeEvaluation, MagnitudeKeepsCancelledSizeAndMalformedTreesGiveNaN) {
  Model m = small_model();
  const std::vector<double> x = {1.5, 0.25};
  std::vector<TreeValue> defined = tree_defined_values(m, x);
  TreeValue cancelled =
      tree_expression_value(m, {num(1e8), var(0), op(OpPlus), num(1e8), op(OpMinus)}, x, defined);
  EXPECT_NEAR(cancelled.value, 1.5, 1e-7);
  EXPECT_GE(cancelled.magnitude, 2e8);
  const std::vector<std::pair<const char*, Expression>> malformed = {
      {"operator without operands", {op(OpPlus)}},
      {"operand left over", {var(0), var(1)}},
      {"variable out of range", {var(3)}},
      {"plterm beyond its data", {var(0), plterm(3, 6)}},
  };
  for (const auto& [name, expr] : malformed) {
    EXPECT_TRUE(std::isnan(tree_expression_value(m, expr, x, defined).value)) << name;
  }
}

// The hand-written model of constant forms, at its start point (1, 1),
// where each function's value is worked out in tests/data/tape/README.md:
// both evaluations give it.
TEST(TreeEvaluation, ConstantFormsModelGivesItsWorkedValues) {
  std::string error;
  std::optional<Model> model =
      read_nl_file(std::string(SOLVE_TEST_DATA) + "/tape/constant_forms.nl", &error);
  ASSERT_TRUE(model) << error;
  const std::vector<double> x = {1, 1};
  // d = 2.5; constraints 0 to 6, then the objective.
  const std::vector<double> want = {4.5, 2, 2, 1.5, 0, 1.5, 2.5, 0.5 + 1 + 1 + 1};
  ASSERT_EQ(model->constraints.size() + 1, want.size());
  std::optional<Tape> tape = compile_tape(*model, 0, &error);
  ASSERT_TRUE(tape) << error;
  Workspace w = make_workspace(*tape);
  evaluate_at(*tape, x.data(), w);
  std::vector<double> from_tape(want.size());
  ASSERT_TRUE(constraint_values(*tape, w, from_tape.data()));
  ASSERT_TRUE(objective_value(*tape, w, &from_tape.back()));
  std::vector<TreeValue> defined = tree_defined_values(*model, x);
  for (std::size_t i = 0; i < want.size(); ++i) {
    int row = static_cast<int>(i);
    TreeValue tree = i + 1 < want.size() ? tree_constraint_value(*model, row, x, defined)
                                         : tree_objective_value(*model, 0, x, defined);
    EXPECT_NEAR(tree.value, want[i], 1e-15) << "function " << i;
    EXPECT_NEAR(from_tape[i], want[i], 1e-15) << "function " << i;
  }
}

// Every .nl file of the test data and the examples, by path.
std::vector<std::string> model_files() {
  std::vector<std::string> files;
  for (const char* root : {SOLVE_TEST_DATA, SOLVE_EXAMPLES}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().extension() == ".nl") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A bound of 1e20 or more means none, as AMPL writes it.
bool bounded(double b) { return std::fabs(b) < 1e20; }

// The box the points are drawn from: the variable's bounds, cut to the
// start point (clamped into them) plus or minus 1 + its size.
struct Box {
  double low, high;
};

std::vector<Box> sampling_box(const Model& model) {
  std::vector<double> start(model.header.n_var, 0.0);
  for (const auto& [j, v] : model.primal_start) {
    if (j >= 0 && j < model.header.n_var) start[j] = v;
  }
  std::vector<Box> box;
  for (int j = 0; j < model.header.n_var; ++j) {
    const Range& r = model.variable_bounds[j];
    double low = bounded(r.lower) ? r.lower : -HUGE_VAL;
    double high = bounded(r.upper) ? r.upper : HUGE_VAL;
    if (low > high) std::swap(low, high);
    double centre = std::clamp(start[j], low, high);
    double half = 1 + std::fabs(centre);
    box.push_back({std::max(low, centre - half), std::min(high, centre + half)});
  }
  return box;
}

// Point 0 is the centre of the box; the others are uniform in it.
std::vector<double> point_in(const std::vector<Box>& box, int point, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> x;
  for (const Box& b : box) {
    double t = point == 0 ? 0.5 : unit(random);
    x.push_back(b.low + (b.high - b.low) * t);
  }
  return x;
}

struct Tally {
  int functions = 0;  // (function, point) pairs
  int compared = 0;   // of them, finite in both evaluations
  int mismatches = 0;
  std::ostringstream first;  // the first few mismatches
};

void compare(const char* what, int index, int point, double tape, TreeValue tree, Tally& t) {
  ++t.functions;
  if (!std::isfinite(tape) || !std::isfinite(tree.value) || !std::isfinite(tree.magnitude)) return;
  ++t.compared;
  double allowed = Ulps * std::numeric_limits<double>::epsilon() * tree.magnitude;
  if (std::fabs(tape - tree.value) <= allowed) return;
  if (++t.mismatches <= 5) {
    t.first.precision(17);
    t.first << "\n  " << what << " " << index << " at point " << point << ": tape " << tape
            << ", tree " << tree.value << " (magnitude " << tree.magnitude << ")";
  }
}

constexpr int Points = 8;

// The tape compiled for objective k (-1: none) against the tree at Points
// points; the constraints with the first objective only.
void check_tape(const Model& model, int k, Tally& tally) {
  std::string error;
  std::optional<Tape> tape = compile_tape(model, k, &error);
  ASSERT_TRUE(tape) << error;
  Workspace w = make_workspace(*tape);
  std::vector<Box> box = sampling_box(model);
  std::mt19937 random(17 + k);
  std::vector<double> g(model.constraints.size());
  for (int point = 0; point < Points; ++point) {
    std::vector<double> x = point_in(box, point, random);
    std::vector<TreeValue> defined = tree_defined_values(model, x);
    move_to(*tape, x.data(), w);
    if (k >= 0) {
      double f = 0;
      objective_value(*tape, w, &f);
      compare("objective", k, point, f, tree_objective_value(model, k, x, defined), tally);
    }
    if (k > 0) continue;
    constraint_values(*tape, w, g.data());
    for (std::size_t i = 0; i < g.size(); ++i) {
      int row = static_cast<int>(i);
      compare("constraint", row, point, g[i], tree_constraint_value(model, row, x, defined), tally);
    }
  }
}

class TapeValues : public ::testing::TestWithParam<std::string> {};

TEST_P(TapeValues, MatchTheTreeEvaluationAtPointsInTheBounds) {
  std::string error;
  std::optional<Model> model = read_nl_file(GetParam(), &error);
  ASSERT_TRUE(model) << error;
  Tally tally;
  int objectives = static_cast<int>(model->objectives.size());
  if (objectives == 0) check_tape(*model, -1, tally);
  for (int k = 0; k < objectives; ++k) check_tape(*model, k, tally);
  EXPECT_EQ(tally.mismatches, 0) << tally.first.str();
  // Most points lie in the functions' domains, or the check proves little.
  EXPECT_GE(4 * tally.compared, 3 * tally.functions)
      << tally.compared << " of " << tally.functions << " values finite";
}

// A test name from the file's path below the data folder: letters, digits
// and underscores.
std::string name_of(const ::testing::TestParamInfo<std::string>& info) {
  std::filesystem::path path(info.param);
  std::string name = path.parent_path().filename().string() + "_" + path.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Models, TapeValues, ::testing::ValuesIn(model_files()), name_of);

}  // namespace
}  // namespace solver
