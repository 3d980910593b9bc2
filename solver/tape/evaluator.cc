#include "solver/tape/evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver/tape/operators.h"

namespace solver {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// p * d, where a zero d means no contribution even when p is not finite:
// an operand that does not move must not carry an undefined partial along.
double times(double p, double d) { return d == 0 ? 0 : p * d; }

const int* operands_of(const Tape& tape, const TapeNode& t) {
  return tape.operands.data() + t.first;
}

int slot_of(const Tape& tape, int node) { return tape.first_node + node; }

// The position of the operand whose value a selecting node passes on
// (min, max, the conditionals), and its slot.
int selected_operand(const TapeNode& t, const int* o, const double* v) {
  if (t.op == OpIf || t.op == OpImplies) return v[o[0]] != 0 ? 1 : 2;
  int best = 0;
  for (int i = 1; i < t.count; ++i) {
    bool better = t.op == OpMin ? v[o[i]] < v[o[best]] : v[o[i]] > v[o[best]];
    if (better) best = i;
  }
  return best;
}

int selected_slot(const TapeNode& t, const int* o, const double* v) {
  return o[selected_operand(t, o, v)];
}

bool selects(int op) { return op == OpMin || op == OpMax || op == OpIf || op == OpImplies; }

bool is_flat_list(int op) {
  return op == OpCount || op == OpAndList || op == OpOrList || op == OpNumberOf;
}

// The piecewise-linear term with slopes d[0], d[2], ... and breakpoints
// d[1], d[3], ..., zero at 0: its value at x and its slope there.
double plterm_value(const double* d, int pieces, double x) {
  double low = std::min(0.0, x), high = std::max(0.0, x), total = 0;
  for (int i = 0; i < pieces; ++i) {
    double left = i == 0 ? -Infinity : d[2 * i - 1];
    double right = i == pieces - 1 ? Infinity : d[2 * i + 1];
    double from = std::max(left, low), to = std::min(right, high);
    if (to > from) total += d[2 * i] * (to - from);
  }
  return x >= 0 ? total : -total;
}

double plterm_slope(const double* d, int pieces, double x) {
  int i = 0;
  while (i < pieces - 1 && x > d[2 * i + 1]) ++i;
  return d[2 * i];
}

// The value of the operators node_value does not take itself; the slope
// of those that keep one into *slope.
double other_node_value(const Tape& tape, const TapeNode& t, const double* v, double* slope) {
  const int* o = operands_of(tape, t);
  if (keeps_slope(t.op)) return value_and_slope(t.op, v[o[0]], t.count > 1 ? v[o[1]] : 0, slope);
  switch (t.op) {
    case OpSum: {
      double sum = 0;
      for (int i = 0; i < t.count; ++i) sum += v[o[i]];
      return sum;
    }
    case OpMin: case OpMax: case OpIf: case OpImplies:
      return v[selected_slot(t, o, v)];
    case OpCount: case OpAndList: case OpOrList: {
      int truths = 0;
      for (int i = 0; i < t.count; ++i) truths += v[o[i]] != 0;
      if (t.op == OpAndList) return truths == t.count ? 1 : 0;
      if (t.op == OpOrList) return truths > 0 ? 1 : 0;
      return truths;
    }
    case OpNumberOf: {
      int matches = 0;
      for (int i = 1; i < t.count; ++i) matches += v[o[i]] == v[o[0]];
      return matches;
    }
    case OpPlTerm:
      return plterm_value(tape.plterm_data.data() + t.index, t.pieces, v[o[0]]);
    default:
      return apply_operator(t.op, v[o[0]], t.count > 1 ? v[o[1]] : 0);
  }
}

// The value of the commonest library functions and their slopes, kept in
// *slope; the other operators' from other_node_value.
double library_node_value(const Tape& tape, std::size_t k, const double* v, double* slope) {
  const HotNode& h = tape.hot[k];
  switch (h.op) {
    case OpSin: case OpCos: {
      // One call of sincos for the value and the slope.
      double sine = std::sin(v[h.a]), cosine = std::cos(v[h.a]);
      *slope = h.op == OpSin ? cosine : -sine;
      return h.op == OpSin ? sine : cosine;
    }
    case OpLog: *slope = 1 / v[h.a]; return std::log(v[h.a]);
    case OpExp: return *slope = std::exp(v[h.a]);
    case OpIntegerPower:
      *slope = v[h.b] * integer_power(v[h.a], v[h.b] - 1);
      return integer_power(v[h.a], v[h.b]);
    default: return other_node_value(tape, tape.nodes[k], v, slope);
  }
}

// Node k's value, from the hot copy of the node for the commonest
// operators; slope is the workspace's array of kept slopes.
double node_value(const Tape& tape, std::size_t k, const double* v, double* slope) {
  const HotNode& h = tape.hot[k];
  switch (h.op) {
    case OpPlus: return v[h.a] + v[h.b];
    case OpMinus: return v[h.a] - v[h.b];
    case OpMult: return v[h.a] * v[h.b];
    case OpNeg: return -v[h.a];
    case OpSquare: return v[h.a] * v[h.a];
    case OpSquaredDifference: case OpSquaredDifferenceConstant:
      return (v[h.a] - v[h.b]) * (v[h.a] - v[h.b]);
    case OpPlusConstant: return v[h.a] + v[h.b];
    case OpMinusConstant: return v[h.a] - v[h.b];
    case OpConstantMinus: return v[h.b] - v[h.a];
    case OpScale: return v[h.a] * v[h.b];
    default: return library_node_value(tape, k, v, slope + k);
  }
}

// The directional derivative of node `id` along the variables' tangents,
// for the operators node_tangent does not take itself.
double other_node_tangent(const Tape& tape, int id, const Workspace& w) {
  const TapeNode& t = tape.nodes[id];
  const std::vector<double>& d = w.tangent;
  const int* o = operands_of(tape, t);
  if (t.op == OpSum) {
    double sum = 0;
    for (int i = 0; i < t.count; ++i) sum += d[o[i]];
    return sum;
  }
  if (selects(t.op)) return d[selected_slot(t, o, w.value.data())];
  if (is_flat_list(t.op)) return 0;
  if (t.op == OpPlTerm) {
    return times(plterm_slope(tape.plterm_data.data() + t.index, t.pieces, w.value[o[0]]),
                 d[o[0]]);
  }
  bool binary = t.count > 1;
  double a = w.value[o[0]], b = binary ? w.value[o[1]] : 0;
  FirstPartials p = operator_first_partials(t.op, a, b, w.value[slot_of(tape, id)]);
  return times(p.da, d[o[0]]) + (binary ? times(p.db, d[o[1]]) : 0);
}

// The directional derivative of node `id` along the variables' tangents:
// the commonest operators from the node's hot copy, and the kept slopes.
double node_tangent(const Tape& tape, int id, const Workspace& w) {
  const HotNode& h = tape.hot[id];
  const double* d = w.tangent.data();
  const double* v = w.value.data();
  switch (h.op) {
    case OpPlus: return d[h.a] + d[h.b];
    case OpMinus: return d[h.a] - d[h.b];
    case OpMult: return times(v[h.b], d[h.a]) + times(v[h.a], d[h.b]);
    case OpNeg: case OpConstantMinus: return -d[h.a];
    case OpSquare: return times(2 * v[h.a], d[h.a]);
    case OpSquaredDifference: {
      double partial = 2 * (v[h.a] - v[h.b]);
      return times(partial, d[h.a]) + times(-partial, d[h.b]);
    }
    case OpPlusConstant: case OpMinusConstant: return d[h.a];
    case OpScale: return times(v[h.b], d[h.a]);
    case OpSquaredDifferenceConstant: return times(2 * (v[h.a] - v[h.b]), d[h.a]);
    default:
      if (keeps_slope(h.op)) return times(w.slope[id], d[h.a]);
      return other_node_tangent(tape, id, w);
  }
}

template <bool Second>
void add_adjoint(Workspace& w, int to, double first, double second) {
  w.adjoint[to] += first;
  if (Second) w.adjoint_tangent[to] += second;
}

// The node range [begin, end) of the subtree rooted at node root.
struct Span {
  int begin, end;
};

Span subtree(const Tape& tape, int root) { return Span{tape.nodes[root].begin, root + 1}; }

// Passes node id's adjoint a, and with Second its adjoint tangent ad, on to
// its operands.
template <bool Second>
void push_adjoint(const Tape& tape, int id, double a, double ad, Workspace& w) {
  int slot = slot_of(tape, id);
  const TapeNode& t = tape.nodes[id];
  const int* o = operands_of(tape, t);
  if (t.op == OpSum) {
    for (int i = 0; i < t.count; ++i) add_adjoint<Second>(w, o[i], a, ad);
    return;
  }
  if (selects(t.op)) {
    add_adjoint<Second>(w, selected_slot(t, o, w.value.data()), a, ad);
    return;
  }
  if (is_flat_list(t.op)) return;
  if (t.op == OpPlTerm) {
    double s = plterm_slope(tape.plterm_data.data() + t.index, t.pieces, w.value[o[0]]);
    add_adjoint<Second>(w, o[0], times(s, a), times(s, ad));
    return;
  }
  bool binary = t.count > 1;
  double va = w.value[o[0]], vb = binary ? w.value[o[1]] : 0;
  if constexpr (!Second) {
    FirstPartials p = operator_first_partials(t.op, va, vb, w.value[slot]);
    w.adjoint[o[0]] += times(p.da, a);
    if (binary) w.adjoint[o[1]] += times(p.db, a);
    return;
  }
  Partials p = keeps_slope(t.op) ? partials_from_slope(t.op, va, vb, w.value[slot], w.slope[id])
                                 : operator_partials(t.op, va, vb, w.value[slot]);
  double da = w.tangent[o[0]];
  double db = binary ? w.tangent[o[1]] : 0;
  add_adjoint<true>(w, o[0], times(p.da, a),
                    times(p.da, ad) + times(times(p.daa, da) + times(p.dab, db), a));
  if (binary) {
    add_adjoint<true>(w, o[1], times(p.db, a),
                      times(p.db, ad) + times(times(p.dab, da) + times(p.dbb, db), a));
  }
}

// The adjoints of the nodes of s, latest first, passed on to their
// operands; each is zero again once passed on. The first-order sweep takes
// the commonest operators, and the slopes the value sweep kept, itself.
template <bool Second>
void sweep_adjoints(const Tape& tape, Span s, Workspace& w) {
  double* adj = w.adjoint.data();
  double* node_adj = adj + tape.first_node;
  double* node_adj_tangent = w.adjoint_tangent.data() + tape.first_node;
  const double* v = w.value.data();
  for (int id = s.end - 1; id >= s.begin; --id) {
    double a = node_adj[id];
    double ad = Second ? node_adj_tangent[id] : 0;
    if (a == 0 && ad == 0) continue;
    node_adj[id] = 0;
    if (Second) {
      node_adj_tangent[id] = 0;
      push_adjoint<true>(tape, id, a, ad, w);
      continue;
    }
    const HotNode& t = tape.hot[id];
    switch (t.op) {
      case OpPlus: adj[t.a] += a; adj[t.b] += a; break;
      case OpMinus: adj[t.a] += a; adj[t.b] -= a; break;
      case OpMult: adj[t.a] += v[t.b] * a; adj[t.b] += v[t.a] * a; break;
      case OpNeg: adj[t.a] -= a; break;
      case OpSquare: adj[t.a] += 2 * v[t.a] * a; break;
      case OpSquaredDifference: {
        double partial = 2 * (v[t.a] - v[t.b]) * a;
        adj[t.a] += partial;
        adj[t.b] -= partial;
        break;
      }
      case OpPlusConstant: case OpMinusConstant: adj[t.a] += a; break;
      case OpConstantMinus: adj[t.a] -= a; break;
      case OpScale: adj[t.a] += v[t.b] * a; break;
      case OpSquaredDifferenceConstant: adj[t.a] += 2 * (v[t.a] - v[t.b]) * a; break;
      default:
        if (keeps_slope(t.op)) {
          adj[t.a] += w.slope[id] * a;
        } else {
          push_adjoint<false>(tape, id, a, 0, w);
        }
    }
  }
}

// A reverse sweep from node root (seeded with `seed`) down through the
// defined variables it needs, latest first. Every node it reaches lies in
// those subtrees, so every node's adjoint is zero again when it ends.
template <bool Second>
void reverse_sweep(const Tape& tape, int root, const std::vector<int>& defined, double seed,
                   Workspace& w) {
  w.adjoint[slot_of(tape, root)] = seed;
  sweep_adjoints<Second>(tape, subtree(tape, root), w);
  for (auto k = defined.rbegin(); k != defined.rend(); ++k) {
    sweep_adjoints<Second>(tape, subtree(tape, tape.defined[*k].root), w);
  }
}

void forward_tangents(const Tape& tape, Span s, Workspace& w) {
  for (int id = s.begin; id < s.end; ++id) w.tangent[slot_of(tape, id)] = node_tangent(tape, id, w);
}

void sweep_values(const Tape& tape, Span s, Workspace& w) {
  const double* v = w.value.data();
  double* value = w.value.data() + tape.first_node;
  double* slope = w.slope.data();
  for (int k = s.begin; k < s.end; ++k) value[k] = node_value(tape, k, v, slope);
}

// Sweeps those of the defined variables `needed` not yet swept at this point.
void sweep_defined(const Tape& tape, const std::vector<int>& needed, Workspace& w) {
  for (int k : needed) {
    if (w.defined_swept[k]) continue;
    if (tape.defined[k].root >= 0) sweep_values(tape, subtree(tape, tape.defined[k].root), w);
    w.defined_swept[k] = 1;
  }
}

void sweep_objective(const Tape& tape, Workspace& w) {
  if (w.objective_swept) return;
  const Function& f = tape.objective;
  if (tape.has_objective && f.root >= 0) {
    sweep_defined(tape, f.defined, w);
    sweep_values(tape, subtree(tape, f.root), w);
  }
  w.objective_swept = true;
}

void sweep_constraints(const Tape& tape, Workspace& w) {
  if (w.constraints_swept) return;
  sweep_defined(tape, tape.constraint_defined, w);
  sweep_values(tape, Span{tape.constraint_begin, tape.constraint_end}, w);
  w.constraints_swept = true;
}

double function_value(const Tape& tape, const Function& f, const Workspace& w) {
  double sum = f.root >= 0 ? w.value[slot_of(tape, f.root)] : 0;
  for (const LinearTerm& term : f.linear) sum += term.coefficient * w.value[term.variable];
  return sum;
}

// f's gradient over f.variables into out; leaves the variables' adjoints
// zero again.
bool function_gradient(const Tape& tape, const Function& f, Workspace& w, double* out) {
  if (f.root >= 0) reverse_sweep<false>(tape, f.root, f.defined, 1.0, w);
  for (const LinearTerm& term : f.linear) w.adjoint[term.variable] += term.coefficient;
  bool finite = true;
  for (std::size_t i = 0; i < f.variables.size(); ++i) {
    double& g = w.adjoint[f.variables[i]];
    out[i] = g;
    finite = finite && std::isfinite(g);
    g = 0;
  }
  return finite;
}

// Adds weight * (element e's Hessian) into values: a sweep per variable.
void add_variable_hessian(const Tape& tape, const Element& e, double weight, Workspace& w,
                         double* values) {
  const std::vector<int>& v = e.variables;
  const int* slots = tape.hessian_slots.data() + e.hessian_begin;
  for (std::size_t a = 0; a < v.size(); ++a) {
    w.tangent[v[a]] = 1;
    for (int k : e.defined) forward_tangents(tape, subtree(tape, tape.defined[k].root), w);
    forward_tangents(tape, subtree(tape, e.root), w);
    reverse_sweep<true>(tape, e.root, e.defined, weight * e.sign, w);
    for (std::size_t b = a; b < v.size(); ++b) {
      values[slots[b * (b + 1) / 2 + a]] += w.adjoint_tangent[v[b]];
    }
    for (int j : v) {
      w.adjoint[j] = 0;
      w.adjoint_tangent[j] = 0;
    }
    w.tangent[v[a]] = 0;
  }
}

// Tangents swept at once through an element's internal variables.
constexpr int Block = 8;

// An element's sweep through its internal variables: its local slots'
// tangents (Block each), adjoints and adjoint tangents, and its nodes'
// partials, in the workspace's arrays.
struct LocalSweep {
  const Tape& tape;
  const Workspace& w;
  const InternalNode* nodes;  // the element's nonlinear nodes
  int node_count;
  const int* local_operands;  // InternalVariables::operands_begin on
  int m;                      // internal variables
  int width = 0;              // tangents in this sweep: internal variables first .. first + width
  double* tangent;
  double* adjoint;
  double* adjoint_tangent;
  Partials* partials;  // per node
  const double* zero;  // Block zeros: an operand with no tangent
  const int* local_operands_end = nullptr;  // set by forward

