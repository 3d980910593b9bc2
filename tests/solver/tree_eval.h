#pragma once

#include <vector>

#include "solver/nl/nl_model.h"

// A second evaluation of a model's functions, for checking the tape's: it
// walks the expression trees as the reader returns them, recursively, each
// operator computed as the NL format defines it, with none of the tape's
// compiled forms.

namespace solver {

// A value and the size of what went into it: the sum, over every operation
// below, of the absolute value of its result times the absolute partial of
// the final value with respect to it, leaves included. A rounding error of
// one unit in each operation moves the value by at most about
// DBL_EPSILON * magnitude, whatever the order of a sum, so two correct
// evaluations agree to a small multiple of that. magnitude >= |value|.
struct TreeValue {
  double value = 0;
  double magnitude = 0;
};

// Every defined variable's value (body plus linear terms) at x (n_var
// values), in definition order; defined variable k is variable n_var + k.
std::vector<TreeValue> tree_defined_values(const Model& model, const std::vector<double>& x);

// Constraint i's body, linear part included, at x; defined from
// tree_defined_values at the same x.
TreeValue tree_constraint_value(const Model& model, int i, const std::vector<double>& x,
                                const std::vector<TreeValue>& defined);

// Objective k's value, linear part included (not negated for a maximum).
TreeValue tree_objective_value(const Model& model, int k, const std::vector<double>& x,
                               const std::vector<TreeValue>& defined);

// The value of one expression at x; the constant 0 for an empty one. Node
// counts that do not fit together give NaN.
TreeValue tree_expression_value(const Model& model, const Expression& expr,
                                const std::vector<double>& x,
                                const std::vector<TreeValue>& defined);

}  // namespace solver
