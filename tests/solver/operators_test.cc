#include "solver/tape/operators.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "solver/nl/nl_model.h"

namespace solver {
namespace {

// Each operator at one point with its value and first partials in closed
// form, worked out by hand.
struct OperatorCase {
  int op;
  double a, b;
  double value, da, db;
};

const double E = std::exp(1.0);

const OperatorCase Cases[] = {
    {OpPlus, 2, 3, 5, 1, 1},
    {OpMinus, 2, 3, -1, 1, -1},
    {OpMult, 2, 3, 6, 3, 2},
    {OpDiv, 3, 2, 1.5, 0.5, -0.75},
    {OpRem, 7, 3, 1, 1, -2},
    {OpPow, 2, 3, 8, 12, 8 * std::log(2.0)},
    {OpPowConstExp, 2, 3, 8, 12, 0},
    {OpPowConstBase, 2, 3, 8, 0, 8 * std::log(2.0)},
    {OpSquare, -3, 0, 9, -6, 0},
    {OpIntegerPower, 2, 5, 32, 80, 0},
    {OpPlusConstant, 2, 3, 5, 1, 0},
    {OpMinusConstant, 2, 3, -1, 1, 0},
    {OpConstantMinus, 2, 3, 1, -1, 0},
    {OpScale, 2, 3, 6, 3, 0},
    {OpSquaredDifferenceConstant, 2, 5, 9, -6, 0},
    {OpIntegerPower, -2, -3, -0.125, -0.1875, 0},
    {OpIntegerPower, 1.5, 0, 1, 0, 0},
    {OpSquaredDifference, 2, 5, 9, -6, 6},
    {OpLess, 5, 2, 3, 1, -1},
    {OpLess, 2, 5, 0, 0, 0},
    {OpAbs, -2, 0, 2, -1, 0},
    {OpNeg, 2, 0, -2, -1, 0},
    {OpFloor, 2.5, 0, 2, 0, 0},
    {OpCeil, 2.5, 0, 3, 0, 0},
    {OpRound, 2.567, 1, 2.6, 0, 0},
    {OpTrunc, 2.567, 1, 2.5, 0, 0},
    {OpPrecision, 1234.5, 2, 1200, 0, 0},
    {OpIntDiv, 7, 2, 3, 0, 0},
    {OpLt, 1, 2, 1, 0, 0},
    {OpGe, 1, 2, 0, 0, 0},
    {OpAnd, 1, 0, 0, 0, 0},
    {OpOr, 1, 0, 1, 0, 0},
    {OpNot, 0, 0, 1, 0, 0},
    {OpIff, 0, 0, 1, 0, 0},
    {OpSqrt, 4, 0, 2, 0.25, 0},
    {OpExp, 1, 0, E, E, 0},
    {OpLog, E, 0, 1, 1 / E, 0},
    {OpLog10, 100, 0, 2, 1 / (100 * std::log(10.0)), 0},
    {OpSin, 0, 0, 0, 1, 0},
    {OpCos, 0, 0, 1, 0, 0},
    {OpTan, 0, 0, 0, 1, 0},
    {OpSinh, 0, 0, 0, 1, 0},
    {OpCosh, 0, 0, 1, 0, 0},
    {OpTanh, 0, 0, 0, 1, 0},
    {OpAtan, 1, 0, M_PI / 4, 0.5, 0},
    {OpAsin, 0.5, 0, M_PI / 6, 1 / std::sqrt(0.75), 0},
    {OpAcos, 0.5, 0, M_PI / 3, -1 / std::sqrt(0.75), 0},
    {OpAsinh, 0, 0, 0, 1, 0},
    {OpAcosh, 2, 0, std::log(2 + std::sqrt(3.0)), 1 / std::sqrt(3.0), 0},
    {OpAtanh, 0.5, 0, 0.5 * std::log(3.0), 1 / 0.75, 0},
    {OpAtan2, 1, 1, M_PI / 4, 0.5, -0.5},
};

TEST(SolverOperators, ValuesAndFirstPartials) {
  for (const OperatorCase& c : Cases) {
    std::string where = "operator " + std::to_string(c.op);
    double y = apply_operator(c.op, c.a, c.b);
    EXPECT_NEAR(y, c.value, 1e-12) << where;
    Partials p = operator_partials(c.op, c.a, c.b, y);
    EXPECT_NEAR(p.da, c.da, 1e-12) << where;
    EXPECT_NEAR(p.db, c.db, 1e-12) << where;
  }
}

// The power's slope comes from its value, b y / a, except where that
// quotient is undefined or has lost digits: a base of zero, a value that
// overflowed or underflowed.
TEST(SolverOperators, PowerSlopeWhereTheQuotientFails) {
  const struct {
    double a, b, da;
  } cases[] = {{0, 3, 0}, {0, 1, 1}, {0, 0, 0}, {-2, 3, 12}, {1e200, 2, 2e200},
               {1e-200, 2, 2e-200}, {4, 0.5, 0.25}};
  for (const auto& c : cases) {
    double y = apply_operator(OpPowConstExp, c.a, c.b);
    FirstPartials p = operator_first_partials(OpPowConstExp, c.a, c.b, y);
    EXPECT_DOUBLE_EQ(p.da, c.da) << c.a << "^" << c.b;
    EXPECT_DOUBLE_EQ(operator_partials(OpPow, c.a, c.b, y).da, c.da) << c.a << "^" << c.b;
  }
  // x^0 and x^1 are flat and straight at 0 too.
  EXPECT_EQ(operator_partials(OpPowConstExp, 0, 1, 0).daa, 0);
  EXPECT_EQ(operator_partials(OpPowConstExp, 0, 0, 1).daa, 0);
}

// Small integer powers are multiplied out: a few units in the last place
// from pow at most, and the same at zero, at infinity and for negative
// bases.
TEST(SolverOperators, IntegerPowerStaysWithinUlpsOfPow) {
  for (int n = -16; n <= 16; ++n) {
    for (double a : {-3.7, -1.0, -0.3, 0.0, -0.0, 1e-5, 0.7, 1.0, 2.5, 1e10, 1e300, HUGE_VAL}) {
      double exact = std::pow(a, n), ours = apply_operator(OpIntegerPower, a, n);
      std::string where = std::to_string(a) + "^" + std::to_string(n);
      if (!std::isfinite(exact) || exact == 0) {
        EXPECT_EQ(ours, exact) << where;
        continue;
      }
      EXPECT_NEAR(ours, exact, 8 * std::numeric_limits<double>::epsilon() * std::fabs(exact))
          << where;
    }
  }
}

// The second partials against central differences of the first ones:
// with h = 1e-6 the difference quotient is within about h^2 of the truth,
// far inside the tolerance.
TEST(SolverOperators, SecondPartialsMatchDifferencesOfFirst) {
  const double h = 1e-6;
  for (const OperatorCase& c : Cases) {
    std::string where = std::to_string(c.op);
    auto partials_at = [&](double a, double b) {
      return operator_partials(c.op, a, b, apply_operator(c.op, a, b));
    };
    Partials p = partials_at(c.a, c.b);
    Partials a_up = partials_at(c.a + h, c.b), a_down = partials_at(c.a - h, c.b);
    Partials b_up = partials_at(c.a, c.b + h), b_down = partials_at(c.a, c.b - h);
    bool exponent_is_constant = c.op == OpPowConstExp || c.op == OpIntegerPower ||
                                (c.op >= OpPlusConstant && c.op <= OpSquaredDifferenceConstant);
    bool base_is_constant = c.op == OpPowConstBase;
    if (!base_is_constant) {
      EXPECT_NEAR(p.daa, (a_up.da - a_down.da) / (2 * h), 1e-5) << where;
    }
    if (!exponent_is_constant && !base_is_constant) {
      EXPECT_NEAR(p.dab, (b_up.da - b_down.da) / (2 * h), 1e-5) << where;
    }
    if (!exponent_is_constant) {
      EXPECT_NEAR(p.dbb, (b_up.db - b_down.db) / (2 * h), 1e-5) << where;
    }
  }
}

TEST(SolverOperators, UndefinedPointsAreNotFinite) {
  const struct {
    int op;
    double a, b;
  } undefined[] = {{OpLog, -1, 0}, {OpLog, 0, 0}, {OpDiv, 1, 0}, {OpSqrt, -1, 0},
                   {OpAsin, 2, 0}, {OpAcosh, 0, 0}, {OpRem, 1, 0}, {OpPow, -8, 1.0 / 3}};
  for (const auto& u : undefined) {
    EXPECT_FALSE(std::isfinite(apply_operator(u.op, u.a, u.b))) << "o" << u.op << " at " << u.a;
  }
}

}  // namespace
}  // namespace solver