  const double* tangent_of(int local) const {
    return local < 0 ? zero : tangent + static_cast<std::size_t>(local) * Block;
  }

  // Each node's partials, from the values swept at this point.
  void find_partials() {
    for (int k = 0; k < node_count; ++k) {
      const InternalNode& t = nodes[k];
      if (t.op == OpSum || selects(t.op) || is_flat_list(t.op)) continue;
      double va = w.value[t.a];
      if (t.op == OpPlTerm) {
        const TapeNode& pl = tape.nodes[t.id];
        partials[k] = Partials{plterm_slope(tape.plterm_data.data() + pl.index, pl.pieces, va)};
        continue;
      }
      double vb = t.count > 1 ? w.value[t.b] : 0, y = w.value[slot_of(tape, t.id)];
      partials[k] = keeps_slope(t.op) ? partials_from_slope(t.op, va, vb, y, w.slope[t.id])
                                      : operator_partials(t.op, va, vb, y);
    }
  }

  // The operand a selecting node passes on.
  int selected(const InternalNode& t) const {
    return selected_operand(tape.nodes[t.id], operands_of(tape, tape.nodes[t.id]), w.value.data());
  }

  // Seeds internal variables first .. first + width and sweeps the nodes'
  // tangents forward.
  void forward(int first) {
    std::fill(tangent, tangent + static_cast<std::size_t>(m) * Block, 0.0);
    for (int j = 0; j < width; ++j) tangent[static_cast<std::size_t>(first + j) * Block + j] = 1;
    const int* lo = local_operands;
    for (int k = 0; k < node_count; ++k) {
      const InternalNode& t = nodes[k];
      double* out = tangent + static_cast<std::size_t>(m + k) * Block;
      std::fill(out, out + Block, 0.0);
      if (t.op == OpSum) {
        for (int i = 0; i < t.count; ++i) {
          if (lo[i] < 0) continue;
          const double* d = tangent_of(lo[i]);
          for (int j = 0; j < width; ++j) out[j] += d[j];
        }
      } else if (selects(t.op)) {
        const double* d = tangent_of(lo[selected(t)]);
        std::copy(d, d + width, out);
      } else if (!is_flat_list(t.op)) {
        const Partials& p = partials[k];
        const double* da = tangent_of(lo[0]);
        const double* db = t.count > 1 && t.op != OpPlTerm ? tangent_of(lo[1]) : zero;
        for (int j = 0; j < width; ++j) out[j] = times(p.da, da[j]) + times(p.db, db[j]);
      }
      lo += t.count;
    }
    local_operands_end = lo;
  }

