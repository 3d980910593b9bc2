/*
 * Records a solver tape as ADOL-C tapes and drives ADOL-C's forward and reverse drivers, with
 * ColPack's colourings, to give values, gradients and sparse Jacobians and Hessians to measure
 * against. record_peer rejects a tape with any operator outside the three lists, then records an
 * objective tape, a constraints tape when there are constraints, and a Lagrangian tape, each under
 * a fresh tag, through Recorder. prepare_jacobian and prepare_hessian must come before peer_sparse
 * for their compressions: they build the patterns, colourings, seeds and compressed buffers that
 * peer_sparse fills and recovers entries from. prepare_hessian may record the Lagrangian again
 * under a new tag. peer_gradient reads what a peer_value with keep set left behind.
 */
#include "bench/adolc_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "solver/nl/nl_model.h"

// ADOL-C's and ColPack's headers last: ColPack's say `using namespace std`.
#include <adolc/adolc.h>
#include <ColPack/ColPackHeaders.h>

namespace {

using solver::Function;
using solver::LinearTerm;
using solver::Tape;
using solver::TapeNode;
using enum solver::Opcode;

// Each tape has a tag of its own, so that the Lagrangian's tape recorded a
// second time (make_room_for_hess_mat) never meets the buffers of the tape
// it replaces.
short fresh_tag() {
  // Shared by every peer in the process; the first call gives 1, so 0 is never a tag, which Peer
  // uses to mean no tape.
  static short next = 0;
  return ++next;
}

// Picks the functions a recording ends in: the objective alone, every constraint, or the weighted
// sum of both.
enum class TapeOf { Objective, Constraints, Lagrangian };

// The operators recorded here; the others (comparisons, logic, the
// conditionals, rounding, piecewise-linear terms) are not.
constexpr int Arithmetic[] = {OpPlus,          OpMinus,         OpMult,          OpDiv,
                              OpNeg,           OpSum,           OpMin,           OpMax,
                              OpAbs,           OpPlusConstant,  OpMinusConstant, OpConstantMinus,
                              OpScale,         OpSquaredDifferenceConstant};
constexpr int Powers[] = {OpPow,    OpPowConstExp,       OpPowConstBase, OpIntegerPower,
                          OpSquare, OpSquaredDifference, OpSqrt};
constexpr int Transcendental[] = {OpExp,   OpLog,   OpLog10, OpSin,  OpCos,  OpTan,
                                  OpSinh,  OpCosh,  OpTanh,  OpAsin, OpAcos, OpAtan,
                                  OpAtan2, OpAsinh, OpAcosh, OpAtanh};

// A linear search of the three lists; record_peer runs it on every node before recording anything.
bool mapped(int op) {
  auto in = [op](const auto& list) {
    return std::find(std::begin(list), std::end(list), op) != std::end(list);
  };
  return in(Arithmetic) || in(Powers) || in(Transcendental);
}

// Marks the nodes of f's value: its own subtree and those of the defined
// variables it needs.
void mark_function(const Tape& tape, const Function& f, std::vector<char>& needed) {
  // Relies on a subtree's nodes having consecutive ids that end at its root: a root of 12 with
  // begin 9 marks 9, 10, 11 and 12.
  auto mark_subtree = [&](int root) {
    for (int id = tape.nodes[root].begin; id <= root; ++id) needed[id] = 1;
  };
  // A negative root means f has no expression, only linear terms.
  if (f.root >= 0) mark_subtree(f.root);
  for (int k : f.defined) mark_subtree(tape.defined[k].root);
}

// For Objective only the objective is marked, for Constraints only the constraints, and for
// Lagrangian, which differs from both, all of them.
std::vector<char> needed_nodes(const Tape& tape, TapeOf what) {
  std::vector<char> needed(tape.nodes.size(), 0);
  if (what != TapeOf::Constraints) mark_function(tape, tape.objective, needed);
  if (what != TapeOf::Objective) {
    for (const Function& c : tape.constraints) mark_function(tape, c, needed);
  }
  return needed;
}

// The roots whose values the dependents read after the sweep.
std::vector<char> kept_roots(const Tape& tape, TapeOf what) {
  std::vector<char> kept(tape.nodes.size(), 0);
  // These roots are read by function_value after the sweep, so release_operands must never free
  // them even when no later node reads them.
  if (what != TapeOf::Constraints && tape.objective.root >= 0) kept[tape.objective.root] = 1;
  if (what != TapeOf::Objective) {
    for (const Function& c : tape.constraints) {
      if (c.root >= 0) kept[c.root] = 1;
    }
  }
  return kept;
}

// For each node, the last needed node that reads it (-1: none).
std::vector<int> last_readers(const Tape& tape, const std::vector<char>& needed) {
  // Node k sits in slot first_node + k; slots below first_node are variables and constants, which
  // are never freed and so get no entry.
  std::vector<int> last(tape.nodes.size(), -1);
  for (std::size_t id = 0; id < tape.nodes.size(); ++id) {
    // Readers that are not recorded are skipped, so they cannot keep a node alive; since ids rise,
    // the last write leaves the largest reading id.
    if (!needed[id]) continue;
    const TapeNode& t = tape.nodes[id];
    for (int i = 0; i < t.count; ++i) {
      int slot = tape.operands[t.first + i];
      if (slot >= tape.first_node) last[slot - tape.first_node] = static_cast<int>(id);
    }
  }
  return last;
}

// Buffer sizes that hold the whole tape in memory: ADOL-C writes a buffer
// that overflows to a file, and reads it back from there.
unsigned int buffer_size(const Tape& tape) {
  // Example: 1,000 nodes, 2,500 operands, 300 constants, 200 variables, 50 constraints and 950
  // linear terms make 5,000 items and a size of 19,096.
  std::size_t linear = tape.objective.linear.size();
  for (const Function& c : tape.constraints) linear += c.linear.size();
  std::size_t items = tape.nodes.size() + tape.operands.size() + tape.constants.size() +
                      static_cast<std::size_t>(tape.n_var) + tape.constraints.size() + linear;
  return static_cast<unsigned int>(3 * items + 4096);
}

// Walks our tape in order with an adouble per slot: the variables, the
// constants, then each needed node, freed after its last reader so that
// ADOL-C reuses its locations as it would for a program's temporaries.
struct Recorder {
  const Tape& tape;
  std::vector<adouble> variables;
  std::vector<adouble> constants;
  std::vector<std::unique_ptr<adouble>> nodes;
  std::vector<int> last_reader;
  std::vector<char> kept;

