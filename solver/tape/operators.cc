/*
 * Evaluates each operator of the tape on doubles, with its first and second partial derivatives in
 * its operands a and b. apply_operator gives the value y, and the partials take y back in, so a
 * derivative the value already holds (exp, tanh, sqrt, power) costs no second library call.
 * add_second_partials reads the first partials already in p, so operator_partials and
 * partials_from_slope set them before calling it. Undefined results come back as NaN, which a
 * check that results are finite catches. fixed_operand_count gives how many operands each operator
 * takes.
 */
#include "solver/tape/operators.h"

#include <cmath>
#include <limits>

#include "solver/nl/nl_model.h"

namespace solver {

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

double truth(bool value) { return value ? 1.0 : 0.0; }

// x rounded to `places` decimal places (round) or cut there (trunc).
double at_places(double x, double places, bool cut) {
  // places = 2, x = 3.14159: scale 100, round(314.159) = 314, so 3.14. Negative places round left
  // of the point: places = -1, x = 1234 gives round(123.4) / 0.1 = 1230.
  double scale = std::pow(10.0, std::trunc(places));
  return (cut ? std::trunc(x * scale) : std::round(x * scale)) / scale;
}

// x rounded to `digits` significant decimal digits.
double to_precision(double x, double digits) {
  // log10(0) is -inf, so 0 and non-finite x pass through unchanged.
  if (x == 0 || !std::isfinite(x)) return x;
  // magnitude counts the digits before the point: x = 1234.5 gives 4, so 2 digits means places -2,
  // which rounds to 1200.
  double magnitude = std::floor(std::log10(std::fabs(x))) + 1;
  return at_places(x, std::trunc(digits) - magnitude, false);
}

// d/da of the power y = a^b with b fixed, from y: b y / a, one division
// where b a^(b-1) takes a second power. Where a is 0 or y is zero,
// subnormal or not finite, the quotient loses what the power keeps.
double power_slope(double a, double b, double y) {
  if (b == 0) return 0;  // a constant 1, even at a = 0
  // a = 2, b = 3, y = 8 gives 3 * (8 / 2) = 12.
  if (a != 0 && std::isnormal(y)) return b * (y / a);
  return b * std::pow(a, b - 1);
}

}  // namespace

double integer_power(double a, double n) {
  // n's fraction is cut, and it must fit an int. The magnitude is negated as unsigned, so the most
  // negative int needs no signed overflow.
  int e = static_cast<int>(n);
  unsigned m = e < 0 ? -static_cast<unsigned>(e) : static_cast<unsigned>(e);
  double result = 1, square = a;
  // Square-and-multiply over n's bits: n = 5 (binary 101) multiplies result by a, skips a^2, then
  // multiplies by a^4, giving a^5 with two squarings.
  for (; m != 0; m >>= 1) {
    if (m & 1) result *= square;
    // The square after the last bit would never be used.
    if (m > 1) square *= square;
  }
  // A negative n takes the reciprocal at the end; a = 0 then gives 1 / 0, an infinity.
  return e < 0 ? 1 / result : result;
}

// 0 for the leaves, -1 for any operator not listed.
int fixed_operand_count(int op) {
  switch (op) {
    case OpFloor: case OpCeil: case OpAbs: case OpNeg: case OpNot: case OpTanh: case OpTan:
    case OpSqrt: case OpSinh: case OpSin: case OpLog10: case OpLog: case OpExp: case OpCosh:
    case OpCos: case OpAtanh: case OpAtan: case OpAsinh: case OpAsin: case OpAcosh: case OpAcos:
    case OpSquare: case OpPlTerm:
      return 1;
    case OpPlus: case OpMinus: case OpMult: case OpDiv: case OpRem: case OpPow: case OpLess:
    case OpOr: case OpAnd: case OpLt: case OpLe: case OpEq: case OpGe: case OpGt: case OpNe:
    case OpAtan2: case OpIntDiv: case OpPrecision: case OpRound: case OpTrunc: case OpAtLeast:
    case OpAtMost: case OpExactly: case OpNotAtLeast: case OpNotAtMost: case OpNotExactly:
    case OpIff: case OpPowConstExp: case OpPowConstBase: case OpSquaredDifference:
    case OpIntegerPower: case OpPlusConstant: case OpMinusConstant: case OpConstantMinus:
    case OpScale: case OpSquaredDifferenceConstant:
      return 2;
    case OpIf: case OpImplies:
      return 3;
    case OpNumber: case OpVariable:
      return 0;
    default:
      return -1;
  }
}

