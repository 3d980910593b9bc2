#pragma once

#include <string>

// min (sum_i x_i)^2 + sum_i (x_i^2 - c_i)^2 over n free variables, from
// x_i = 0.5 + (i mod 5) / 10, as a text NL file: the square of the sum makes
// the Hessian dense, so each of Ipopt's factorisations takes n^3 / 3
// operations (about a second at n = 1500 with the reference BLAS) while the
// model reads and evaluates at once.
std::string dense_hessian_nl(int n);