  Recorder(const Tape& t, const std::vector<double>& x, const std::vector<char>& needed,
           std::vector<char> roots)
      : tape(t),
        nodes(t.nodes.size()),
        last_reader(last_readers(t, needed)),
        kept(std::move(roots)) {
    // The reserve keeps emplace_back from reallocating, so each adouble is constructed once in
    // place; <<= makes variable j independent number j with value x[j].
    variables.reserve(tape.n_var);
    for (int j = 0; j < tape.n_var; ++j) {
      variables.emplace_back();
      variables[j] <<= x[j];
    }
    constants.reserve(tape.constants.size());
    // These adoubles serve only where a constant cannot be given as a double: a unary operator on
    // it, or an operator whose operands are all constants.
    for (double c : tape.constants) constants.emplace_back(c);
  }

  // The slot layout: variables in [0, n_var), constants in [n_var, first_node), then nodes.
  bool is_constant(int slot) const { return slot >= tape.n_var && slot < tape.first_node; }
  double constant(int slot) const { return tape.constants[slot - tape.n_var]; }

  const adouble& slot(int s) const {
    if (s < tape.n_var) return variables[s];
    if (s < tape.first_node) return constants[s - tape.n_var];
    // The node's adouble is alive here because it was needed and its last needed reader, the node
    // being built, has not yet released it.
    return *nodes[s - tape.first_node];
  }

  // A constant exponent or base as a double, as a program would write it.
  adouble power(int base, int exponent) const {
    // A constant exponent is checked first, so with both constant the base is the constant's
    // adouble and the exponent a double.
    if (is_constant(exponent)) return pow(slot(base), constant(exponent));
    if (is_constant(base)) return pow(constant(base), slot(exponent));
    return pow(slot(base), slot(exponent));
  }

  // A two-operand operator with a constant operand given as a double, as a
  // program would write it, so that ADOL-C records no location for it.
  template <class Operator>
  adouble binary(const int* o, Operator apply) const {
    // With both operands constant neither branch applies and both are read as adoubles.
    if (is_constant(o[0]) && !is_constant(o[1])) return apply(constant(o[0]), slot(o[1]));
    if (is_constant(o[1]) && !is_constant(o[0])) return apply(slot(o[0]), constant(o[1]));
    return apply(slot(o[0]), slot(o[1]));
  }

