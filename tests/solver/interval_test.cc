// Interval arithmetic with outward rounding: each result holds the exact
// result of its operands' points, checked in 113-bit arithmetic, and stays
// within an ulp or two of it.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/tape/interval.h"

namespace solver {
namespace {

__extension__ typedef __float128 Quad;  // holds sums and products of doubles exactly

constexpr double Inf = std::numeric_limits<double>::infinity();

// Both bounds are widened to Quad before comparing, so the exact value is never rounded onto a
// bound.
bool holds(Interval r, Quad exact) { return Quad(r.lo) <= exact && exact <= Quad(r.hi); }

// At most two steps wide around a finite result.
bool tight(Interval r) {
  // With lo = 1 and ulp e, hi = 1 + 2e passes and hi = 1 + 3e fails.
  return std::nextafter(std::nextafter(r.lo, Inf), Inf) >= r.hi;
}

// The seed is fixed so a failure repeats. Operands span magnitudes from about 2^-30 to 2^30.
// Scaling and squaring are only checked for holding the result, not for being tight.
TEST(Interval, PointOperationsHoldTheExactResult) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int k = 0; k < 20000; ++k) {
    double a = std::ldexp(mantissa(random), exponent(random));
    double b = std::ldexp(mantissa(random), exponent(random));
    Interval x{a, a}, y{b, b};
    std::string at = std::to_string(a) + ", " + std::to_string(b);
    Interval s = interval_sum(x, y), p = interval_product(x, y), q = interval_quotient(x, y);
    ASSERT_TRUE(holds(s, Quad(a) + Quad(b)) && tight(s)) << "sum of " << at;
    ASSERT_TRUE(holds(p, Quad(a) * Quad(b)) && tight(p)) << "product of " << at;
    ASSERT_TRUE(holds(q, Quad(a) / Quad(b)) && tight(q)) << "quotient of " << at;
    ASSERT_TRUE(holds(interval_scaled(x, b), Quad(a) * Quad(b))) << "scaled " << at;
    ASSERT_TRUE(holds(interval_square(x), Quad(a) * Quad(a))) << "square of " << at;
  }
}

// Bounds are compared with EXPECT_EQ, so a needless outward step on an exactly representable bound
// fails; a zero times an infinite bound must give 0, and a divisor straddling zero the whole line.
TEST(Interval, ExactResultsAreNotWidened) {
  struct Case {
    std::string what;
    Interval got, want;
  };
  const std::vector<Case> cases = {
      {"0.5 + 0.25", interval_sum({0.5, 0.5}, {0.25, 0.25}), {0.75, 0.75}},
      {"[0, 10] * 2", interval_scaled({0, 10}, 2), {0, 20}},
      {"[0, 10] * -2", interval_scaled({0, 10}, -2), {-20, 0}},
      {"[-1, 3] * [2, 5]", interval_product({-1, 3}, {2, 5}), {-5, 15}},
      {"[0, 5] * [1, inf]", interval_product({0, 5}, {1, Inf}), {0, Inf}},
      {"[1, 2] / [4, inf]", interval_quotient({1, 2}, {4, Inf}), {0, 0.5}},
      {"[1, 2] / [-1, 1]", interval_quotient({1, 2}, {-1, 1}), {-Inf, Inf}},
      {"[-3, 2] squared", interval_square({-3, 2}), {0, 9}},
      {"[-inf, 1] + [2, inf]", interval_sum({-Inf, 1}, {2, Inf}), {-Inf, Inf}},
      {"hull", interval_hull({0, 1}, {-2, 0.5}), {-2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.lo, c.want.lo) << c.what;
    EXPECT_EQ(c.got.hi, c.want.hi) << c.what;
  }
}

// Rounding down an overflowing sum or product gives the largest finite double; only the side
// rounded outward becomes infinite.
TEST(Interval, OverflowStaysFiniteOnTheFiniteSide) {
  const double big = std::numeric_limits<double>::max();
  Interval s = interval_sum({big, big}, {big, big});
  EXPECT_EQ(s.lo, big);
  EXPECT_EQ(s.hi, Inf);
  Interval p = interval_product({-big, -big}, {2, 2});
  EXPECT_EQ(p.lo, -Inf);
  EXPECT_EQ(p.hi, -big);
}

}  // namespace
}  // namespace solver
