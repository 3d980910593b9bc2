#include "solver/tape/tape.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

#include "solver/tape/element_internals.h"
#include "solver/tape/operators.h"

namespace solver {

namespace {

bool is_list_operator(int op) {
  return op == OpMin || op == OpMax || op == OpSum || op == OpCount || op == OpNumberOf ||
         op == OpAndList || op == OpOrList;
}

// The operand count of n, or -1 when n is not an operator this tape knows.
int operand_count(const Node& n) {
  if (is_list_operator(n.op)) return n.count >= 1 ? n.count : -1;
  return fixed_operand_count(n.op);
}

// While compiling, an operand is a variable (its index), a constant
// (-1 - its index in Tape::constants) or a node (NodeMark + its id); the
// slots are settled once the number of constants is known.
constexpr int NodeMark = INT_MAX / 2;

struct Item {
  int operand;
  int begin;  // first node of its subtree; INT_MAX for a leaf
};

struct Compiler {
  Tape& tape;
  std::string* error;
  std::vector<int> defined_roots;  // node of each defined variable compiled so far
  std::unordered_map<std::uint64_t, int> constant_of_bits;  // one slot per distinct constant
  // Within one expression, the node of each library call (operator and
  // operands) made so far: the same call again is that node, computed once.
  std::map<std::array<int, 3>, int> calls;

  bool fail(const std::string& what) {
    *error = what;
    return false;
  }

  double constant_of(int operand) const { return tape.constants[-1 - operand]; }

  // x ^ c for a constant c: a square, a small integer power (multiplied
  // out), or a power whose exponent has no partial to compute. Exponents 0
  // and 1 stay powers, whose partials at x = 0 power_slope and the second
  // partials set apart.
  static int power_with_constant_exponent(double c) {
    if (c == 2) return OpSquare;
    if (c == std::trunc(c) && std::fabs(c) <= 16 && (c >= 3 || c <= -1)) return OpIntegerPower;
    return OpPowConstExp;
  }

  // Turns the difference just appended, when it is operand, into (a - b)^2:
  // one node where there would be two. Nothing else refers to it, as an
  // expression is a tree (a defined variable's node is a leaf here).
  bool fuse_squared_difference(const Item& operand) {
    if (operand.operand < NodeMark || operand.begin == INT_MAX) return false;
    TapeNode& difference = tape.nodes[operand.operand - NodeMark];
    if (&difference != &tape.nodes.back() || difference.op != OpMinus) return false;
    difference.op = OpSquaredDifference;
    return true;
  }

  // The operand of a constant: each distinct value (bit for bit, so -0 and
  // 0 stay apart) has one slot, so a model with many equal constants reads
  // few of them.
  int constant_operand(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    auto [entry, added] =
        constant_of_bits.try_emplace(bits, static_cast<int>(tape.constants.size()));
    if (added) tape.constants.push_back(value);
    return -1 - entry->second;
  }

  int append_node(TapeNode t, const Item* operands, int count) {
    int id = static_cast<int>(tape.nodes.size());
    t.count = count;
    t.first = static_cast<int>(tape.operands.size());
    t.begin = id;
    for (int i = 0; i < count; ++i) {
      tape.operands.push_back(operands[i].operand);
      t.begin = std::min(t.begin, operands[i].begin);
    }
    tape.nodes.push_back(t);
    return id;
  }