  adouble sum(const int* o, int count) const {
    // One operand gives a copy of it; from two on, the sum starts from their addition rather than
    // from zero, so no extra assignment is recorded.
    if (count == 1) return slot(o[0]);
    adouble total = slot(o[0]) + slot(o[1]);
    for (int i = 2; i < count; ++i) total += slot(o[i]);
    return total;
  }

  adouble extreme(bool smallest, const int* o, int count) const {
    // A left-to-right fold of fmin or fmax over the operands.
    adouble best = slot(o[0]);
    for (int i = 1; i < count; ++i) {
      if (smallest) {
        best = fmin(best, slot(o[i]));
      } else {
        best = fmax(best, slot(o[i]));
      }
    }
    return best;
  }

  adouble node_value(const TapeNode& t) const {
    // The first operand is looked up before the switch, so every case, binary ones too, needs at
    // least one operand.
    const int* o = tape.operands.data() + t.first;
    const adouble& a = slot(o[0]);
    switch (t.op) {
      case OpPlus:
      case OpPlusConstant:
        return binary(o, [](const auto& x, const auto& y) -> adouble { return x + y; });
      case OpMinus:
      case OpMinusConstant:
        return binary(o, [](const auto& x, const auto& y) -> adouble { return x - y; });
      case OpConstantMinus:
        // The lambda swaps its arguments, so the value is operand 1 minus operand 0.
        return binary(o, [](const auto& x, const auto& y) -> adouble { return y - x; });
      case OpMult:
      case OpScale:
        return binary(o, [](const auto& x, const auto& y) -> adouble { return x * y; });
      case OpDiv:
        return binary(o, [](const auto& x, const auto& y) -> adouble { return x / y; });
      case OpNeg:
        return -a;
      case OpSquare:
        return a * a;
      case OpSquaredDifference:
      case OpSquaredDifferenceConstant: {
        // The difference is recorded once and multiplied by itself.
        adouble difference =
            binary(o, [](const auto& x, const auto& y) -> adouble { return x - y; });
        return difference * difference;
      }
      case OpPow:
      case OpPowConstExp:
      case OpPowConstBase:
      case OpIntegerPower:
        // All four power codes take the same path; power picks the form from which operand is
        // constant, not from the opcode.
        return power(o[0], o[1]);
      case OpSum:
        return sum(o, t.count);
      case OpMin:
        return extreme(true, o, t.count);
      case OpMax:
        return extreme(false, o, t.count);
      case OpAbs:
        return fabs(a);
      case OpSqrt:
        return sqrt(a);
      case OpExp:
        return exp(a);
      case OpLog:
        return log(a);
      case OpLog10:
        return log10(a);
      case OpSin:
        return sin(a);
      case OpCos:
        return cos(a);
      case OpTan:
        return tan(a);
      case OpSinh:
        return sinh(a);
      case OpCosh:
        return cosh(a);
      case OpTanh:
        return tanh(a);
      case OpAsin:
        return asin(a);
      case OpAcos:
        return acos(a);
      case OpAtan:
        return atan(a);
      case OpAtan2:
        // Operand 0 is atan2's first argument and operand 1 its second.
        return atan2(a, slot(o[1]));
      case OpAsinh:
        return asinh(a);
      case OpAcosh:
        return acosh(a);
      case OpAtanh:
        return atanh(a);
      default:
        return a;  // not reached: the tape was checked with mapped()
    }
  }

  // Frees an operand's adouble once this node is its last needed reader and it is not a kept root,
  // so ADOL-C can hand its location to a later node; an operand listed twice is reset twice, and
  // the second reset finds null and does nothing.
  void release_operands(const TapeNode& t, int id) {
    for (int i = 0; i < t.count; ++i) {
      int s = tape.operands[t.first + i];
      if (s < tape.first_node) continue;
      int k = s - tape.first_node;
      if (last_reader[k] == id && !kept[k]) nodes[k].reset();
    }
  }

