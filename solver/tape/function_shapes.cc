/*
 * Decides, for each one-argument function of the tape, whether it is convex, concave,
 * nondecreasing or nonincreasing over an interval of its argument, and bounds its values there. A
 * shape comes from the function's fixed curvature and, where that depends on the side of 0, from
 * the interval's sign. A field left false means unknown, not the opposite. Images evaluate the
 * library call at the interval's ends and order them by the function's monotonicity. They are
 * widened outwards by a few ulps, then clamped to bounds the exact function keeps, such as 1 for
 * cosh or [-1, 1] for tanh.
 */
#include "solver/tape/function_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver/nl/nl_model.h"

namespace solver {

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
// Library calls are within an ulp or two of the exact value; the powers by
// repeated squaring within a few more.
constexpr int LibraryUlps = 4;
constexpr int PowerUlps = 16;

// Whole values below 2^53 in magnitude; larger magnitudes count as non-integer here.
bool is_integer(double p) { return std::fabs(p) < 0x1p53 && p == std::trunc(p); }
// fmod keeps p's sign, so -4 gives -0, which equals 0: negative even powers count as even.
bool is_even(double p) { return std::fmod(p, 2.0) == 0; }

// An increasing function's image over a, at least `floor`.
Interval increasing_image(double (*f)(double), Interval a, double floor) {
  Interval r = widened(f(a.lo), f(a.hi), LibraryUlps);
  // Widening may step below a bound the exact function keeps (0 for sqrt, -1 for tanh); the floor
  // restores it.
  r.lo = std::max(r.lo, floor);
  return r;
}

// Convex and monotone by the side of 0 it lies on: |x|, x^2, cosh.
Shape even_convex_shape(Interval a) {
  return Shape{true, false, is_nonnegative(a), is_nonpositive(a)};
}

// Increasing, convex left of 0 and concave right of it: tanh, atan, asinh.
Shape sigmoid_shape(Interval a) { return Shape{is_nonpositive(a), is_nonnegative(a), true, false}; }

Shape integer_power_shape(double n, Interval a) {
  if (n > 0 && is_even(n)) return even_convex_shape(a);
  if (n > 0) {
    return Shape{is_nonnegative(a), is_nonpositive(a), true, false};
  }
  // n < 0: on either side of 0, never across it.
  if (a.lo > 0) return Shape{true, false, false, true};
  if (a.hi < 0) {
    return is_even(n) ? Shape{true, false, true, false} : Shape{false, true, false, true};
  }
  // An interval reaching 0, a.lo == 0 included, holds the pole of x^n for n < 0, so no shape is
  // claimed.
  return Shape{};
}

}  // namespace

Shape function_shape(int op, Interval a) {
  switch (op) {
    case OpNeg: return Shape{true, true, false, true};
    case OpExp: return Shape{true, false, true, false};
    case OpLog: case OpLog10: case OpSqrt: return Shape{false, true, true, false};
    case OpAbs: case OpSquare: case OpCosh: return even_convex_shape(a);
    case OpTanh: case OpAtan: case OpAsinh: return sigmoid_shape(a);
    default: return Shape{};
  }
}

Shape power_shape(double p, Interval a) {
  // x^0 is the constant 1, which has every shape; x^1 is linear.
  if (p == 0) return Shape{true, true, true, true};
  if (p == 1) return Shape{true, true, true, false};
  if (is_integer(p)) return integer_power_shape(p, a);
  // For non-integer p > 1 or p < 0, monotonicity is claimed only when a lies within x >= 0.
  if (p > 1) return Shape{true, false, is_nonnegative(a), false};
  if (p > 0) return Shape{false, true, true, false};
  return Shape{true, false, false, is_nonnegative(a)};
}

Shape exponential_shape(double c) {
  // c^y is constant for c = 1; a c at or below 0, or NaN, has no shape.
  if (c == 1) return Shape{true, true, true, true};
  if (c > 1) return Shape{true, false, true, false};
  if (c > 0) return Shape{true, false, false, true};
  return Shape{};
}

Shape reciprocal_shape(double c, Interval y) {
  if (c == 0) return Shape{true, true, true, true};
  Shape s;
  if (y.lo > 0) {
    s = Shape{true, false, false, true};
  } else if (y.hi < 0) {
    s = Shape{false, true, false, true};
  } else {
    return Shape{};
  }
  // A negative c mirrors the curve, swapping convex with concave and the two monotonicities: -1 /
  // y on y > 0 is concave and nondecreasing.
  if (c < 0) s = Shape{s.concave, s.convex, s.nonincreasing, s.nondecreasing};
  return s;
}

Shape positive_part_shape() { return Shape{true, false, true, false}; }