double apply_operator(int op, double a, double b) {
  switch (op) {
    case OpPlus: return a + b;
    case OpMinus: return a - b;
    case OpMult: return a * b;
    // Division, remainder and integer division by 0 give NaN rather than an infinity.
    case OpDiv: return b == 0 ? Nan : a / b;
    case OpRem: return b == 0 ? Nan : std::fmod(a, b);
    case OpPow: case OpPowConstExp: case OpPowConstBase: return std::pow(a, b);
    // a - b where positive, else 0.
    case OpLess: return a > b ? a - b : 0.0;
    case OpFloor: return std::floor(a);
    case OpCeil: return std::ceil(a);
    case OpAbs: return std::fabs(a);
    case OpNeg: return -a;
    // Logic and comparisons give 1 for true, 0 for false; any nonzero operand counts as true.
    case OpOr: return truth(a != 0 || b != 0);
    case OpAnd: return truth(a != 0 && b != 0);
    case OpLt: return truth(a < b);
    case OpLe: return truth(a <= b);
    case OpEq: return truth(a == b);
    case OpGe: return truth(a >= b);
    case OpGt: return truth(a > b);
    case OpNe: return truth(a != b);
    case OpNot: return truth(a == 0);
    case OpTanh: return std::tanh(a);
    case OpTan: return std::tan(a);
    case OpSqrt: return std::sqrt(a);
    case OpSinh: return std::sinh(a);
    case OpSin: return std::sin(a);
    case OpLog10: return std::log10(a);
    case OpLog: return std::log(a);
    case OpExp: return std::exp(a);
    case OpCosh: return std::cosh(a);
    case OpCos: return std::cos(a);
    case OpAtanh: return std::atanh(a);
    case OpAtan2: return std::atan2(a, b);
    case OpAtan: return std::atan(a);
    case OpAsinh: return std::asinh(a);
    case OpAsin: return std::asin(a);
    case OpAcosh: return std::acosh(a);
    case OpAcos: return std::acos(a);
    case OpIntDiv: return b == 0 ? Nan : std::trunc(a / b);
    case OpPrecision: return to_precision(a, b);
    case OpRound: return at_places(a, b, false);
    case OpTrunc: return at_places(a, b, true);
    case OpAtLeast: return truth(a <= b);
    case OpAtMost: return truth(a >= b);
    case OpExactly: return truth(a == b);
    case OpNotAtLeast: return truth(a > b);
    case OpNotAtMost: return truth(a < b);
    case OpNotExactly: return truth(a != b);
    case OpIff: return truth((a != 0) == (b != 0));
    case OpSquare: return a * a;
    case OpSquaredDifference: return (a - b) * (a - b);
    case OpIntegerPower: return integer_power(a, b);
    case OpPlusConstant: return a + b;
    case OpMinusConstant: return a - b;
    case OpConstantMinus: return b - a;
    case OpScale: return a * b;
    case OpSquaredDifferenceConstant: return (a - b) * (a - b);
    // An operator without a case gives NaN.
    default: return Nan;
  }
}

FirstPartials operator_first_partials(int op, double a, double b, double y) {
  FirstPartials p;
  switch (op) {
    case OpPlus: p.da = 1; p.db = 1; break;
    case OpMinus: p.da = 1; p.db = -1; break;
    case OpMult: p.da = b; p.db = a; break;
    case OpDiv: p.da = 1 / b; p.db = -a / (b * b); break;
    // fmod(a, b) is a - trunc(a / b) b, so its partial in b is -trunc(a / b), constant between the
    // jumps.
    case OpRem: p.da = 1; p.db = -std::trunc(a / b); break;
    case OpPow:
      p.da = power_slope(a, b, y);
      // The exponent's partial needs log(a); where a <= 0 the power is only
      // defined for fixed integer exponents, whose partial is not used.
      if (a > 0) p.db = y * std::log(a);
      break;
    case OpPowConstExp: p.da = power_slope(a, b, y); break;
    case OpIntegerPower: p.da = b * integer_power(a, b - 1); break;
    case OpPlusConstant: case OpMinusConstant: p.da = 1; break;
    case OpConstantMinus: p.da = -1; break;
    case OpScale: p.da = b; break;
    case OpSquaredDifferenceConstant: p.da = 2 * (a - b); break;
    // c^b with the base c in a: only b varies; log of a base at or below 0 would be undefined, so
    // the partial is NaN there.
    case OpPowConstBase: p.db = a > 0 ? y * std::log(a) : Nan; break;
    case OpLess:
      // Both slopes are set only where a > b; at a == b and below they stay unset.
      if (a > b) { p.da = 1; p.db = -1; }
      break;
    // At a = 0 the slope of |a| is taken as 0.
    case OpAbs: p.da = a > 0 ? 1 : (a < 0 ? -1 : 0); break;
    case OpNeg: p.da = -1; break;
    case OpSquare: p.da = 2 * a; break;
    case OpSquaredDifference: p.da = 2 * (a - b); p.db = -p.da; break;
    // tanh' = 1 - tanh^2 and tan' = 1 + tan^2, both read from y; sqrt' below is 0.5 / y, infinite
    // at a = 0.
    case OpTanh: p.da = 1 - y * y; break;
    case OpTan: p.da = 1 + y * y; break;
    case OpSqrt: p.da = 0.5 / y; break;
    case OpSinh: p.da = std::cosh(a); break;
    case OpSin: p.da = std::cos(a); break;
    case OpLog10: p.da = 1 / (a * std::log(10.0)); break;
    case OpLog: p.da = 1 / a; break;
    case OpExp: p.da = y; break;
    case OpCosh: p.da = std::sinh(a); break;
    case OpCos: p.da = -std::sin(a); break;
    case OpAtanh: p.da = 1 / (1 - a * a); break;
    case OpAtan2: {
      double r2 = a * a + b * b;
      p.da = b / r2;
      p.db = -a / r2;
      break;
    }
    case OpAtan: p.da = 1 / (1 + a * a); break;
    case OpAsinh: p.da = 1 / std::sqrt(1 + a * a); break;
    case OpAsin: p.da = 1 / std::sqrt(1 - a * a); break;
    case OpAcosh: p.da = 1 / std::sqrt(a * a - 1); break;
    case OpAcos: p.da = -1 / std::sqrt(1 - a * a); break;
    default: break;  // rounding, comparisons and logic: flat almost everywhere
  }
  return p;
}