  // Nodes go in id order, each built before its operands are released, so the operands are still
  // alive while node_value reads them.
  void sweep(const std::vector<char>& needed) {
    for (std::size_t id = 0; id < tape.nodes.size(); ++id) {
      if (!needed[id]) continue;
      const TapeNode& t = tape.nodes[id];
      // new with the returned adouble: constructed in place, no copy taped.
      nodes[id].reset(new adouble(node_value(t)));
      release_operands(t, static_cast<int>(id));
    }
  }

  adouble root_value(const Function& f) const {
    // With no expression the root contributes a constant zero.
    if (f.root >= 0) return *nodes[f.root];
    return 0.0;
  }

  // f's value: its expression's root plus its linear terms.
  adouble function_value(const Function& f) const {
    adouble value = root_value(f);
    // The coefficient stays a double, so only the variable's location is recorded for the term.
    for (const LinearTerm& term : f.linear) value += term.coefficient * variables[term.variable];
    return value;
  }
};

// Records one tape under tag; `taylors` is the size of its buffer of values
// kept for reverse sweeps.
void record_tape(short tag, TapeOf what, const Tape& tape, const std::vector<double>& x,
                 double objective_weight, const std::vector<double>& multipliers,
                 unsigned int taylors) {
  // trace_on gets the tag, keep 0 (no values kept while recording), then buffers for operations,
  // locations (four times larger), values and Taylor values.
  std::vector<char> needed = needed_nodes(tape, what);
  unsigned int buffer = buffer_size(tape);
  trace_on(tag, 0, buffer, 4 * buffer, buffer, taylors);
  {
    // The Recorder lives in this inner scope so that all its adoubles are destroyed while the tape
    // is still recording, before trace_off.
    Recorder r(tape, x, needed, kept_roots(tape, what));
    r.sweep(needed);
    double ignored = 0;
    if (what == TapeOf::Objective) {
      adouble f = r.function_value(tape.objective);
      // Marking with >>= makes f the tape's dependent; the value written to ignored is not used.
      f >>= ignored;
    } else if (what == TapeOf::Constraints) {
      // The constraints become dependents in their order, so dependent i, and Jacobian row i, is
      // constraint i.
      for (const Function& c : tape.constraints) {
        adouble g = r.function_value(c);
        g >>= ignored;
      }
    } else {
      // Example: weight 1 and multipliers 0.5 and -2 record f + 0.5 g0 - 2 g1; the weights are
      // recorded as doubles, so other weights need another recording.
      adouble lagrangian = objective_weight * r.function_value(tape.objective);
      for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
        lagrangian += multipliers[i] * r.function_value(tape.constraints[i]);
      }
      lagrangian >>= ignored;
    }
  }
  trace_off();
}

// A row-compressed pattern as ADOL-C's drivers fill it: row i has
// rows[i][0] entries, their columns in rows[i][1 ..].
struct Pattern {
  // Each row is freed with std::free; copying is deleted because two copies would free the same
  // rows twice.
  std::vector<unsigned int*> rows;

  Pattern() = default;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern() {
    for (unsigned int* row : rows) std::free(row);
  }
};

// One compression: ColPack's colouring with its seed (both owned by the
// colouring), the compressed matrix and the entries recovered from it.
struct Sparse {
  // Only one of the two colourings is set, by prepare_jacobian or prepare_hessian according to the
  // compression.
  std::unique_ptr<ColPack::BipartiteGraphPartialColoringInterface> bipartite;  // Jacobians
  std::unique_ptr<ColPack::GraphColoringInterface> graph;                      // Hessians
  ColPack::JacobianRecovery1D jacobian_recovery;
  ColPack::HessianRecovery hessian_recovery;
  // The seed's storage belongs to the colouring; seed_rows and seed_columns give its shape.
  double** seed = nullptr;
  int seed_rows = 0, seed_columns = 0;
  int colours = 0;
  // Made by myalloc2 in the prepare functions and freed with myfree2 here.
  double** compressed = nullptr;
  // Allocated by the first _unmanaged recovery and freed by this struct's destructor.
  unsigned int* entry_rows = nullptr;
  unsigned int* entry_columns = nullptr;
  double* entry_values = nullptr;
  int entries = 0;

  Sparse() = default;
  Sparse(const Sparse&) = delete;
  Sparse& operator=(const Sparse&) = delete;
  ~Sparse() {
    std::free(entry_rows);
    std::free(entry_columns);
    std::free(entry_values);
    if (compressed) myfree2(compressed);
  }
};