// Slopes sit at even indices, breakpoints at odd ones. Slopes -1 then 2 with breakpoint 0 (|x|)
// clear nondecreasing, then nonincreasing, then concave, leaving convex alone. With zero pieces
// every field stays true.
Shape piecewise_linear_shape(const double* data, int pieces) {
  Shape s{true, true, true, true};
  for (int i = 0; i < pieces; ++i) {
    double slope = data[2 * i];
    if (!std::isfinite(slope)) return Shape{};
    if (slope < 0) s.nondecreasing = false;
    if (slope > 0) s.nonincreasing = false;
    if (i > 0) {
      double before = data[2 * i - 2];
      if (slope < before) s.convex = false;
      if (slope > before) s.concave = false;
      // The first breakpoint is compared with -inf, so a NaN or -inf breakpoint also ends in no
      // shape.
      if (!(data[2 * i - 1] > (i > 1 ? data[2 * i - 3] : -Inf))) return Shape{};
    }
  }
  return s;
}

Interval function_image(int op, Interval a) {
  switch (op) {
    case OpNeg: return Interval{-a.hi, -a.lo};
    case OpExp: {
      Interval r = increasing_image([](double x) { return std::exp(x); }, a, 0);
      if (a.lo == 0) r.lo = 1;  // exact, and the bound a test of >= 1 needs
      if (a.hi == 0) r.hi = 1;
      return r;
    }
    case OpLog: case OpLog10: {
      // No point of a lies in the log's domain; where a.lo <= 0 the lower bound below is -inf.
      if (a.hi <= 0) return whole_line();
      double (*f)(double) = op == OpLog ? [](double x) { return std::log(x); }
                                        : [](double x) { return std::log10(x); };
      Interval r = widened(a.lo > 0 ? f(a.lo) : -Inf, f(a.hi), LibraryUlps);
      if (a.lo == 1) r.lo = 0;  // exact, and the bound a test of >= 0 needs
      if (a.hi == 1) r.hi = 0;
      return r;
    }
    case OpSqrt: {
      if (a.hi < 0) return whole_line();
      Interval domain{std::max(a.lo, 0.0), a.hi};
      return increasing_image([](double x) { return std::sqrt(x); }, domain, 0);
    }
    case OpAbs: case OpSquare: case OpCosh: {
      // These grow with |x| away from 0, so the image runs from the smallest |x| on a (0 if a
      // holds it) to the largest: a = [-3, 2] gives 0 and 3.
      double low = contains_zero(a) ? 0 : std::min(std::fabs(a.lo), std::fabs(a.hi));
      double high = std::max(std::fabs(a.lo), std::fabs(a.hi));
      if (op == OpAbs) return Interval{low, high};
      if (op == OpSquare) return interval_square(a);
      Interval r = widened(std::cosh(low), std::cosh(high), LibraryUlps);
      r.lo = std::max(r.lo, 1.0);
      return r;
    }
    case OpTanh: {
      Interval r = increasing_image([](double x) { return std::tanh(x); }, a, -1);
      r.hi = std::min(r.hi, 1.0);
      return r;
    }
    case OpAtan: return increasing_image([](double x) { return std::atan(x); }, a, -Inf);
    case OpAsinh: return increasing_image([](double x) { return std::asinh(x); }, a, -Inf);
    // Bounds that hold for any a.
    case OpSin: case OpCos: return Interval{-1, 1};
    default: return whole_line();
  }
}

Interval power_image(double p, Interval a) {
  if (p == 0) return Interval{1, 1};
  if (p == 1) return a;
  if (is_integer(p)) {
    double at_lo = std::pow(a.lo, p), at_hi = std::pow(a.hi, p);
    bool even = is_even(p);
    Interval r;
    // Near 0 a negative power is unbounded: even powers stay positive, odd ones take both signs.
    if (p < 0 && contains_zero(a)) return even ? Interval{0, Inf} : whole_line();
    // An even power across 0 has its minimum 0 inside: p = 2, a = [-3, 2] gives [0, 9] before
    // widening.
    if (p > 0 && even && a.lo < 0 && a.hi > 0) {
      r = widened(0, std::max(at_lo, at_hi), PowerUlps);
    } else {
      r = widened(std::min(at_lo, at_hi), std::max(at_lo, at_hi), PowerUlps);
    }
    // Widening steps 0 down to a negative subnormal; even powers are never negative, so this
    // brings it back.
    if (even) r.lo = std::max(r.lo, 0.0);
    return r;
  }
  // A non-integer power is defined for x >= 0 alone.
  if (a.hi < 0) return whole_line();
  double low = std::max(a.lo, 0.0);
  // For p < 0 the power decreases, so the ends swap; low = 0 then gives pow(0, p) = +inf as the
  // upper bound.
  Interval r = p > 0 ? widened(std::pow(low, p), std::pow(a.hi, p), LibraryUlps)
                     : widened(std::pow(a.hi, p), std::pow(low, p), LibraryUlps);
  r.lo = std::max(r.lo, 0.0);
  return r;
}

Interval exponential_image(double c, Interval y) {
  if (!(c > 0)) return whole_line();
  // For c < 1 the power decreases in y; min and max of the two ends order them either way.
  double at_lo = std::pow(c, y.lo), at_hi = std::pow(c, y.hi);
  Interval r = widened(std::min(at_lo, at_hi), std::max(at_lo, at_hi), LibraryUlps);
  r.lo = std::max(r.lo, 0.0);
  return r;
}

Interval positive_part_image(Interval a) {
  return Interval{std::max(a.lo, 0.0), std::max(a.hi, 0.0)};
}

}  // namespace solver
