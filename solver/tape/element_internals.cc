#include "solver/tape/element_internals.h"

#include <algorithm>
#include <utility>

namespace solver {

namespace {

// The most copies of nodes the elements' sweeps keep, per node of the tape.
constexpr std::size_t CopiesPerNode = 4;

bool is_constant_slot(const Tape& tape, int slot) {
  return slot >= tape.n_var && slot < tape.first_node;
}

// Whether node t is affine in its operands with constant coefficients; the
// forms with a constant take it second.
bool affine_operator(const Tape& tape, const TapeNode& t) {
  const int* o = tape.operands.data() + t.first;
  switch (t.op) {
    case OpPlus: case OpMinus: case OpSum: case OpNeg:
      return true;
    case OpPlusConstant: case OpMinusConstant: case OpConstantMinus: case OpScale: case OpDiv:
      return t.count == 2 && is_constant_slot(tape, o[1]);
    default:
      return false;
  }
}

// linear[k]: node k is linear in the variables, its operands variables,
// constants or linear nodes. A node's operands come before it.
std::vector<char> find_linear_nodes(const Tape& tape) {
  std::vector<char> linear(tape.nodes.size(), 0);
  for (std::size_t k = 0; k < tape.nodes.size(); ++k) {
    const TapeNode& t = tape.nodes[k];
    if (!affine_operator(tape, t)) continue;
    const int* o = tape.operands.data() + t.first;
    bool affine = true;
    for (int i = 0; i < t.count; ++i) {
      if (o[i] >= tape.first_node && !linear[o[i] - tape.first_node]) affine = false;
    }
    linear[k] = affine;
  }
  return linear;
}

struct Finder {
  Tape& tape;
  std::vector<char> linear;
  std::vector<int> uses;      // per slot: reads by the present element's nonlinear nodes
  std::vector<char> grouped;  // per slot: taken into a sum's internal variable
  std::vector<std::pair<int, double>> pending;

  // A variable, or a node linear in the variables.
  bool is_linear_slot(int slot) const {
    return slot < tape.n_var || (slot >= tape.first_node && linear[slot - tape.first_node]);
  }

  void add_nonlinear_nodes(int root, std::vector<int>& nodes) const {
    for (int id = tape.nodes[root].begin; id <= root; ++id) {
      if (!linear[id]) nodes.push_back(id);
    }
  }

  // Adds the gradient of `slot` (a variable or a linear node) over
  // `variables` into row.
  void add_gradient(int slot, const std::vector<int>& variables, double* row) {
    pending.assign(1, {slot, 1.0});
    while (!pending.empty()) {
      auto [s, weight] = pending.back();
      pending.pop_back();
      if (s < tape.n_var) {
        row[std::lower_bound(variables.begin(), variables.end(), s) - variables.begin()] += weight;
        continue;
      }
      if (s < tape.first_node) continue;
      const TapeNode& t = tape.nodes[s - tape.first_node];
      const int* o = tape.operands.data() + t.first;
      switch (t.op) {
        case OpMinus:
          pending.push_back({o[0], weight});
          pending.push_back({o[1], -weight});
          break;
        case OpNeg: case OpConstantMinus: pending.push_back({o[0], -weight}); break;
        case OpPlusConstant: case OpMinusConstant: pending.push_back({o[0], weight}); break;
        case OpScale: pending.push_back({o[0], weight * tape.constants[o[1] - tape.n_var]}); break;
        case OpDiv: pending.push_back({o[0], weight / tape.constants[o[1] - tape.n_var]}); break;
        default:  // OpPlus, OpSum
          for (int i = 0; i < t.count; ++i) pending.push_back({o[i], weight});
      }
    }
  }

