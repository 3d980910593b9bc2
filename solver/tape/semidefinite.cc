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

// The tolerance of the header for a matrix whose largest entry is `largest`.
double tolerance_for(double largest, int n) {
  return 16.0 * n * std::numeric_limits<double>::epsilon() * largest;
}

double largest_entry(const std::vector<double>& a) {
  double largest = 0;
  for (double v : a) largest = std::max(largest, std::fabs(v));
  return largest;
}

// D a D with D the inverse square roots of a's diagonal (1 where it is
// zero): the same definiteness, with entries of comparable size, so that
// one tolerance fits every entry. False where a diagonal entry is negative.
bool equilibrate(std::vector<double>& a, int n) {
  const double tolerance = tolerance_for(largest_entry(a), n);
  std::vector<double> scale(n, 1.0);
  for (int i = 0; i < n; ++i) {
    double d = a[i * n + i];
    if (d < -tolerance) return false;
    if (d > tolerance) scale[i] = 1 / std::sqrt(d);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) a[i * n + j] *= scale[i] * scale[j];
  }
  return true;
}

// Positive semidefinite within the tolerance of the header; a is the dense
// lower triangle, row by row (a[i * n + j], j <= i), overwritten.
bool is_positive_semidefinite(std::vector<double> a, int n) {
  if (largest_entry(a) == 0) return true;
  if (!std::isfinite(largest_entry(a)) || !equilibrate(a, n)) return false;
  const double tolerance = tolerance_for(largest_entry(a), n);
  for (int k = 0; k < n; ++k) {
    double pivot = a[k * n + k];
    if (pivot < -tolerance) return false;
    if (pivot <= tolerance) {
      for (int i = k + 1; i < n; ++i) {
        if (std::fabs(a[i * n + k]) > tolerance) return false;
      }
      continue;
    }
    for (int i = k + 1; i < n; ++i) {
      double l = a[i * n + k] / pivot;
      if (l == 0) continue;
      for (int j = k + 1; j <= i; ++j) a[i * n + j] -= l * a[j * n + k];
    }
  }
  return true;
}

// The block's dense lower triangle, with `sign` applied.
std::vector<double> dense_block(const std::vector<SymmetricEntry>& entries,
                                const std::vector<int>& members, const std::vector<int>& local,
                                double sign) {
  const int n = static_cast<int>(members.size());
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  for (const SymmetricEntry& e : entries) {
    int i = local[e.row], j = local[e.column];
    if (i < j) std::swap(i, j);
    a[static_cast<std::size_t>(i) * n + j] += sign * e.value;
  }
  return a;
}

}  // namespace

Definiteness definiteness_of(const std::vector<SymmetricEntry>& original) {
  // Indices renumbered 0..m-1 in order of appearance.
  std::unordered_map<int, int> number_of;
  std::vector<SymmetricEntry> entries;
  entries.reserve(original.size());
  for (const SymmetricEntry& e : original) {
    if (e.value == 0) continue;
    int i = number_of.try_emplace(e.row, static_cast<int>(number_of.size())).first->second;
    int j = number_of.try_emplace(e.column, static_cast<int>(number_of.size())).first->second;
    entries.push_back(SymmetricEntry{i, j, e.value});
  }
  const int m = static_cast<int>(number_of.size());
  std::vector<int> parent(m);
  std::iota(parent.begin(), parent.end(), 0);
  for (const SymmetricEntry& e : entries) parent[root_of(parent, e.row)] = root_of(parent, e.column);

  std::vector<std::vector<int>> members_of(m);
  std::vector<int> local(m);
  for (int i = 0; i < m; ++i) {
    std::vector<int>& members = members_of[root_of(parent, i)];
    local[i] = static_cast<int>(members.size());
    members.push_back(i);
  }
  std::vector<std::vector<SymmetricEntry>> entries_of(m);
  for (const SymmetricEntry& e : entries) entries_of[root_of(parent, e.row)].push_back(e);

  bool positive = true, negative = true;
  for (int r = 0; r < m; ++r) {
    if (members_of[r].empty() || entries_of[r].empty()) continue;
    const int n = static_cast<int>(members_of[r].size());
    if (n > LargestDenseBlock) return Definiteness::TooLarge;
    if (positive) positive = is_positive_semidefinite(dense_block(entries_of[r], members_of[r], local, 1), n);
    if (negative) negative = is_positive_semidefinite(dense_block(entries_of[r], members_of[r], local, -1), n);
    if (!positive && !negative) return Definiteness::Indefinite;
  }
  if (positive && negative) return Definiteness::Zero;
  return positive ? Definiteness::PositiveSemidefinite : Definiteness::NegativeSemidefinite;
}

}  // namespace solver
