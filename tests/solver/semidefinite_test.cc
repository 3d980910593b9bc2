// The definiteness of sparse symmetric matrices, block by block.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/tape/semidefinite.h"

namespace solver {
namespace {

const char* name_of(Definiteness d) {
  switch (d) {
    case Definiteness::Zero: return "zero";
    case Definiteness::PositiveSemidefinite: return "positive semidefinite";
    case Definiteness::NegativeSemidefinite: return "negative semidefinite";
    case Definiteness::Indefinite: return "indefinite";
    case Definiteness::TooLarge: return "too large";
  }
  return "?";
}

// The weighted Laplacian of a path of n vertices: positive semidefinite
// and singular, its pivots ending in a rounded zero; `shift` on the diagonal.
std::vector<SymmetricEntry> path_laplacian(int n, double shift) {
  std::vector<SymmetricEntry> e;
  for (int i = 0; i + 1 < n; ++i) {
    double w = 0.1 + 0.37 * (i % 7);
    e.push_back({i, i, w});
    e.push_back({i + 1, i + 1, w});
    e.push_back({i + 1, i, -w});
  }
  for (int i = 0; i < n; ++i) e.push_back({i, i, shift});
  return e;
}

// v v^T for v = (1, 2, 3) on rows 4, 7, 9, minus `less` at (9, 9).
std::vector<SymmetricEntry> rank_one(double less) {
  const int at[3] = {4, 7, 9};
  std::vector<SymmetricEntry> e;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) e.push_back({at[i], at[j], (i + 1.0) * (j + 1.0)});
  }
  e.push_back({9, 9, -less});
  return e;
}

std::vector<SymmetricEntry> negated(std::vector<SymmetricEntry> e) {
  for (SymmetricEntry& x : e) x.value = -x.value;
  return e;
}

TEST(Semidefinite, DefinitenessOfEachMatrix) {
  std::vector<SymmetricEntry> separate;
  for (int i = 0; i < 3000; ++i) separate.push_back({i, i, 1.0 + i});
  // A dense block of order 2001, and a banded one of order 100000.
  std::vector<SymmetricEntry> dense;
  for (int i = 0; i <= 2000; ++i) {
    for (int j = 0; j <= i; ++j) dense.push_back({i, j, 1.0});
  }
  struct Case {
    std::string what;
    std::vector<SymmetricEntry> entries;
    Definiteness want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Definiteness::Zero},
      {"entries that cancel", {{0, 1, 1}, {1, 0, -1}}, Definiteness::Zero},
      {"[1]", {{3, 3, 1}}, Definiteness::PositiveSemidefinite},
      {"[-1]", {{3, 3, -1}}, Definiteness::NegativeSemidefinite},
      {"[[2 2] [2 2]]", {{0, 0, 2}, {1, 1, 2}, {0, 1, 2}}, Definiteness::PositiveSemidefinite},
      {"[[2 2] [2 2]], upper triangle", {{0, 0, 2}, {1, 1, 2}, {1, 0, 2}},
       Definiteness::PositiveSemidefinite},
      {"[[1 2] [2 1]]", {{0, 0, 1}, {1, 1, 1}, {0, 1, 2}}, Definiteness::Indefinite},
      {"[[1 2] [2 1]] by halves", {{0, 0, 1}, {1, 1, 1}, {0, 1, 1}, {1, 0, 1}},
       Definiteness::Indefinite},
      {"[[1 1] [1 1]] by halves", {{0, 0, 1}, {1, 1, 1}, {0, 1, 0.5}, {0, 1, 0.5}},
       Definiteness::PositiveSemidefinite},
      {"[[0 1] [1 0]]", {{0, 1, 1}}, Definiteness::Indefinite},
      {"[[0 0] [0 1]] then [[1 e] [e 0]]", {{1, 1, 1}, {2, 2, 1}, {2, 3, 1e-3}},
       Definiteness::Indefinite},
      {"two blocks, one of each sign", {{0, 0, 1}, {5, 5, -1}}, Definiteness::Indefinite},
      {"two negative blocks", {{0, 0, -1}, {5, 5, -2}, {5, 6, 1}, {6, 6, -1}},
       Definiteness::NegativeSemidefinite},
      {"rank one", rank_one(0), Definiteness::PositiveSemidefinite},
      {"rank one, a little less", rank_one(1e-6), Definiteness::Indefinite},
      {"minus rank one", negated(rank_one(0)), Definiteness::NegativeSemidefinite},
      {"path Laplacian", path_laplacian(60, 0), Definiteness::PositiveSemidefinite},
      {"path Laplacian - 1e-9 I", path_laplacian(60, -1e-9), Definiteness::Indefinite},
      {"minus path Laplacian", negated(path_laplacian(60, 0)), Definiteness::NegativeSemidefinite},
      {"3000 blocks of one", separate, Definiteness::PositiveSemidefinite},
      {"a block too large", dense, Definiteness::TooLarge},
      {"path Laplacian of 100000", path_laplacian(100000, 0), Definiteness::PositiveSemidefinite},
      {"path Laplacian of 100000 - 1e-9 I", path_laplacian(100000, -1e-9), Definiteness::Indefinite},
      {"badly scaled, just indefinite", {{0, 0, 1e10}, {0, 1, 1e5}, {1, 1, 1 - 1e-6}},
       Definiteness::Indefinite},
      {"badly scaled, singular: u u^T, u = (1e5, 1, 1e-4)",
       {{0, 0, 1e10}, {0, 1, 1e5}, {0, 2, 10}, {1, 1, 1}, {2, 1, 1e-4}, {2, 2, 1e-8}},
       Definiteness::PositiveSemidefinite},
      {"badly scaled, not quite singular",
       {{0, 0, 1e10}, {0, 1, 1e5}, {0, 2, 10}, {1, 1, 1}, {2, 1, 1e-4}, {2, 2, 0.999e-8}},
       Definiteness::Indefinite},
      {"an infinite entry", {{0, 0, 1}, {0, 1, HUGE_VAL}, {1, 1, 1}}, Definiteness::Indefinite},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(name_of(definiteness_of(c.entries)), name_of(c.want)) << c.what;
  }
}

}  // namespace
}  // namespace solver