  // Appends the nodes of expr; *root is its root node, or -1 for an empty
  // expression. Defined variables from defined_roots.size() on may not be
  // referenced.
  bool append(const Expression& expr, const std::string& where, int* root) {
    std::vector<Item> stack;
    calls.clear();
    for (const Node& n : expr) {
      if (n.op == OpNumber) {
        stack.push_back({constant_operand(n.value), INT_MAX});
        continue;
      }
      if (n.op == OpVariable) {
        int defined_count = static_cast<int>(defined_roots.size());
        if (n.index < 0 || n.index >= tape.n_var + defined_count) {
          return fail(where + ": variable " + std::to_string(n.index) + " is out of range");
        }
        int operand = n.index < tape.n_var ? n.index : NodeMark + defined_roots[n.index - tape.n_var];
        stack.push_back({operand, INT_MAX});
        continue;
      }
      int arity = operand_count(n);
      if (arity < 0) return fail(where + ": unknown operator " + std::to_string(n.op));
      if (static_cast<int>(stack.size()) < arity) return fail(where + ": an operator lacks operands");
      TapeNode t;
      t.op = n.op;
      if (n.op == OpPlTerm) {
        t.index = n.index;
        t.pieces = n.count;
        if (n.count < 1 || n.index < 0 ||
            static_cast<std::size_t>(n.index) + 2 * n.count - 1 > tape.plterm_data.size()) {
          return fail(where + ": a piecewise-linear term has no valid pieces");
        }
      }
      if ((t.op == OpPow || t.op == OpPowConstExp) && stack.back().operand < 0) {
        t.op = power_with_constant_exponent(constant_of(stack.back().operand));
        if (t.op == OpSquare) {
          // x ^ 2: one operand, no call of pow.
          stack.pop_back();
          arity = 1;
        }
      }
      if (t.op == OpSquare && fuse_squared_difference(stack.back())) continue;
      const Item* operands = stack.data() + stack.size() - arity;
      std::array<int, 3> call{t.op, operands[0].operand, arity > 1 ? operands[1].operand : 0};
      bool library_call = keeps_slope(t.op) && arity <= 2;
      auto made = library_call ? calls.find(call) : calls.end();
      int id = made != calls.end() ? made->second : append_node(t, operands, arity);
      if (library_call) calls.emplace(call, id);
      stack.resize(stack.size() - arity);
      stack.push_back({NodeMark + id, tape.nodes[id].begin});
    }
    if (stack.size() > 1) return fail(where + ": an expression has operands left over");
    if (stack.empty()) {
      *root = -1;
      return true;
    }
    if (stack.back().operand < NodeMark || stack.back().begin == INT_MAX) {
      // A bare variable, constant or defined variable: one node of its own,
      // so that every function's value sits in a node.
      TapeNode t;
      t.op = OpSum;
      *root = append_node(t, &stack.back(), 1);
      return true;
    }
    *root = stack.back().operand - NodeMark;
    return true;
  }

  // A sum, difference, product or squared difference of an expression and
  // a constant takes the form with the constant second, whose sweeps pass
  // no adjoint to it: many nodes share a constant's slot, and adding into
  // it would chain them all. Each form gives the same bits as the original.
  void take_constant_form(TapeNode& t) {
    if (t.count != 2) return;
    int* o = tape.operands.data() + t.first;
    auto constant = [&](int slot) { return slot >= tape.n_var && slot < tape.first_node; };
    if (constant(o[0]) == constant(o[1])) return;
    bool first = constant(o[0]);
    switch (t.op) {
      case OpPlus: t.op = OpPlusConstant; break;
      case OpMinus: t.op = first ? OpConstantMinus : OpMinusConstant; break;
      case OpMult: t.op = OpScale; break;
      case OpSquaredDifference: t.op = OpSquaredDifferenceConstant; break;
      default: return;
    }
    if (first) std::swap(o[0], o[1]);
  }

  // Now that the constants are counted, every operand becomes its slot.
  void settle_slots() {
    tape.first_node = tape.n_var + static_cast<int>(tape.constants.size());
    for (int& o : tape.operands) {
      if (o < 0) {
        o = tape.n_var - 1 - o;
      } else if (o >= NodeMark) {
        o = tape.first_node + (o - NodeMark);
      }
    }
    for (TapeNode& t : tape.nodes) take_constant_form(t);
    tape.hot.reserve(tape.nodes.size());
    for (const TapeNode& t : tape.nodes) {
      tape.hot.push_back(HotNode{t.op, t.count > 0 ? tape.operands[t.first] : 0,
                                 t.count > 1 ? tape.operands[t.first + 1] : 0});
    }
  }
};

// Marks and lists members of a set over 0..size-1, cheaply cleared.
struct IndexSet {
  std::vector<char> marked;
  std::vector<int> members;