// Turns a compression into its slot in Peer::sparse, which has one slot for each of the four
// compressions used below.
int index_of(Compression c) { return static_cast<int>(c); }

}  // namespace

struct Peer {
  const Tape* tape = nullptr;
  int n = 0, m = 0;
  double objective_weight = 1;
  std::vector<double> multipliers;
  short objective_tag = 0, constraints_tag = 0, lagrangian_tag = 0;  // 0: none
  // The Taylor buffer the Lagrangian's current tape was recorded with; make_room_for_hess_mat
  // compares its need against it.
  unsigned int lagrangian_taylors = 0;
  std::vector<double> point;   // hess_mat takes x as a non-const pointer
  // Filled by the constraint drivers in peer_sparse as a side output.
  std::vector<double> values;  // the constraint values the forward drivers also give
  Pattern jacobian_pattern, hessian_pattern;
  // Indexed by index_of, one slot per compression.
  Sparse sparse[4];

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();
};

namespace {

// The files ADOL-C writes, in the working folder, for a buffer that
// overflows: none while the buffers hold the tapes.
std::vector<std::string> tape_files(const Peer& peer) {
  // Tag 0 is skipped because no tape was recorded under it.
  std::vector<std::string> files;
  for (short tag : {peer.objective_tag, peer.constraints_tag, peer.lagrangian_tag}) {
    if (!tag) continue;
    for (const char* kind : {"Operations", "Locations", "Values", "Taylors"}) {
      // The file names are built from the tag; only those that exist are returned.
      std::string file = std::string("ADOLC-") + kind + "_" + std::to_string(tag) + ".tap";
      if (std::filesystem::exists(file)) files.push_back(file);
    }
  }
  return files;
}

}  // namespace

// The tapes are removed first, then any overflow files still left in the working folder.
Peer::~Peer() {
  for (short tag : {objective_tag, constraints_tag, lagrangian_tag}) {
    if (tag) removeTape(tag, ADOLC_REMOVE_COMPLETELY);
  }
  for (const std::string& file : tape_files(*this)) std::remove(file.c_str());
}

// Deletes through the complete Peer type defined here.
void PeerDeleter::operator()(Peer* peer) const { delete peer; }

// True when any buffer overflowed into a file, so the timings include reading it back.
bool peer_wrote_files(const Peer& peer) { return !tape_files(peer).empty(); }

// Sets OpenMP to one thread when built with it and reports whether it did.
bool use_one_thread() {
#ifdef _OPENMP
  omp_set_num_threads(1);
  return true;
#else
  return false;
#endif
}

// The tape must outlive the peer, which keeps a pointer to it for recording the Lagrangian again;
// x needs n_var entries and multipliers one per constraint.
PeerHandle record_peer(const Tape& tape, const std::vector<double>& x, double objective_weight,
                       const std::vector<double>& multipliers, std::string* why) {
  // Every node is checked, even ones no function needs, before any tape is recorded, so a refusal
  // leaves no tape behind; why names the first unmapped operator.
  for (const TapeNode& t : tape.nodes) {
    if (!mapped(t.op)) {
      *why = "operator " + std::to_string(t.op) + " is not mapped to ADOL-C's";
      return nullptr;
    }
  }
  PeerHandle peer(new Peer);
  peer->tape = &tape;
  peer->n = tape.n_var;
  peer->m = static_cast<int>(tape.constraints.size());
  peer->objective_weight = objective_weight;
  peer->multipliers = multipliers;
  // The recording point is kept for hess_mat, which takes a non-const pointer, and for recording
  // again.
  peer->point = x;
  peer->values.assign(peer->m, 0.0);
  unsigned int taylors = buffer_size(tape);  // one value per overwrite, as zos_forward keeps
  peer->objective_tag = fresh_tag();
  record_tape(peer->objective_tag, TapeOf::Objective, tape, x, objective_weight, multipliers,
              taylors);
  // With no constraints constraints_tag stays 0, and the constraint drivers and tape_files skip
  // it.
  if (peer->m > 0) {
    peer->constraints_tag = fresh_tag();
    record_tape(peer->constraints_tag, TapeOf::Constraints, tape, x, 0, multipliers, taylors);
  }
  peer->lagrangian_tag = fresh_tag();
  peer->lagrangian_taylors = taylors;
  record_tape(peer->lagrangian_tag, TapeOf::Lagrangian, tape, x, objective_weight, multipliers,
              taylors);
  return peer;
}