double value_and_slope(int op, double a, double b, double* slope) {
  double y = apply_operator(op, a, b);
  *slope = operator_first_partials(op, a, b, y).da;
  return y;
}

namespace {

// The second partials of op into p, whose first partials are set.
void add_second_partials(int op, double a, double b, double y, Partials& p) {
  // Second partials reuse first partials already in p where they can: tanh'' = -2 y tanh', atan''
  // = -2 a atan'^2, log10'' = -log10' / a.
  switch (op) {
    case OpMult: p.dab = 1; break;
    case OpDiv:
      p.dab = -1 / (b * b);
      p.dbb = 2 * a / (b * b * b);
      break;
    case OpPow:
      p.daa = b * (b - 1) * std::pow(a, b - 2);
      if (a > 0) {
        double log_a = std::log(a);
        // With db = y log a: d2/db2 = y log^2 a = db log a, and d2/da db = a^(b-1) (1 + b log a).
        p.dbb = p.db * log_a;
        p.dab = std::pow(a, b - 1) * (1 + b * log_a);
      }
      break;
    // b = 0 or 1 has a zero second derivative; without the test, a = 0 and b = 1 would give 1 * 0
    // * pow(0, -1) = 0 * inf = NaN.
    case OpPowConstExp: p.daa = b == 0 || b == 1 ? 0 : b * (b - 1) * std::pow(a, b - 2); break;
    case OpIntegerPower: p.daa = b * (b - 1) * integer_power(a, b - 2); break;
    case OpPowConstBase: p.dbb = a > 0 ? p.db * std::log(a) : Nan; break;
    case OpSquare: p.daa = 2; break;
    case OpSquaredDifference: p.daa = 2; p.dab = -2; p.dbb = 2; break;
    case OpSquaredDifferenceConstant: p.daa = 2; break;
    case OpTanh: p.daa = -2 * y * p.da; break;
    case OpTan: p.daa = 2 * y * p.da; break;
    // sqrt'' = -1 / (4 a^(3/2)) = -0.25 / y^3.
    case OpSqrt: p.daa = -0.25 / (y * y * y); break;
    // exp, sinh and cosh are their own second derivatives, and sin and cos their negatives, so y
    // serves for each.
    case OpSinh: case OpExp: case OpCosh: p.daa = y; break;
    case OpSin: case OpCos: p.daa = -y; break;
    case OpLog10: p.daa = -p.da / a; break;
    case OpLog: p.daa = -1 / (a * a); break;
    case OpAtanh: p.daa = 2 * a * p.da * p.da; break;
    case OpAtan: p.daa = -2 * a * p.da * p.da; break;
    case OpAtan2: {
      double r2 = a * a + b * b;
      p.daa = -2 * a * b / (r2 * r2);
      p.dbb = -p.daa;
      p.dab = (a * a - b * b) / (r2 * r2);
      break;
    }
    case OpAsinh: case OpAcosh: {
      double s = op == OpAsinh ? 1 + a * a : a * a - 1;
      // asinh'' = -a / (1 + a^2)^(3/2) and acosh'' = -a / (a^2 - 1)^(3/2), with s^(3/2) taken as s
      // sqrt(s).
      p.daa = -a / (s * std::sqrt(s));
      break;
    }
    case OpAsin: case OpAcos: {
      double s = 1 - a * a;
      // asin'' = a / (1 - a^2)^(3/2); acos'' is its negative.
      p.daa = (op == OpAsin ? a : -a) / (s * std::sqrt(s));
      break;
    }
    // Fields not set here are left as p had them.
    default: break;  // first-degree or flat: no second partials
  }
}

}  // namespace

Partials operator_partials(int op, double a, double b, double y) {
  FirstPartials first = operator_first_partials(op, a, b, y);
  Partials p;
  p.da = first.da;
  p.db = first.db;
  add_second_partials(op, a, b, y, p);
  return p;
}

// The partial in a comes from a slope already worked out in a value sweep, such as
// value_and_slope's, instead of a second library call; only da is set before the second partials.
Partials partials_from_slope(int op, double a, double b, double y, double slope) {
  Partials p;
  p.da = slope;
  add_second_partials(op, a, b, y, p);
  return p;
}

}  // namespace solver
