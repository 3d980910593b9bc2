#pragma once

#include <vector>

#include "solver/tape/operators.h"
#include "solver/tape/tape.h"

// Values and exact derivatives of a compiled model at a point: forward
// sweeps for values and directional derivatives, reverse sweeps for
// gradients, and forward-over-reverse sweeps for the Hessian of the
// Lagrangian: one per internal variable of each element where it has fewer
// of them than variables (Element::internals), else one per variable.
//
// Every function returns false where a result is not finite (the log of a
// negative number, a division by zero, an overflow): the point is outside
// the model's domain.

namespace solver {

// Per-slot scratch arrays, sized once for a tape. Between calls the
// adjoints of the variables and nodes, and the variables' tangents, are
// zero.
struct Workspace {
  std::vector<double> value, adjoint, tangent, adjoint_tangent;
  std::vector<double> gathered;  // per variable
  // An element's sweep through its internal variables (Element::internals),
  // sized for the largest: per local slot a block of tangents, an adjoint
  // and a block of adjoint tangents; per node its partials; the element's
  // lower triangle.
  std::vector<double> local_tangent, local_adjoint, local_adjoint_tangent, local_zero;
  std::vector<Partials> local_partials;
  std::vector<double> element_hessian;
  std::vector<double> slope;     // per node: d/da where keeps_slope(op), from the value sweep
  // What has been swept at the present point: each defined variable, the
  // objective, the constraints.
  std::vector<char> defined_swept;
  bool objective_swept = false, constraints_swept = false;
};

Workspace make_workspace(const Tape& tape);

// Takes x (n_var values) as the point of the functions below. move_to
// sweeps nothing yet: each function below sweeps, once per point, what it
// needs (the objective alone, say, and not the constraints). evaluate_at
// sweeps every node at once, the defined variables once.
void move_to(const Tape& tape, const double* x, Workspace& w);
void evaluate_at(const Tape& tape, const double* x, Workspace& w);

// The objective's value, linear part included; 0 without an objective.
bool objective_value(const Tape& tape, Workspace& w, double* value);

// Every constraint body's value, linear part included, into g[n_con].
bool constraint_values(const Tape& tape, Workspace& w, double* g);

// The objective's gradient, dense, into gradient[n_var].
bool objective_gradient(const Tape& tape, Workspace& w, double* gradient);

// The Jacobian's values: constraint by constraint, each over its
// Function::variables in order (jacobian_size values in all).
bool constraint_jacobian(const Tape& tape, Workspace& w, double* values);

// objective_weight * (objective's Hessian) + sum of multipliers[i] *
// (constraint i's Hessian), lower triangle, in the order of Tape::hessian.
bool lagrangian_hessian(const Tape& tape, Workspace& w, double objective_weight,
                        const double* multipliers, double* values);

}  // namespace solver