std::string peer_tape_sizes(const Peer& peer) {
  std::string text = "ADOL-C tapes (operations, locations):";
  bool spilled = false;
  auto add = [&](const char* name, short tag) {
    // tapestats fills the array by the index names ADOL-C defines; the operation count and most
    // live locations are reported.
    std::size_t stats[STAT_SIZE];
    tapestats(tag, stats);
    text += std::string(" ") + name + " " + std::to_string(stats[NUM_OPERATIONS]) + ", " +
            std::to_string(stats[NUM_MAX_LIVES]) + ";";
    // Any of the three file-access counts being set means that tape's buffer overflowed.
    spilled = spilled || stats[OP_FILE_ACCESS] || stats[LOC_FILE_ACCESS] || stats[VAL_FILE_ACCESS];
  };
  add("objective", peer.objective_tag);
  // Without constraints there is no constraints tape to report.
  if (peer.m > 0) add("constraints", peer.constraints_tag);
  add("Lagrangian", peer.lagrangian_tag);
  if (spilled) text += " (a tape went to a file: its times include reading it back)";
  return text;
}

bool peer_value(Peer& peer, const double* x, bool keep, double* value) {
  // keep 1 keeps the Taylor values that a following peer_gradient reads; a negative return counts
  // as failure.
  return zos_forward(peer.objective_tag, 1, peer.n, keep ? 1 : 0, x, value) >= 0;
}

bool peer_gradient(Peer& peer, double* gradient) {
  // A single dependent weighted by 1, so the result is the objective's gradient at the point of
  // the last peer_value called with keep set.
  double weight = 1;
  return fos_reverse(peer.objective_tag, 1, peer.n, &weight, gradient) >= 0;
}

bool peer_constraint_values(Peer& peer, const double* x, double* values) {
  // keep 0: nothing is kept for a reverse sweep.
  return zos_forward(peer.constraints_tag, peer.m, peer.n, 0, x, values) >= 0;
}

bool peer_lagrangian_value(Peer& peer, const double* x, double* value) {
  return zos_forward(peer.lagrangian_tag, 1, peer.n, 0, x, value) >= 0;
}

bool prepare_jacobian(Peer& peer, const double* x, std::string* why) {
  // Each row starts null and jac_pat allocates it; the Pattern frees them.
  peer.jacobian_pattern.rows.assign(peer.m, nullptr);
  int options[3] = {0, 0, 0};  // index domains, safe mode, direction chosen by ADOL-C
  if (jac_pat(peer.constraints_tag, peer.m, peer.n, x, peer.jacobian_pattern.rows.data(), options) <
      0) {
    *why = "jac_pat failed";
    return false;
  }
  unsigned int** pattern = peer.jacobian_pattern.rows.data();
  Sparse& columns = peer.sparse[index_of(Compression::JacobianColumns)];
  // Both colourings read the same pattern, which stays owned by jacobian_pattern.
  columns.bipartite.reset(
      new ColPack::BipartiteGraphPartialColoringInterface(SRC_MEM_ADOLC, pattern, peer.m, peer.n));
  columns.bipartite->GenerateSeedJacobian(&columns.seed, &columns.seed_rows, &columns.seed_columns,
                                          "SMALLEST_LAST", "COLUMN_PARTIAL_DISTANCE_TWO");
  // A column seed of n rows and colours columns; the compressed Jacobian is then m by colours.
  columns.colours = columns.seed_columns;  // the seed is n x colours
  Sparse& rows = peer.sparse[index_of(Compression::JacobianRows)];
  rows.bipartite.reset(
      new ColPack::BipartiteGraphPartialColoringInterface(SRC_MEM_ADOLC, pattern, peer.m, peer.n));
  rows.bipartite->GenerateSeedJacobian(&rows.seed, &rows.seed_rows, &rows.seed_columns,
                                       "SMALLEST_LAST", "ROW_PARTIAL_DISTANCE_TWO");
  // A row seed of colours rows and m columns; the compressed Jacobian is then colours by n.
  rows.colours = rows.seed_rows;  // the seed is colours x m
  // Checked only after both colourings are made; the compressed buffers are allocated only when
  // both have a colour.
  if (columns.colours < 1 || rows.colours < 1) {
    *why = "the Jacobian's pattern is empty";
    return false;
  }
  columns.compressed = myalloc2(peer.m, columns.colours);
  rows.compressed = myalloc2(rows.colours, peer.n);
  return true;
}