  // The internal variables of an element with these nonlinear nodes, each
  // as the slots whose values it sums. A sum's linear operands read nowhere
  // else in the element are one internal variable, seeded at the first: no
  // other read of them takes an adjoint that belongs to the sum.
  std::vector<std::vector<int>> internal_variables(const std::vector<int>& nodes) {
    std::vector<int> read;  // each variable or linear slot the nodes read, once
    for (int id : nodes) {
      const TapeNode& t = tape.nodes[id];
      const int* o = tape.operands.data() + t.first;
      for (int i = 0; i < t.count; ++i) {
        if (is_linear_slot(o[i]) && uses[o[i]]++ == 0) read.push_back(o[i]);
      }
    }
    std::vector<std::vector<int>> members;
    for (int id : nodes) {
      const TapeNode& t = tape.nodes[id];
      if (t.op != OpSum) continue;
      const int* o = tape.operands.data() + t.first;
      std::vector<int> alone;
      for (int i = 0; i < t.count; ++i) {
        if (is_linear_slot(o[i]) && uses[o[i]] == 1) alone.push_back(o[i]);
      }
      if (alone.size() < 2) continue;
      for (int slot : alone) grouped[slot] = 1;
      members.push_back(std::move(alone));
    }
    for (int slot : read) {
      if (!grouped[slot]) members.push_back({slot});
    }
    for (int slot : read) {
      uses[slot] = 0;
      grouped[slot] = 0;
    }
    return members;
  }

  // Appends to Tape::internal_operands each node's operands as local slots.
  void add_local_operands(const std::vector<int>& nodes, const std::vector<std::vector<int>>& members) {
    const int m = static_cast<int>(members.size());
    for (int p = 0; p < m; ++p) uses[members[p].front()] = p + 1;  // local slot + 1
    for (int id : nodes) {
      const TapeNode& t = tape.nodes[id];
      const int* o = tape.operands.data() + t.first;
      for (int i = 0; i < t.count; ++i) {
        int local = -1;
        if (o[i] >= tape.first_node && !linear[o[i] - tape.first_node]) {
          auto k = std::lower_bound(nodes.begin(), nodes.end(), o[i] - tape.first_node);
          local = m + static_cast<int>(k - nodes.begin());
        } else if (o[i] < tape.n_var || o[i] >= tape.first_node) {
          local = uses[o[i]] - 1;
        }
        tape.internal_operands.push_back(local);
      }
    }
    for (int p = 0; p < m; ++p) uses[members[p].front()] = 0;
  }

  // Appends to Tape::internal_coefficients the rows of C over the
  // element's variables.
  void add_rows(const std::vector<std::vector<int>>& members, const std::vector<int>& variables) {
    for (const std::vector<int>& sum : members) {
      std::size_t row = tape.internal_coefficients.size();
      tape.internal_coefficients.resize(row + variables.size(), 0.0);
      for (int slot : sum) add_gradient(slot, variables, tape.internal_coefficients.data() + row);
    }
  }

  void find(Element& e) {
    std::vector<int> nodes;
    for (int k : e.defined) add_nonlinear_nodes(tape.defined[k].root, nodes);
    add_nonlinear_nodes(e.root, nodes);
    std::sort(nodes.begin(), nodes.end());
    // The sweep seeds the last node: the root, unless the root is linear.
    if (!nodes.empty() && nodes.back() != e.root) return;
    // Each element keeps its own copy of the nodes of the defined variables
    // it needs: where many elements share large ones, the copies stop at a
    // few times the tape, and the rest sweep once per variable.
    if (tape.internal_nodes.size() + nodes.size() > CopiesPerNode * tape.nodes.size()) return;
    std::vector<std::vector<int>> members = internal_variables(nodes);
    if (members.size() >= e.variables.size()) return;
    InternalVariables& in = e.internals;
    in.used = true;
    in.count = static_cast<int>(members.size());
    in.nodes_begin = static_cast<int>(tape.internal_nodes.size());
    for (int id : nodes) {
      const TapeNode& t = tape.nodes[id];
      const int* o = tape.operands.data() + t.first;
      tape.internal_nodes.push_back(
          InternalNode{t.op, t.count, id, t.count > 0 ? o[0] : 0, t.count > 1 ? o[1] : 0});
    }
    in.nodes_end = static_cast<int>(tape.internal_nodes.size());
    in.operands_begin = static_cast<int>(tape.internal_operands.size());
    add_local_operands(nodes, members);
    in.coefficients_begin = tape.internal_coefficients.size();
    add_rows(members, e.variables);
  }
};

}  // namespace

void find_element_internals(Tape& tape) {
  std::size_t slots = static_cast<std::size_t>(tape.first_node) + tape.nodes.size();
  Finder finder{tape, find_linear_nodes(tape), std::vector<int>(slots, 0),
                std::vector<char>(slots, 0), {}};
  for (Function& c : tape.constraints) {
    for (Element& e : c.elements) finder.find(e);
  }
  for (Element& e : tape.objective.elements) finder.find(e);
}

}  // namespace solver
