#pragma once

#include <cstddef>
#include <vector>

// Whether a sparse symmetric matrix is positive or negative semidefinite,
// by a factorisation L D L^T of each of its connected blocks, held in its
// envelope (each row from its first nonzero to the diagonal), so that a
// banded block costs its order times its bandwidth squared.
//
// Each block is first scaled to a unit diagonal (D A D, D diagonal, which
// keeps its definiteness). A pivot then counts as zero when it is within
// tolerance of zero, which is the rounding the factorisation itself may
// make: 16 * n * eps * the largest entry, n the block's order. A zero pivot
// whose column is not zero within the same tolerance, or a pivot below
// minus the tolerance, makes the block indefinite: doubt answers "not
// semidefinite".

namespace solver {

struct SymmetricEntry {
  int row = 0, column = 0;  // either triangle; (i, j) stands for (j, i) too
  double value = 0;         // entries at the same place add up
};

enum class Definiteness { Zero, PositiveSemidefinite, NegativeSemidefinite, Indefinite, TooLarge };

// Blocks whose envelope holds more entries than this are not factorised
// (TooLarge): a dense block of order 2000 just fits.
constexpr std::size_t LargestEnvelope = std::size_t{2000} * 2001 / 2;

Definiteness definiteness_of(const std::vector<SymmetricEntry>& entries);

}  // namespace solver