namespace {

// hess_mat keeps, per overwrite, a value and one tangent per colour: where
// that outgrows the Lagrangian's buffer, its tape is recorded again with
// room for them, under a fresh tag.
void make_room_for_hess_mat(Peer& peer) {
  // TAY_STACK_SIZE is the Lagrangian tape's Taylor stack size from the recording.
  std::size_t stats[STAT_SIZE];
  tapestats(peer.lagrangian_tag, stats);
  // One Lagrangian tape serves both Hessian compressions, so the larger colour count decides.
  int colours = std::max(peer.sparse[index_of(Compression::HessianDirect)].colours,
                         peer.sparse[index_of(Compression::HessianIndirect)].colours);
  // Example: a stack of 10,000 and 8 colours need 104,096; against a buffer of 50,000 the tape is
  // recorded again with 104,096.
  std::size_t needed = stats[TAY_STACK_SIZE] * (2 + static_cast<std::size_t>(colours)) + 4096;
  if (needed <= peer.lagrangian_taylors) return;
  // The old tape and its buffers are removed before its tag is dropped; the new recording makes
  // the same operations, so the Hessian pattern still holds.
  removeTape(peer.lagrangian_tag, ADOLC_REMOVE_COMPLETELY);
  peer.lagrangian_tag = fresh_tag();
  peer.lagrangian_taylors = static_cast<unsigned int>(needed);
  record_tape(peer.lagrangian_tag, TapeOf::Lagrangian, *peer.tape, peer.point,
              peer.objective_weight, peer.multipliers, peer.lagrangian_taylors);
}

}  // namespace

bool prepare_hessian(Peer& peer, const double* x, std::string* why) {
  // Each row starts null and hess_pat allocates it.
  peer.hessian_pattern.rows.assign(peer.n, nullptr);
  if (hess_pat(peer.lagrangian_tag, peer.n, x, peer.hessian_pattern.rows.data(), 0) < 0) {
    *why = "hess_pat failed";
    return false;
  }
  // Colours one Hessian compression from the shared pattern; its seed is n by colours, and the
  // compressed buffer, n by colours, is made only when there is a colour.
  auto colour = [&](Compression c, const char* variant) {
    Sparse& s = peer.sparse[index_of(c)];
    s.graph.reset(new ColPack::GraphColoringInterface(SRC_MEM_ADOLC,
                                                      peer.hessian_pattern.rows.data(), peer.n));
    s.graph->GenerateSeedHessian(&s.seed, &s.seed_rows, &s.seed_columns, "SMALLEST_LAST", variant);
    s.colours = s.seed_columns;  // the seed is n x colours
    if (s.colours > 0) s.compressed = myalloc2(peer.n, s.colours);
    return s.colours > 0;
  };
  // Star colouring serves direct recovery and acyclic colouring indirect recovery; if the first is
  // empty the second is not made.
  if (!colour(Compression::HessianDirect, "STAR") ||
      !colour(Compression::HessianIndirect, "ACYCLIC_FOR_INDIRECT_RECOVERY")) {
    *why = "the Hessian's pattern is empty";
    return false;
  }
  // Run only after both colourings, since the room needed grows with the larger colour count.
  make_room_for_hess_mat(peer);
  return true;
}

// The number of directions each evaluation of that compression pushes through the tape.
int peer_colours(const Peer& peer, Compression c) { return peer.sparse[index_of(c)].colours; }

