/*
 * Builds NL model text whose size grows linearly with the requested depth.
 */
#include "tests/support/nested_model.h"

std::string nested_minus_model(std::size_t depth) {
  std::string model =
      "g3 1 1 0\n 1 0 1 0 0\n 0 1\n 0 0\n 0 1 0\n 0 0 0 1\n 0 0 0 0 0\n 0 1\n 0 0\n"
      " 0 0 0 0 0\nO0 0\n";
  model.reserve(model.size() + depth * 4 + 32);
  // Each appended line is four bytes, which the reserve above accounts for.
  for (std::size_t i = 0; i < depth; ++i) model += "o16\n";
  return model + "v0\nb\n0 1 5\nk0\nG0 1\n0 0\n";
}
