#pragma once

#include <memory>
#include <string>
#include <vector>

#include "solver/tape/tape.h"

// ADOL-C's side of sweep_bench: its tapes, recorded from one of our compiled
// tapes, and its drivers, called directly. Built only where ADOL-C and
// ColPack are found (SOLVE_BENCH_HAVE_ADOLC).

// One entry of a sparse matrix.
struct Entry {
  int row = 0, column = 0;
  double value = 0;
};

// How a sparse matrix is compressed with a ColPack seed and recovered.
enum class Compression {
  JacobianColumns,  // fov_forward with a column colouring
  JacobianRows,     // zos_forward (keep = 1) and fov_reverse with a row colouring
  HessianDirect,    // hess_mat with a star colouring, direct recovery
  HessianIndirect,  // hess_mat with an acyclic colouring, indirect recovery
};

struct Peer;
struct PeerDeleter {
  void operator()(Peer* peer) const;
};
using PeerHandle = std::unique_ptr<Peer, PeerDeleter>;

// ColPack's loops run in OpenMP threads: one, as our sweeps run in one.
// False when this build cannot set it.
bool use_one_thread();

// Records three tapes at x: the objective, the constraint bodies and the
// Lagrangian objective_weight * objective + sum multipliers[i] * constraint
// i, the weights fixed as constants. Nothing, and *why, when the tape holds
// an operator not mapped to ADOL-C's.
PeerHandle record_peer(const solver::Tape& tape, const std::vector<double>& x,
                       double objective_weight, const std::vector<double>& multipliers,
                       std::string* why);

// The operations and the most live locations of each tape, and whether any
// of its buffers went to a file.
std::string peer_tape_sizes(const Peer& peer);

// Whether a buffer overflowed to a file (ADOLC-*.tap in the working
// folder, removed with the peer) since the tapes were recorded.
bool peer_wrote_files(const Peer& peer);

// zos_forward on the objective's tape, keep = 0 (value alone) or keep = 1
// (ready for peer_gradient). False where ADOL-C reports an error.
bool peer_value(Peer& peer, const double* x, bool keep, double* value);

// fos_reverse on the objective's tape after peer_value with keep.
bool peer_gradient(Peer& peer, double* gradient);

bool peer_constraint_values(Peer& peer, const double* x, double* values);
bool peer_lagrangian_value(Peer& peer, const double* x, double* value);

// Sparsity patterns (jac_pat, hess_pat, safe mode) and ColPack colourings
// with their seeds, once. False, and *why, where a driver fails.
bool prepare_jacobian(Peer& peer, const double* x, std::string* why);
bool prepare_hessian(Peer& peer, const double* x, std::string* why);

// Colours (columns of the seed) of a compression, once prepared.
int peer_colours(const Peer& peer, Compression c);

// The compressed matrix at x and its recovery, in coordinate format: the
// first call allocates the entries (ColPack's _unmanaged recovery), later
// calls reuse them (_usermem). False where a driver fails.
bool peer_sparse(Peer& peer, Compression c, const double* x);

// The entries of the last peer_sparse with c: the Hessian's upper triangle.
std::vector<Entry> peer_entries(const Peer& peer, Compression c);