namespace {

// The first recovery allocates the entries (_unmanaged); later ones fill
// them (_usermem), as ADOL-C's own sparse drivers do when called again.
void recover_jacobian(Peer& peer, Compression c) {
  Sparse& s = peer.sparse[index_of(c)];
  unsigned int** pattern = peer.jacobian_pattern.rows.data();
  ColPack::JacobianRecovery1D& r = s.jacobian_recovery;
  // No entries yet means this is the first recovery for this compression.
  bool first = s.entry_values == nullptr;
  if (c == Compression::JacobianColumns && first) {
    // The _unmanaged call allocates the three arrays and returns their length; later _usermem
    // calls write into them, and the length stays that of the first call since the pattern does
    // not change.
    s.entries = r.RecoverD2Cln_CoordinateFormat_unmanaged(
        s.bipartite.get(), s.compressed, pattern, &s.entry_rows, &s.entry_columns, &s.entry_values);
  } else if (c == Compression::JacobianColumns) {
    r.RecoverD2Cln_CoordinateFormat_usermem(s.bipartite.get(), s.compressed, pattern, &s.entry_rows,
                                            &s.entry_columns, &s.entry_values);
  } else if (first) {
    s.entries = r.RecoverD2Row_CoordinateFormat_unmanaged(
        s.bipartite.get(), s.compressed, pattern, &s.entry_rows, &s.entry_columns, &s.entry_values);
  } else {
    r.RecoverD2Row_CoordinateFormat_usermem(s.bipartite.get(), s.compressed, pattern, &s.entry_rows,
                                            &s.entry_columns, &s.entry_values);
  }
}

void recover_hessian(Peer& peer, Compression c) {
  Sparse& s = peer.sparse[index_of(c)];
  unsigned int** pattern = peer.hessian_pattern.rows.data();
  ColPack::HessianRecovery& r = s.hessian_recovery;
  // Same first-call rule as for the Jacobians.
  bool first = s.entry_values == nullptr;
  if (c == Compression::HessianDirect && first) {
    s.entries = r.DirectRecover_CoordinateFormat_unmanaged(
        s.graph.get(), s.compressed, pattern, &s.entry_rows, &s.entry_columns, &s.entry_values);
  } else if (c == Compression::HessianDirect) {
    r.DirectRecover_CoordinateFormat_usermem(s.graph.get(), s.compressed, pattern, &s.entry_rows,
                                             &s.entry_columns, &s.entry_values);
  } else if (first) {
    s.entries = r.IndirectRecover_CoordinateFormat_unmanaged(
        s.graph.get(), s.compressed, pattern, &s.entry_rows, &s.entry_columns, &s.entry_values);
  } else {
    r.IndirectRecover_CoordinateFormat_usermem(s.graph.get(), s.compressed, pattern, &s.entry_rows,
                                               &s.entry_columns, &s.entry_values);
  }
}

}  // namespace

bool peer_sparse(Peer& peer, Compression c, const double* x) {
  Sparse& s = peer.sparse[index_of(c)];
  switch (c) {
    case Compression::JacobianColumns:
      // Forward mode with one direction per colour: values go to peer.values and the m by colours
      // product with the seed to compressed.
      if (fov_forward(peer.constraints_tag, peer.m, peer.n, s.colours, x, s.seed,
                      peer.values.data(), s.compressed) < 0) {
        return false;
      }
      recover_jacobian(peer, c);
      return true;
    case Compression::JacobianRows:
      // The zero-order forward with keep 1 lays down the values that fov_reverse needs, which then
      // gives the colours by n product of the seed with the Jacobian.
      if (zos_forward(peer.constraints_tag, peer.m, peer.n, 1, x, peer.values.data()) < 0 ||
          fov_reverse(peer.constraints_tag, peer.m, peer.n, s.colours, s.seed, s.compressed) < 0) {
        return false;
      }
      recover_jacobian(peer, c);
      return true;
    case Compression::HessianDirect:
    case Compression::HessianIndirect:
      // hess_mat takes x as a non-const pointer, so it is copied into point first; point then
      // holds the last Hessian point, which a later recording uses.
      std::copy(x, x + peer.n, peer.point.begin());
      if (hess_mat(peer.lagrangian_tag, peer.n, s.colours, peer.point.data(), s.seed,
                   s.compressed) < 0) {
        return false;
      }
      recover_hessian(peer, c);
      return true;
  }
  // Reached only for a value outside the four compressions.
  return false;
}

std::vector<Entry> peer_entries(const Peer& peer, Compression c) {
  const Sparse& s = peer.sparse[index_of(c)];
  std::vector<Entry> entries;
  // Empty until the first recovery for c, since entries stays 0 until then.
  for (int k = 0; k < s.entries; ++k) {
    entries.push_back(Entry{static_cast<int>(s.entry_rows[k]), static_cast<int>(s.entry_columns[k]),
                            s.entry_values[k]});
  }
  return entries;
}
