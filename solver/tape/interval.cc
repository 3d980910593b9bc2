#include "solver/tape/interval.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace solver {

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double Largest = std::numeric_limits<double>::max();

double step_down(double v) { return std::isfinite(v) ? std::nextafter(v, -Inf) : v; }
double step_up(double v) { return std::isfinite(v) ? std::nextafter(v, Inf) : v; }

// A finite overflow is a finite number: a lower bound stays below +inf and
// an upper bound above -inf, as the exact result is finite.
double lower_of_overflow(double v, bool finite_inputs) {
  return v == Inf && finite_inputs ? Largest : v;
}
double upper_of_overflow(double v, bool finite_inputs) {
  return v == -Inf && finite_inputs ? -Largest : v;
}

// a + b, exact or one step below (above) where the sum was rounded; the
// rounding error comes from Knuth's two-sum.
double sum_error(double a, double b, double s) {
  double b_part = s - a;
  return (a - (s - b_part)) + (b - b_part);
}

double sum_down(double a, double b) {
  if (a == -Inf || b == -Inf) return -Inf;
  double s = a + b;
  if (std::isnan(s)) return -Inf;
  if (!std::isfinite(s)) return lower_of_overflow(s, std::isfinite(a) && std::isfinite(b));
  if (!std::isfinite(a) || !std::isfinite(b)) return s;
  return sum_error(a, b, s) < 0 ? step_down(s) : s;
}

double sum_up(double a, double b) {
  if (a == Inf || b == Inf) return Inf;
  double s = a + b;
  if (std::isnan(s)) return Inf;
  if (!std::isfinite(s)) return upper_of_overflow(s, std::isfinite(a) && std::isfinite(b));
  if (!std::isfinite(a) || !std::isfinite(b)) return s;
  return sum_error(a, b, s) > 0 ? step_up(s) : s;
}

// a * b with 0 * inf = 0: an infinite endpoint stands for values without
// bound, each of which times 0 is 0. The sign of the rounding error comes
// from a fused multiply-add; a product that underflowed to zero is taken
// as one step towards its true sign.
int product_error_sign(double a, double b, double p) {
  if (p == 0) return (a < 0) != (b < 0) ? -1 : 1;
  double e = std::fma(a, b, -p);
  return e < 0 ? -1 : (e > 0 ? 1 : 0);
}

double product_down(double a, double b) {
  if (a == 0 || b == 0) return 0;
  double p = a * b;
  bool finite = std::isfinite(a) && std::isfinite(b);
  if (!std::isfinite(p)) return lower_of_overflow(p, finite);
  return product_error_sign(a, b, p) < 0 ? step_down(p) : p;
}

double product_up(double a, double b) {
  if (a == 0 || b == 0) return 0;
  double p = a * b;
  bool finite = std::isfinite(a) && std::isfinite(b);
  if (!std::isfinite(p)) return upper_of_overflow(p, finite);
  return product_error_sign(a, b, p) > 0 ? step_up(p) : p;
}

// a / b for b != 0; the remainder a - q b, exact by a fused multiply-add,
// says on which side of q the true quotient lies.
int quotient_error_sign(double a, double b, double q) {
  if (q == 0) return a == 0 ? 0 : ((a < 0) != (b < 0) ? -1 : 1);
  double r = std::fma(-q, b, a);
  if (r == 0) return 0;
  return (r < 0) != (b < 0) ? -1 : 1;
}

double quotient_down(double a, double b) {
  double q = a / b;
  if (std::isnan(q)) return -Inf;
  if (!std::isfinite(a) || !std::isfinite(b)) return q;  // a limit, exact
  if (!std::isfinite(q)) return lower_of_overflow(q, true);
  return quotient_error_sign(a, b, q) < 0 ? step_down(q) : q;
}

double quotient_up(double a, double b) {
  double q = a / b;
  if (std::isnan(q)) return Inf;
  if (!std::isfinite(a) || !std::isfinite(b)) return q;
  if (!std::isfinite(q)) return upper_of_overflow(q, true);
  return quotient_error_sign(a, b, q) > 0 ? step_up(q) : q;
}

// The hull of down(u, v) and up(u, v) over the four corners of a and b:
// an operation monotone in each operand on the box takes its extremes there.
Interval over_corners(Interval a, Interval b, double (*down)(double, double),
                      double (*up)(double, double)) {
  const double x[2] = {a.lo, a.hi}, y[2] = {b.lo, b.hi};
  Interval r{Inf, -Inf};
  for (double u : x) {
    for (double v : y) {
      r.lo = std::min(r.lo, down(u, v));
      r.hi = std::max(r.hi, up(u, v));
    }
  }
  return r;
}

}  // namespace

Interval whole_line() { return Interval{-Inf, Inf}; }

bool is_nonnegative(Interval a) { return a.lo >= 0; }
bool is_nonpositive(Interval a) { return a.hi <= 0; }
bool contains_zero(Interval a) { return a.lo <= 0 && a.hi >= 0; }

Interval interval_sum(Interval a, Interval b) {
  return Interval{sum_down(a.lo, b.lo), sum_up(a.hi, b.hi)};
}

Interval interval_scaled(Interval a, double c) {
  if (c >= 0) return Interval{product_down(a.lo, c), product_up(a.hi, c)};
  return Interval{product_down(a.hi, c), product_up(a.lo, c)};
}

Interval interval_product(Interval a, Interval b) {
  return over_corners(a, b, product_down, product_up);
}

Interval interval_quotient(Interval a, Interval b) {
  if (contains_zero(b) || std::isnan(b.lo) || std::isnan(b.hi)) return whole_line();
  return over_corners(a, b, quotient_down, quotient_up);
}

Interval interval_square(Interval a) {
  double low = std::fabs(a.lo), high = std::fabs(a.hi);
  if (low > high) std::swap(low, high);
  if (contains_zero(a)) low = 0;
  return Interval{product_down(low, low), product_up(high, high)};
}

Interval interval_hull(Interval a, Interval b) {
  return Interval{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Interval widened(double lo, double hi, int ulps) {
  if (std::isnan(lo)) lo = -Inf;
  if (std::isnan(hi)) hi = Inf;
  for (int i = 0; i < ulps; ++i) {
    lo = step_down(lo);
    hi = step_up(hi);
  }
  return Interval{lo, hi};
}

}  // namespace solver
