#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/model/model_path.h"

// The maximal runs of non-whitespace characters of line, in order.
// A carriage return counts as whitespace.
std::vector<std::string> split_tokens(std::string_view line);

// The longest header line taken. Real ones hold a few counts and a short
// comment; line 1 names the problem, whose name is a file name.
inline constexpr std::size_t MaxHeaderLineBytes = 1024;

// Reads the first five lines of the NL file and stops unless the model is
// nonlinear: line 3 (nonlinear constraints, objectives) and line 5 (nonlinear
// variables in constraints, objectives, both) must each hold a non-zero
// count; either line's counts all zero is the linear stop. A line longer
// than MaxHeaderLineBytes is an invalid line, shown by its first
// MaxHeaderLineBytes. Anything but a regular file fails to open.
// Writes the ERROR line and returns false on a stop.
bool check_nl_header(const ModelPath& path);

// The same checks on the header lines read from an open file; path only
// names it in the ERROR lines.
bool check_nl_header_lines(std::FILE* file, const ModelPath& path);
