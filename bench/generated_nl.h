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

// The CUTEst SCURLYk shape as a text NL file: min sum_i q(y_i), q(t) =
// t (t (t^2 - 20) - 0.1), where each y_i = sum_{j = i .. i + k} s_j x_j is a
// defined variable (linear terms only) and s_j = exp(12 j / (n - 1)); no
// constraints, starting at x_j = 1e-4 s_j / (n + 1).
std::string scurly_nl(int n, int k);

// The CUTEst DRCAVTYk shape as a text NL file: the driven cavity's
// 13-point stencil on an m x m grid, min sum_ij E_ij^2 with E_ij its linear
// part plus two products of linear forms (Reynolds number 1000), the fixed
// boundary values (0 on three sides, -h/2 and h/2 on the fourth two rows,
// h = 1 / (m + 2)) written as constants. No constraints, no start.
std::string drcavty_nl(int m);
