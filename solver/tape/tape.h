#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "solver/nl/nl_model.h"

// The model compiled for evaluation: every expression graph as one flat
// array of operations in evaluation order, with operand indices instead of
// pointers, and every sparsity structure fixed before the first evaluation.
//
// Values live in one array of slots: the variables first (slot j is x[j]),
// then the constants, then one slot per operation (slot first_node + k for
// node k). Operands name slots, so variables, constants and defined
// variables cost no operation of their own.
//
// Node order: the defined variables' nodes first, in definition order, then
// each constraint's, then the objective's. A node's subtree lies before it,
// so the subtree of node r is the contiguous range [TapeNode::begin, r].

namespace solver {

struct TapeNode {
  int op = OpSum;  // an operator of nl_model.h
  int count = 0;   // operands
  int first = 0;   // operand slots are Tape::operands[first .. first + count)
  int begin = 0;   // first node of this node's subtree
  int index = 0;   // OpPlTerm: offset of its slopes and breakpoints in plterm_data
  int pieces = 0;  // OpPlTerm: slopes
};

// What the value sweep reads of a node: 12 bytes where TapeNode takes 24,
// as that sweep is bound by how fast the nodes stream through memory.
struct HotNode {
  int op = OpSum;
  int a = 0, b = 0;  // the first two operand slots (0 where there are fewer)
};

// A node of an element's sweep through its internal variables: what the
// sweep reads of it, copied so that the sweep streams through its own
// arrays only.
struct InternalNode {
  int op = OpSum;
  int count = 0;     // operands
  int id = 0;        // node
  int a = 0, b = 0;  // the first two operand slots (0 where there are fewer)
};

// An element seen through its internal variables: the slots its nonlinear
// nodes read that are variables or linear in them (a linear defined
// variable, a difference, a scaled sum), the linear operands of one sum
// taken together. The element depends on its variables only through them,
// so with t = C x its Hessian is C' H(t) C, and H(t) takes a sweep over the
// nonlinear nodes alone, with a tangent per internal variable.
//
// Its arrays lie in the Tape's internal_* arrays, element after element,
// so that the sweeps stream through them. The sweep keeps its values in
// local slots: internal variable p is local slot p, the k-th node local
// slot count + k.
struct InternalVariables {
  bool used = false;  // fewer internal variables than variables: sweep these
  int count = 0;      // internal variables
  // Tape::internal_nodes[nodes_begin, nodes_end): sorted, its nodes and its
  // defined variables' that are not linear.
  int nodes_begin = 0, nodes_end = 0;
  // Tape::internal_operands from operands_begin: per node, one entry per
  // operand, its local slot, or -1 for an operand with no tangent (a
  // constant, or a sum's linear operand taken into the internal variable
  // seeded at another).
  int operands_begin = 0;
  // Tape::internal_coefficients from coefficients_begin: C, a row of
  // Element::variables.size() per internal variable, each row its
  // internal variable's gradient over Element::variables.
  std::size_t coefficients_begin = 0;
};

// One summand of a function's nonlinear part, with the sign the sum gives
// it: its Hessian is computed on its own over its few variables.
struct Element {
  int root = 0;  // node
  double sign = 1;
  std::vector<int> variables;      // sorted: the variables it depends on
  std::vector<int> defined;        // sorted: the defined variables it needs
  // Tape::hessian_slots from hessian_begin: the slot in the Hessian's value
  // array of each pair of `variables`, the packed lower triangle.
  std::size_t hessian_begin = 0;
  InternalVariables internals;
};

// A constraint body, the objective, or a defined variable.
struct Function {
  int root = -1;  // node; -1: no nonlinear part
  std::vector<int> defined;       // sorted: defined variables it needs, transitively
  std::vector<int> nonlinear;     // sorted: variables of its nonlinear part
  std::vector<LinearTerm> linear;
  std::vector<int> variables;     // sorted: the gradient's sparsity
  std::vector<Element> elements;  // the nonlinear part split into its summands
};

struct HessianEntry {
  int row = 0;  // row >= column: the lower triangle
  int column = 0;
};

struct Tape {
  int n_var = 0;
  int first_node = 0;  // slot of node 0: n_var + constants
  std::vector<double> constants;
  std::vector<TapeNode> nodes;
  std::vector<HotNode> hot;  // hot[k]: nodes[k]'s operator and first two operands
  std::vector<int> operands;  // slots
  std::vector<double> plterm_data;
  std::vector<Function> defined;
  std::vector<Function> constraints;
  Function objective;  // empty when the model has none chosen
  bool has_objective = false;
  bool maximize = false;
  std::vector<HessianEntry> hessian;  // the Lagrangian's structure
  std::vector<int> hessian_slots;     // the elements' (Element::hessian_begin), element after element
  int jacobian_size = 0;
  // The constraints' nodes, [constraint_begin, constraint_end): between the
  // defined variables' and the objective's; and the defined variables the
  // constraints need, sorted.
  int constraint_begin = 0, constraint_end = 0;
  std::vector<int> constraint_defined;
  // The elements' InternalVariables, element after element.
  std::vector<InternalNode> internal_nodes;
  std::vector<int> internal_operands;
  std::vector<double> internal_coefficients;
};

// Compiles model with objective `objective` (0-based; -1 for none). On a
// malformed expression returns nothing and sets *error.
std::optional<Tape> compile_tape(const Model& model, int objective, std::string* error);

}  // namespace solver
