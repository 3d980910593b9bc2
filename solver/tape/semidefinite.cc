#include "solver/tape/semidefinite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace solver {

namespace {

int root_of(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// A block's lower triangle by rows, each from its first nonzero column to
// the diagonal (its envelope, which L D L^T fills in and never leaves).
struct Envelope {
  int n = 0;
  std::vector<int> first;              // per row: its first column
  std::vector<std::size_t> start;      // per row: where its entries begin
  std::vector<double> values;

  double& at(int i, int j) { return values[start[i] + (j - first[i])]; }
};

// The block of `entries` (indices local to it, 0..n-1) times `sign`; false
// where its envelope is larger than LargestEnvelope.
bool build_envelope(const std::vector<SymmetricEntry>& entries, int n, double sign, Envelope* e) {
  e->n = n;
  e->first.resize(n);
  std::iota(e->first.begin(), e->first.end(), 0);
  for (const SymmetricEntry& x : entries) {
    int i = std::max(x.row, x.column), j = std::min(x.row, x.column);
    e->first[i] = std::min(e->first[i], j);
  }
  e->start.resize(n);
  std::size_t size = 0;
  for (int i = 0; i < n; ++i) {
    e->start[i] = size;
    size += static_cast<std::size_t>(i - e->first[i] + 1);
  }
  if (size > LargestEnvelope) return false;
  e->values.assign(size, 0.0);
  for (const SymmetricEntry& x : entries) {
    e->at(std::max(x.row, x.column), std::min(x.row, x.column)) += sign * x.value;
  }
  return true;
}

// The tolerance of the header for a block whose largest entry is `largest`.
double tolerance_for(double largest, int n) {
  return 16.0 * n * std::numeric_limits<double>::epsilon() * largest;
}

double largest_entry(const Envelope& e) {
  double largest = 0;
  for (double v : e.values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// D A D with D the inverse square roots of A's diagonal (1 where it is
// zero): the same definiteness, with entries of comparable size, so that
// one tolerance fits every entry. False where a diagonal entry is negative.
bool equilibrate(Envelope& e) {
  const double tolerance = tolerance_for(largest_entry(e), e.n);
  std::vector<double> scale(e.n, 1.0);
  for (int i = 0; i < e.n; ++i) {
    double d = e.at(i, i);
    if (d < -tolerance) return false;
    if (d > tolerance) scale[i] = 1 / std::sqrt(d);
  }
  for (int i = 0; i < e.n; ++i) {
    for (int j = e.first[i]; j <= i; ++j) e.at(i, j) *= scale[i] * scale[j];
  }
  return true;
}

// Positive semidefinite within the tolerance of the header, by L D L^T row
// by row: row i's entries become L_ij d_j (then L_ij) and d_i. A zero pivot
// d_j needs the entries below it zero, as a semidefinite matrix's are.
bool is_positive_semidefinite(Envelope e) {
  if (largest_entry(e) == 0) return true;
  if (!std::isfinite(largest_entry(e)) || !equilibrate(e)) return false;
  const double tolerance = tolerance_for(largest_entry(e), e.n);
  std::vector<double> pivot(e.n, 0.0);
  std::vector<double> w;  // row i's L_ij d_j
  for (int i = 0; i < e.n; ++i) {
    const int fi = e.first[i];
    w.assign(i - fi, 0.0);
    double d = e.at(i, i);
    for (int j = fi; j < i; ++j) {
      double v = e.at(i, j);
      for (int k = std::max(fi, e.first[j]); k < j; ++k) v -= w[k - fi] * e.at(j, k);
      w[j - fi] = v;
      if (pivot[j] == 0) {
        if (std::fabs(v) > tolerance) return false;
        e.at(i, j) = 0;
        w[j - fi] = 0;
      } else {
        e.at(i, j) = v / pivot[j];
        d -= e.at(i, j) * v;
      }
    }
    if (d < -tolerance) return false;
    pivot[i] = d > tolerance ? d : 0;
  }
  return true;
}

}  // namespace

Definiteness definiteness_of(const std::vector<SymmetricEntry>& original) {
  // Indices renumbered 0..m-1 in their own order, which keeps a banded
  // matrix's envelope narrow.
  std::vector<int> indices;
  for (const SymmetricEntry& e : original) {
    if (e.value == 0) continue;
    indices.push_back(e.row);
    indices.push_back(e.column);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const int m = static_cast<int>(indices.size());
  std::unordered_map<int, int> number_of;
  for (int i = 0; i < m; ++i) number_of[indices[i]] = i;

  std::vector<int> parent(m);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<SymmetricEntry> entries;
  entries.reserve(original.size());
  for (const SymmetricEntry& e : original) {
    if (e.value == 0) continue;
    entries.push_back(SymmetricEntry{number_of[e.row], number_of[e.column], e.value});
    parent[root_of(parent, entries.back().row)] = root_of(parent, entries.back().column);
  }
  // Blocks, each numbered 0..n-1 in index order.
  std::vector<int> size_of(m, 0), local(m);
  for (int i = 0; i < m; ++i) local[i] = size_of[root_of(parent, i)]++;
  std::vector<std::vector<SymmetricEntry>> entries_of(m);
  for (const SymmetricEntry& e : entries) {
    SymmetricEntry in_block{local[e.row], local[e.column], e.value};
    entries_of[root_of(parent, e.row)].push_back(in_block);
  }

  bool positive = true, negative = true;
  for (int r = 0; r < m; ++r) {
    if (entries_of[r].empty()) continue;
    Envelope plus, minus;
    if (!build_envelope(entries_of[r], size_of[r], 1, &plus) ||
        !build_envelope(entries_of[r], size_of[r], -1, &minus)) {
      return Definiteness::TooLarge;
    }
    if (positive) positive = is_positive_semidefinite(std::move(plus));
    if (negative) negative = is_positive_semidefinite(std::move(minus));
    if (!positive && !negative) return Definiteness::Indefinite;
  }
  if (positive && negative) return Definiteness::Zero;
  return positive ? Definiteness::PositiveSemidefinite : Definiteness::NegativeSemidefinite;
}

}  // namespace solver
