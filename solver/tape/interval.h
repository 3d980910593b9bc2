#pragma once

// Closed intervals of reals with outward rounding: every operation's result
// contains the exact result for every pair of points of its operands, so a
// range computed node by node over a box bounds the node's values there.
// Endpoints may be infinite; an operation that cannot bound its result
// gives the whole line.

namespace solver {

struct Interval {
  double lo = 0, hi = 0;
};

// (-inf, +inf).
Interval whole_line();

// lo <= x <= hi for every x of a.
bool is_nonnegative(Interval a);
bool is_nonpositive(Interval a);
bool contains_zero(Interval a);

Interval interval_sum(Interval a, Interval b);
Interval interval_scaled(Interval a, double c);
Interval interval_product(Interval a, Interval b);
// The whole line when b contains 0.
Interval interval_quotient(Interval a, Interval b);
Interval interval_square(Interval a);
Interval interval_hull(Interval a, Interval b);

// [lo, hi] each moved `ulps` units in the last place outwards: the image of
// a function whose library call may be that far off.
Interval widened(double lo, double hi, int ulps);

}  // namespace solver
