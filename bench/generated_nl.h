#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Writes a synthetic nonlinear NL model of exactly `bytes` bytes to path: a
// valid header and a long body of expression lines with varied numbers,
// compressing roughly as real models do. The same bytes give the same model.
// Written a piece at a time, so the writer never holds the model. False
// when the file cannot be written.
bool write_generated_nl_model(const std::string& path, std::size_t bytes);

// min sum_i 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2, i < n - 1, as a text NL
// file: the chained Rosenbrock function, starting at (-1.2, 1, -1.2, ...).
std::string chained_rosenbrock_nl(int n);

// The same function compiled as C++.
double compiled_rosenbrock(const std::vector<double>& x);

// Its value, and its gradient into gradient[x.size()], compiled as C++.
double compiled_rosenbrock_gradient(const std::vector<double>& x, std::vector<double>& gradient);
