#pragma once

#include <string>
#include <utility>
#include <vector>

// An optimisation model as an NL file states it: the header's counts, the
// bounds, the linear parts and the expression graphs of objectives,
// constraints and defined variables, the starting point and the suffixes.
// The reader fills it (solver/nl_reader.h); the evaluator compiles it.

namespace solver {

// Operator numbers as the NL format writes them after 'o'. The leaves get
// numbers of their own above the format's range.
enum Opcode : int {
  OpPlus = 0,
  OpMinus = 1,
  OpMult = 2,
  OpDiv = 3,
  OpRem = 4,
  OpPow = 5,
  OpLess = 6,  // max(a - b, 0)
  OpMin = 11,  // n-ary
  OpMax = 12,  // n-ary
  OpFloor = 13,
  OpCeil = 14,
  OpAbs = 15,
  OpNeg = 16,
  OpOr = 20,
  OpAnd = 21,
  OpLt = 22,
  OpLe = 23,
  OpEq = 24,
  OpGe = 28,
  OpGt = 29,
  OpNe = 30,
  OpNot = 34,
  OpIf = 35,  // operands: condition, then, else
  OpTanh = 37,
  OpTan = 38,
  OpSqrt = 39,
  OpSinh = 40,
  OpSin = 41,
  OpLog10 = 42,
  OpLog = 43,
  OpExp = 44,
  OpCosh = 45,
  OpCos = 46,
  OpAtanh = 47,
  OpAtan2 = 48,
  OpAtan = 49,
  OpAsinh = 50,
  OpAsin = 51,
  OpAcosh = 52,
  OpAcos = 53,
  OpSum = 54,  // n-ary
  OpIntDiv = 55,
  OpPrecision = 56,
  OpRound = 57,
  OpTrunc = 58,
  OpCount = 59,     // n-ary: number of true operands
  OpNumberOf = 60,  // n-ary: how many of operands 2..n equal operand 1
  OpAtLeast = 62,  // 62 to 69 take two operands
  OpAtMost = 63,
  OpPlTerm = 64,  // piecewise-linear term; see Node
  OpExactly = 66,
  OpNotAtLeast = 67,
  OpNotAtMost = 68,
  OpNotExactly = 69,
  OpAndList = 70,  // n-ary
  OpOrList = 71,   // n-ary
  OpImplies = 72,  // operands: condition, then, else
  OpIff = 73,
  OpPowConstExp = 76,   // x ^ c, c a constant operand
  OpSquare = 77,        // x ^ 2
  OpPowConstBase = 78,  // c ^ x, c a constant operand
  // Made by the tape's compiler, never read from a file.
  OpSquaredDifference = 900,  // (a - b) ^ 2
  OpIntegerPower = 901,       // a ^ n, n a constant integer operand, 3 <= n <= 16 or -16 <= n <= -1
  // A constant second operand c, so that no adjoint is passed to it.
  OpPlusConstant = 902,               // a + c
  OpMinusConstant = 903,              // a - c
  OpConstantMinus = 904,              // c - a
  OpScale = 905,                      // a * c
  OpSquaredDifferenceConstant = 906,  // (a - c) ^ 2
  // Leaves.
  OpNumber = 1000,    // Node::value
  OpVariable = 1001,  // Node::index: a variable (< n_var) or defined variable n_var + k
};

// One node of an expression in postfix order: a node follows all of its
// operands, the operands in the order the file gives them.
struct Node {
  int op = OpNumber;
  int count = 0;      // operands of an operator (any arity); pieces (slopes) of OpPlTerm
  int index = 0;      // OpVariable: the variable; OpPlTerm: offset in Model::plterm_data
  double value = 0;   // OpNumber: the constant
};

// OpPlTerm with count k has one operand (the argument, last in the file) and
// 2k - 1 numbers at Model::plterm_data[index]: slope 1, breakpoint 1, slope 2,
// ..., breakpoint k - 1, slope k. The term is 0 at argument 0.

using Expression = std::vector<Node>;  // postfix; empty means the constant 0

struct LinearTerm {
  int variable = 0;
  double coefficient = 0;
};

// Range codes of the r and b segments: 0 l u (l <= . <= u), 1 u, 2 l,
// 3 free, 4 c (= c), 5 complementarity (lower and upper then stay infinite:
// the complement variable's bounds say which side holds).
struct Range {
  double lower = 0;  // -HUGE_VAL when there is no lower bound
  double upper = 0;  // +HUGE_VAL when there is no upper bound
  int complement_variable = -1;  // code 5: the variable (0-based), else -1
  int complement_kind = 0;       // code 5: the k of "5 k i"
};

struct Constraint {
  Expression body;                  // C segment
  std::vector<LinearTerm> linear;   // J segment, in file order (zero coefficients kept)
  Range range;                      // r segment
};

struct Objective {
  Expression body;                  // O segment
  std::vector<LinearTerm> linear;   // G segment
  bool maximize = false;            // O i 1
};

// Defined variable n_var + k: value = body + sum of linear terms.
struct DefinedVariable {
  Expression body;
  std::vector<LinearTerm> linear;
  int uses = 0;  // the V segment's third number, as written
};

// S segment. kind: 0 variables, 1 constraints, 2 objectives, 3 problem;
// real says whether the values are real (kind + 4 in the file) or integer.
struct Suffix {
  int kind = 0;
  bool real = false;
  std::string name;
  std::vector<std::pair<int, double>> values;  // (index, value) in file order
};

// The ten header lines. Fields a line does not have stay 0.
struct NlHeader {
  char format = 'g';  // 'g' text, 'b' binary
  int n_var = 0, n_con = 0, n_obj = 0, n_ranges = 0, n_eqns = 0, n_lcons = 0;
  int nlc = 0, nlo = 0, n_cc = 0, nlcc = 0, ndcc = 0, nzlb = 0;
  int nlnc = 0, lnc = 0;
  int nlvc = 0, nlvo = 0, nlvb = 0;
  int nwv = 0, nfunc = 0, arith = 0, flags = 0;
  int nbv = 0, niv = 0, nlvbi = 0, nlvci = 0, nlvoi = 0;
  int nzc = 0, nzo = 0;
  int maxrownamelen = 0, maxcolnamelen = 0;
  int comb = 0, comc = 0, como = 0, comc1 = 0, como1 = 0;
};

struct Model {
  NlHeader header;
  std::vector<Range> variable_bounds;         // b segment, n_var entries
  std::vector<Constraint> constraints;        // n_con entries
  std::vector<Objective> objectives;          // n_obj entries
  std::vector<DefinedVariable> defined;       // comb + comc + como + comc1 + como1 entries
  std::vector<Expression> logical;            // L segments, n_lcons entries
  std::vector<std::pair<int, double>> primal_start;  // x segment
  std::vector<std::pair<int, double>> dual_start;    // d segment
  std::vector<int> column_starts;             // k segment: n_var - 1 cumulative counts
  std::vector<Suffix> suffixes;
  std::vector<double> plterm_data;
};

// Whether variable j is integer or binary, from the header's counts and the
// format's order of variables: nonlinear in both, in constraints only, in
// objectives only (the last nlvbi, nlvci, nlvoi of each group integer), then
// linear arcs, other linear variables, binary, integer.
std::vector<bool> integer_variables(const NlHeader& header);

}  // namespace solver