  // Passes adjoint a and adjoint tangents ad, through `partial`, on to
  // local slot `to`, with the second-order part (c1 s1 + c2 s2) a, s1 and s2
  // the operands' tangents.
  void pass(int to, double partial, double a, const double* ad, const double* s1, double c1,
            const double* s2, double c2) {
    if (to < 0) return;
    adjoint[to] += times(partial, a);
    double* out = adjoint_tangent + static_cast<std::size_t>(to) * Block;
    for (int j = 0; j < width; ++j) {
      out[j] += times(partial, ad[j]) + times(times(c1, s1[j]) + times(c2, s2[j]), a);
    }
  }

  // After forward: the reverse sweep from the root (the last node),
  // seeded with `seed`, down to the internal variables; afterwards local
  // slot q's adjoint tangents hold row q of H over the swept tangents.
  void reverse(double seed) {
    std::size_t locals = static_cast<std::size_t>(m + node_count);
    std::fill(adjoint, adjoint + locals, 0.0);
    std::fill(adjoint_tangent, adjoint_tangent + locals * Block, 0.0);
    adjoint[locals - 1] = seed;
    const int* lo = local_operands_end;
    for (int k = node_count - 1; k >= 0; --k) {
      const InternalNode& t = nodes[k];
      lo -= t.count;
      double a = adjoint[m + k];
      const double* ad = adjoint_tangent + static_cast<std::size_t>(m + k) * Block;
      if (t.op == OpSum) {
        for (int i = 0; i < t.count; ++i) pass(lo[i], 1, a, ad, zero, 0, zero, 0);
      } else if (selects(t.op)) {
        pass(lo[selected(t)], 1, a, ad, zero, 0, zero, 0);
      } else if (t.op == OpPlTerm) {
        pass(lo[0], partials[k].da, a, ad, zero, 0, zero, 0);
      } else if (!is_flat_list(t.op)) {
        const Partials& p = partials[k];
        const double* da = tangent_of(lo[0]);
        bool binary = t.count > 1;
        const double* db = binary ? tangent_of(lo[1]) : zero;
        pass(lo[0], p.da, a, ad, da, p.daa, db, p.dab);
        if (binary) pass(lo[1], p.db, a, ad, da, p.dab, db, p.dbb);
      }
    }
  }
};

// Adds weight * (element e's Hessian) into values as C' H C, where H, the
// Hessian over the internal variables, takes a sweep over the element's
// nonlinear nodes per Block of them, and C holds their gradients. Column p
// of H adds (C' H)'s column p times C's row p, the lower triangle.
void add_internal_hessian(const Tape& tape, const Element& e, double weight, Workspace& w,
                          double* values) {
  const InternalVariables& in = e.internals;
  const int m = in.count;
  const std::size_t n = e.variables.size();
  if (m == 0) return;  // linear: no curvature
  LocalSweep sweep{tape,
                   w,
                   tape.internal_nodes.data() + in.nodes_begin,
                   in.nodes_end - in.nodes_begin,
                   tape.internal_operands.data() + in.operands_begin,
                   m,
                   0,
                   w.local_tangent.data(),
                   w.local_adjoint.data(),
                   w.local_adjoint_tangent.data(),
                   w.local_partials.data(),
                   w.local_zero.data()};
  sweep.find_partials();
  const double* c = tape.internal_coefficients.data() + in.coefficients_begin;
  double* row = w.gathered.data();  // (C' H)'s column p, over the variables
  // The element's lower triangle column by column (column b holds rows b
  // to n - 1), so that each column p of H adds along contiguous memory;
  // added into values once at the end, as its entries are scattered over
  // the Hessian and each column p adds to most of them.
  double* triangle = w.element_hessian.data();
  const std::size_t entries = n * (n + 1) / 2;
  std::fill(triangle, triangle + entries, 0.0);
  for (int first = 0; first < m; first += Block) {
    sweep.width = std::min(Block, m - first);
    sweep.forward(first);
    sweep.reverse(weight * e.sign);
    for (int j = 0; j < sweep.width; ++j) {
      std::fill(row, row + n, 0.0);
      for (int q = 0; q < m; ++q) {
        const double h = sweep.adjoint_tangent[static_cast<std::size_t>(q) * Block + j];
        if (h == 0) continue;
        const double* cq = c + static_cast<std::size_t>(q) * n;
        for (std::size_t a = 0; a < n; ++a) row[a] += h * cq[a];
      }
      const double* cp = c + static_cast<std::size_t>(first + j) * n;
      double* column = triangle;
      for (std::size_t b = 0; b < n; column += n - b, ++b) {
        const double cb = cp[b];
        if (cb == 0) continue;
        for (std::size_t a = b; a < n; ++a) column[a - b] += row[a] * cb;
      }
    }
  }
  const int* slots = tape.hessian_slots.data() + e.hessian_begin;
  const double* column = triangle;
  for (std::size_t b = 0; b < n; column += n - b, ++b) {
    for (std::size_t a = b; a < n; ++a) values[slots[a * (a + 1) / 2 + b]] += column[a - b];
  }
}

void add_element_hessian(const Tape& tape, const Element& e, double weight, Workspace& w,
                         double* values) {
  if (e.internals.used) {
    add_internal_hessian(tape, e, weight, w, values);
  } else {
    add_variable_hessian(tape, e, weight, w, values);
  }
}

// Sizes the workspace's arrays of the sweeps through internal variables
// for the tape's largest element.
void size_local_sweeps(const Tape& tape, Workspace& w) {
  std::size_t triangle = 0, locals = 0, nodes = 0;
  auto fit = [&](const Function& f) {
    for (const Element& e : f.elements) {
      if (!e.internals.used) continue;
      triangle = std::max(triangle, e.variables.size() * (e.variables.size() + 1) / 2);
      std::size_t count = static_cast<std::size_t>(e.internals.nodes_end - e.internals.nodes_begin);
      locals = std::max(locals, static_cast<std::size_t>(e.internals.count) + count);
      nodes = std::max(nodes, count);
    }
  };
  for (const Function& c : tape.constraints) fit(c);
  fit(tape.objective);
  w.local_tangent.assign(locals * Block, 0);
  w.local_adjoint.assign(locals, 0);
  w.local_adjoint_tangent.assign(locals * Block, 0);
  w.local_partials.assign(nodes, Partials{});
  w.local_zero.assign(Block, 0);
  w.element_hessian.assign(triangle, 0);
}

}  // namespace

