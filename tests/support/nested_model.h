#pragma once

#include <cstddef>
#include <string>

// min x over 1 <= x <= 5, x under depth unary minus signs (an even depth
// keeps it x), as NL text: a few kilobytes packed, depth * 4 bytes of
// text, and each level a node a solver holds. A memory bomb in a small
// upload.
std::string nested_minus_model(std::size_t depth);
