/*
 * Writes the dense-Hessian model described in the header as text in the NL format: header, one
 * objective expression, starting point, free bounds, column counts and zero linear gradient
 * entries.
 */
#include "tests/solver/dense_model.h"

std::string dense_hessian_nl(int n) {
  std::string count = std::to_string(n);
  std::string text = "g3 1 1 0\t# dense Hessian\n " + count + " 0 1 0 0\n 0 1\n 0 0\n 0 " + count +
                     " 0\n 0 0 0 1\n 0 0 0 0 0\n 0 " + count + "\n 0 0\n 0 0 0 0 0\n";
  text.append("O0 0\no0\no5\no54\n").append(count).append("\n");
  for (int i = 0; i < n; ++i) text.append("v").append(std::to_string(i)).append("\n");
  text.append("n2\no54\n").append(count).append("\n");
  for (int i = 0; i < n; ++i) {
    // Each term is (x_i^2 - c_i)^2 with c_i = 1.(i mod 7), so i = 9 gives 1.2.
    text.append("o5\no1\no5\nv").append(std::to_string(i)).append("\nn2\nn1.");
    text.append(std::to_string(i % 7)).append("\nn2\n");
  }
  text.append("x").append(count).append("\n");
  // Starting values run from 0.5 to 0.9; i = 7 gives 0.7.
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " 0." + std::to_string(5 + i % 5) + "\n";
  text += "b\n";
  for (int i = 0; i < n; ++i) text += "3\n";
  text.append("k").append(std::to_string(n - 1)).append("\n");
  for (int i = 0; i < n - 1; ++i) text += "0\n";
  text.append("G0 ").append(count).append("\n");
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " 0\n";
  return text;
}