Workspace make_workspace(const Tape& tape) {
  Workspace w;
  std::size_t slots = static_cast<std::size_t>(tape.first_node) + tape.nodes.size();
  w.value.assign(slots, 0);
  std::copy(tape.constants.begin(), tape.constants.end(), w.value.begin() + tape.n_var);
  w.adjoint.assign(slots, 0);
  w.tangent.assign(slots, 0);
  w.adjoint_tangent.assign(slots, 0);
  w.gathered.assign(static_cast<std::size_t>(tape.n_var), 0);
  size_local_sweeps(tape, w);
  w.slope.assign(tape.nodes.size(), 0);
  w.defined_swept.assign(tape.defined.size(), 0);
  return w;
}

void move_to(const Tape& tape, const double* x, Workspace& w) {
  std::copy(x, x + tape.n_var, w.value.begin());
  std::fill(w.defined_swept.begin(), w.defined_swept.end(), 0);
  w.objective_swept = w.constraints_swept = false;
}

void evaluate_at(const Tape& tape, const double* x, Workspace& w) {
  std::copy(x, x + tape.n_var, w.value.begin());
  sweep_values(tape, Span{0, static_cast<int>(tape.nodes.size())}, w);
  std::fill(w.defined_swept.begin(), w.defined_swept.end(), 1);
  w.objective_swept = w.constraints_swept = true;
}

