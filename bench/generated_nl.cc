#include "bench/generated_nl.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr std::size_t PieceBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool write_generated_nl_model(const std::string& path, std::size_t bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  std::string piece =
      "g3 1 1 0\t# problem generated\n"
      " 1000 500 1 0 0\t# vars, constraints, objectives, ranges, eqns\n"
      " 500 1\t# nonlinear constraints, objectives\n"
      " 0 0\t# network constraints: nonlinear, linear\n"
      " 1000 1000 1000\t# nonlinear vars in constraints, objectives, both\n"
      " 0 0 0 1\t# linear network variables; functions; arith, flags\n"
      " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n"
      " 2000 1000\t# nonzeros in Jacobian, gradients\n"
      " 0 0\t# max name lengths: constraints, variables\n"
      " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n";
  std::mt19937 generator(12345);
  std::uniform_int_distribution<int> variable(0, 999);
  std::uniform_real_distribution<double> coefficient(-100.0, 100.0);
  char line[64];
  std::size_t written = 0;
  for (int constraint = 0; written < bytes; ++constraint) {
    if (piece.size() >= PieceBytes || written + piece.size() >= bytes) {
      const std::size_t size = std::min(piece.size(), bytes - written);
      if (std::fwrite(piece.data(), 1, size, file.get()) != size) return false;
      written += size;
      piece.clear();
      if (written == bytes) break;
    }
    std::snprintf(line, sizeof line, "C%d\no2\nn%.6g\no5\nv%d\nn2\n", constraint % 500,
                  coefficient(generator), variable(generator));
    piece += line;
  }
  return std::fclose(file.release()) == 0;
}

std::string chained_rosenbrock_nl(int n) {
  std::string nl = "g3 1 1 0\t# chained rosenbrock\n " + std::to_string(n) +
                   " 0 1 0 0\n 0 1\n 0 0\n 0 " + std::to_string(n) +
                   " 0\n 0 0 0 1\n 0 0 0 0 0\n 0 " + std::to_string(n) +
                   "\n 0 0\n 0 0 0 0 0\nO0 0\no54\n" + std::to_string(2 * (n - 1)) + "\n";
  for (int i = 0; i + 1 < n; ++i) {
    std::string a = std::to_string(i), b = std::to_string(i + 1);
    nl += "o2\nn100\no5\no1\nv" + b + "\no5\nv" + a + "\nn2\nn2\n";
    nl += "o5\no1\nn1\nv" + a + "\nn2\n";
  }
  nl.append("x").append(std::to_string(n)).append("\n");
  for (int i = 0; i < n; ++i) nl += std::to_string(i) + (i % 2 ? " 1\n" : " -1.2\n");
  nl += "b\n";
  for (int i = 0; i < n; ++i) nl += "3\n";
  nl.append("k").append(std::to_string(n - 1)).append("\n");
  for (int i = 0; i + 1 < n; ++i) nl += "0\n";
  nl += "G0 " + std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) nl += std::to_string(i) + " 0\n";
  return nl;
}

double compiled_rosenbrock(const std::vector<double>& x) {
  double sum = 0;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    sum += 100 * a * a + b * b;
  }
  return sum;
}

double compiled_rosenbrock_gradient(const std::vector<double>& x, std::vector<double>& gradient) {
  std::fill(gradient.begin(), gradient.end(), 0.0);
  double sum = 0;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    sum += 100 * a * a + b * b;
    gradient[i] += -400 * x[i] * a - 2 * b;
    gradient[i + 1] += 200 * a;
  }
  return sum;
}
