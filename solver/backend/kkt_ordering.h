#pragma once

#include <string>
#include <vector>

#include "solver/tape/tape.h"

// The fill-reducing ordering MUMPS is asked for, chosen from the pattern of
// the KKT matrix Ipopt factorises: [W J^T; J 0], with W the Lagrangian's
// Hessian over the variables and J the constraints' Jacobian.

namespace solver {

// The KKT matrix's pattern: its order and the entries of W's lower
// triangle and of J, 0-based, as the callbacks give their structures.
struct KktPattern {
  int variables = 0;
  int constraints = 0;
  std::vector<int> hessian_rows, hessian_columns;
  std::vector<int> jacobian_rows, jacobian_columns;
};

// The ordering chosen, as MUMPS's pivot order (Ipopt's mumps_pivot_order):
// 7 leaves the choice to MUMPS, 6 is QAMD, 3 SCOTCH.
struct OrderingChoice {
  int mumps_pivot_order = 7;
  std::string name;    // "MUMPS's own", "QAMD", "SCOTCH"
  std::string reason;  // what in the pattern chose it
};

// Below this order the ordering costs little whichever it is, and MUMPS
// keeps its own choice: the small models solve exactly as they always did.
constexpr int KktOrderForAChoice = 5000;

// The number of off-diagonal entries above which a row (or its column, the
// matrix being symmetric) of a KKT matrix of order `order` counts as dense:
// 10 sqrt(order), at least 16, the limit AMD's own dense-row test uses.
int dense_row_limit(int order);

// The pattern of the KKT matrix of tape's model: its Hessian structure and
// each constraint's variables, as Ipopt is handed them.
KktPattern kkt_pattern_of(const Tape& tape);

// The rule: a matrix of order below KktOrderForAChoice keeps MUMPS's own
// ordering; one with a dense row or column gets QAMD, which sets such rows
// aside (the nested dissection of SCOTCH splits a graph that a dense row
// ties together only at great cost); any other SCOTCH, whose fronts are the
// smallest on the large sparse models.
OrderingChoice ordering_for(const KktPattern& pattern);

}  // namespace solver