bool objective_value(const Tape& tape, Workspace& w, double* value) {
  sweep_objective(tape, w);
  *value = tape.has_objective ? function_value(tape, tape.objective, w) : 0;
  return std::isfinite(*value);
}

bool constraint_values(const Tape& tape, Workspace& w, double* g) {
  sweep_constraints(tape, w);
  bool finite = true;
  for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
    g[i] = function_value(tape, tape.constraints[i], w);
    finite = finite && std::isfinite(g[i]);
  }
  return finite;
}

bool objective_gradient(const Tape& tape, Workspace& w, double* gradient) {
  std::fill(gradient, gradient + tape.n_var, 0.0);
  if (!tape.has_objective) return true;
  sweep_objective(tape, w);
  const Function& f = tape.objective;
  bool finite = function_gradient(tape, f, w, w.gathered.data());
  for (std::size_t i = 0; i < f.variables.size(); ++i) gradient[f.variables[i]] = w.gathered[i];
  return finite;
}

bool constraint_jacobian(const Tape& tape, Workspace& w, double* values) {
  sweep_constraints(tape, w);
  bool finite = true;
  for (const Function& c : tape.constraints) {
    finite = function_gradient(tape, c, w, values) && finite;
    values += c.variables.size();
  }
  return finite;
}

bool lagrangian_hessian(const Tape& tape, Workspace& w, double objective_weight,
                        const double* multipliers, double* values) {
  std::fill(values, values + tape.hessian.size(), 0.0);
  sweep_objective(tape, w);
  sweep_constraints(tape, w);
  if (tape.has_objective && objective_weight != 0) {
    for (const Element& e : tape.objective.elements) {
      add_element_hessian(tape, e, objective_weight, w, values);
    }
  }
  for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
    if (multipliers[i] == 0) continue;
    for (const Element& e : tape.constraints[i].elements) {
      add_element_hessian(tape, e, multipliers[i], w, values);
    }
  }
  return std::all_of(values, values + tape.hessian.size(),
                     [](double h) { return std::isfinite(h); });
}

}  // namespace solver