  explicit IndexSet(int size) : marked(size, 0) {}
  void add(int i) {
    if (!marked[i]) {
      marked[i] = 1;
      members.push_back(i);
    }
  }
  std::vector<int> take_sorted() {
    for (int i : members) marked[i] = 0;
    std::vector<int> out;
    out.swap(members);
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct Dependencies {
  const Tape& tape;
  std::vector<int> defined_of_node;  // the defined variable whose root a node is, or -1
  IndexSet variables;
  IndexSet defined;

  // The variables and defined variables the subtree of `root` depends on,
  // through the defined variables it references.
  void collect(int root) {
    if (root < 0) return;
    for (int id = tape.nodes[root].begin; id <= root; ++id) {
      const TapeNode& t = tape.nodes[id];
      for (int i = 0; i < t.count; ++i) {
        int slot = tape.operands[t.first + i];
        if (slot < tape.n_var) {
          variables.add(slot);
        } else if (slot >= tape.first_node) {
          int k = defined_of_node[slot - tape.first_node];
          if (k >= 0 && !defined.marked[k]) {
            defined.add(k);
            for (int d : tape.defined[k].defined) defined.add(d);
            for (int j : tape.defined[k].nonlinear) variables.add(j);
          }
        }
      }
    }
  }

  void finish(Function& f) {
    collect(f.root);
    f.nonlinear = variables.take_sorted();
    f.defined = defined.take_sorted();
    for (int j : f.nonlinear) variables.add(j);
    for (const LinearTerm& term : f.linear) variables.add(term.variable);
    f.variables = variables.take_sorted();
  }

  // Splits f's nonlinear part at its sums and differences into elements.
  void split_elements(Function& f) {
    std::vector<std::pair<int, double>> pending;  // (slot, sign)
    if (f.root >= 0) pending.push_back({tape.first_node + f.root, 1.0});
    while (!pending.empty()) {
      auto [slot, sign] = pending.back();
      pending.pop_back();
      if (slot < tape.first_node) continue;  // a variable or a constant: no curvature
      int id = slot - tape.first_node;
      const TapeNode& t = tape.nodes[id];
      const int* operand = tape.operands.data() + t.first;
      bool own_node = defined_of_node[id] < 0 || id == f.root;
      bool sum = t.op == OpSum || t.op == OpPlus || t.op == OpPlusConstant ||
                 t.op == OpMinusConstant;  // a constant operand has no curvature
      if (own_node && sum) {
        for (int i = 0; i < t.count; ++i) pending.push_back({operand[i], sign});
      } else if (own_node && t.op == OpConstantMinus) {
        pending.push_back({operand[0], -sign});
      } else if (own_node && t.op == OpMinus) {
        pending.push_back({operand[0], sign});
        pending.push_back({operand[1], -sign});
      } else if (own_node && t.op == OpNeg) {
        pending.push_back({operand[0], -sign});
      } else {
        Element e;
        e.root = id;
        e.sign = sign;
        collect(id);
        e.variables = variables.take_sorted();
        e.defined = defined.take_sorted();
        if (!e.variables.empty()) f.elements.push_back(std::move(e));
      }
    }
  }
};

// Gives every lower-triangle pair of every element's variables its slot in
// the Hessian's value array.
void assign_hessian_slots(Tape& tape) {
  std::unordered_map<long long, int> slot_of;
  auto assign = [&](Element& e) {
    const std::vector<int>& v = e.variables;
    e.hessian_begin = tape.hessian_slots.size();
    for (std::size_t a = 0; a < v.size(); ++a) {
      for (std::size_t b = 0; b <= a; ++b) {
        long long key = static_cast<long long>(v[a]) * tape.n_var + v[b];
        auto [it, added] = slot_of.emplace(key, static_cast<int>(tape.hessian.size()));
        if (added) tape.hessian.push_back(HessianEntry{v[a], v[b]});
        tape.hessian_slots.push_back(it->second);
      }
    }
  };
  for (Function& c : tape.constraints) {
    for (Element& e : c.elements) assign(e);
  }
  for (Element& e : tape.objective.elements) assign(e);
}

bool valid_terms(const std::vector<LinearTerm>& terms, int n_var) {
  return std::all_of(terms.begin(), terms.end(), [n_var](const LinearTerm& t) {
    return t.variable >= 0 && t.variable < n_var;
  });
}

// A defined variable's whole value, body + linear terms, as one expression.
Expression defined_value(const DefinedVariable& v) {
  Expression whole = v.body;
  for (const LinearTerm& term : v.linear) {
    whole.push_back(Node{OpNumber, 0, 0, term.coefficient});
    whole.push_back(Node{OpVariable, 0, term.variable, 0});
    whole.push_back(Node{OpMult, 2, 0, 0});
  }
  int parts = (v.body.empty() ? 0 : 1) + static_cast<int>(v.linear.size());
  if (parts == 0) whole.push_back(Node{OpNumber, 0, 0, 0});
  if (parts > 1) whole.push_back(Node{OpSum, parts, 0, 0});
  return whole;
}

}  // namespace

// Tape::constraint_begin, constraint_end and constraint_defined.
void find_constraint_nodes(Tape& tape) {
  for (const Function& d : tape.defined) {
    tape.constraint_begin = std::max(tape.constraint_begin, d.root + 1);
  }
  bool objective_nodes = tape.has_objective && tape.objective.root >= 0;
  tape.constraint_end = objective_nodes ? tape.nodes[tape.objective.root].begin
                                        : static_cast<int>(tape.nodes.size());
  tape.constraint_end = std::max(tape.constraint_end, tape.constraint_begin);
  std::vector<char> needed(tape.defined.size(), 0);
  for (const Function& c : tape.constraints) {
    for (int k : c.defined) needed[k] = 1;
  }
  for (std::size_t k = 0; k < needed.size(); ++k) {
    if (needed[k]) tape.constraint_defined.push_back(static_cast<int>(k));
  }
}

std::optional<Tape> compile_tape(const Model& model, int objective, std::string* error) {
  Tape tape;
  tape.n_var = model.header.n_var;
  tape.plterm_data = model.plterm_data;
  Compiler compiler{tape, error, {}, {}, {}};

  tape.defined.resize(model.defined.size());
  for (std::size_t k = 0; k < model.defined.size(); ++k) {
    const std::string where = "defined variable " + std::to_string(tape.n_var + k);
    if (!valid_terms(model.defined[k].linear, tape.n_var)) {
      *error = where + ": a linear term's variable is out of range";
      return std::nullopt;
    }
    if (!compiler.append(defined_value(model.defined[k]), where, &tape.defined[k].root)) {
      return std::nullopt;
    }
    compiler.defined_roots.push_back(tape.defined[k].root);
  }
  tape.constraints.resize(model.constraints.size());
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    const std::string where = "constraint " + std::to_string(i);
    Function& f = tape.constraints[i];
    f.linear = model.constraints[i].linear;
    if (!valid_terms(f.linear, tape.n_var)) {
      *error = where + ": a linear term's variable is out of range";
      return std::nullopt;
    }
    if (!compiler.append(model.constraints[i].body, where, &f.root)) return std::nullopt;
  }
  if (objective >= 0 && objective < static_cast<int>(model.objectives.size())) {
    const Objective& o = model.objectives[objective];
    const std::string where = "objective " + std::to_string(objective);
    tape.has_objective = true;
    tape.maximize = o.maximize;
    tape.objective.linear = o.linear;
    if (!valid_terms(o.linear, tape.n_var)) {
      *error = where + ": a linear term's variable is out of range";
      return std::nullopt;
    }
    if (!compiler.append(o.body, where, &tape.objective.root)) return std::nullopt;
  }
  compiler.settle_slots();

  Dependencies deps{tape, std::vector<int>(tape.nodes.size(), -1), IndexSet(tape.n_var),
                    IndexSet(static_cast<int>(model.defined.size()))};
  for (std::size_t k = 0; k < tape.defined.size(); ++k) {
    deps.finish(tape.defined[k]);
    deps.defined_of_node[tape.defined[k].root] = static_cast<int>(k);
  }
  for (Function& c : tape.constraints) {
    deps.finish(c);
    deps.split_elements(c);
    tape.jacobian_size += static_cast<int>(c.variables.size());
  }
  if (tape.has_objective) {
    deps.finish(tape.objective);
    deps.split_elements(tape.objective);
  }
  assign_hessian_slots(tape);
  find_element_internals(tape);
  find_constraint_nodes(tape);
  return tape;
}

}  // namespace solver
