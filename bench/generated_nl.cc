#include "bench/generated_nl.h"

#include <algorithm>
#include <cmath>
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

namespace {

// The header of a text NL file with n_var free variables, no constraints,
// one nonlinear objective over all of them and `defined` defined variables
// used by the objective alone.
std::string objective_only_header(const char* name, int n_var, int defined) {
  char text[256];
  std::snprintf(text, sizeof text,
                "g3 1 1 0\t# %s\n %d 0 1 0 0\n 0 1\n 0 0\n 0 %d 0\n 0 0 0 1\n 0 0 0 0 0\n 0 %d\n"
                " 0 0\n 0 0 %d 0 0\n",
                name, n_var, n_var, n_var, defined);
  return text;
}

// "<tag><value>\n", as the segments' lines are.
std::string tagged(const char* tag, long long value) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld\n", tag, value);
  return text;
}

// The bounds (all free), the Jacobian's column starts (none) and the
// objective's gradient pattern (all zero).
std::string free_bounds_and_gradient(int n_var) {
  std::string nl = "b\n";
  for (int j = 0; j < n_var; ++j) nl += "3\n";
  nl += tagged("k", n_var - 1);
  for (int j = 0; j + 1 < n_var; ++j) nl += "0\n";
  nl += tagged("G0 ", n_var);
  for (int j = 0; j < n_var; ++j) nl.append(std::to_string(j)).append(" 0\n");
  return nl;
}

std::string number_line(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "n%.17g\n", value);
  return text;
}

}  // namespace

std::string scurly_nl(int n, int k) {
  std::string nl = objective_only_header("scurly", n, n);
  std::vector<double> scale(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) scale[j] = std::exp(j * 12.0 / (n - 1));
  char line[64];
  for (int i = 0; i < n; ++i) {
    int last = std::min(i + k, n - 1);
    std::snprintf(line, sizeof line, "V%d %d 0\n", n + i, last - i + 1);
    nl += line;
    for (int j = i; j <= last; ++j) {
      std::snprintf(line, sizeof line, "%d %.17g\n", j, scale[j]);
      nl += line;
    }
    nl += "n0\n";
  }
  nl.append("O0 0\no54\n").append(tagged("", n));
  for (int i = 0; i < n; ++i) {
    std::string y = tagged("v", n + i);
    nl.append("o2\n").append(y).append("o1\no2\n").append(y).append("o1\no5\n").append(y);
    nl += "n2\nn20\nn0.1\n";
  }
  nl += tagged("x", n);
  for (int j = 0; j < n; ++j) {
    std::snprintf(line, sizeof line, "%d %.17g\n", j, 1e-4 * scale[j] / (n + 1));
    nl += line;
  }
  nl += free_bounds_and_gradient(n);
  return nl;
}

namespace {

// The driven cavity's grid: the m x m interior are the variables, row by
// row; the two rings around it are fixed values.
struct Cavity {
  int m;
  double h;

  bool interior(int i, int j) const { return i >= 1 && i <= m && j >= 1 && j <= m; }
  double fixed_value(int i) const { return i == m + 1 ? -h / 2 : i == m + 2 ? h / 2 : 0.0; }

  // c * y[i, j] as an expression: a variable, a scaled variable or a constant.
  std::string term(double c, int i, int j) const {
    if (!interior(i, j)) return number_line(c * fixed_value(i));
    std::string v = tagged("v", (i - 1) * m + (j - 1));
    return c == 1 ? v : std::string("o2\n").append(number_line(c)).append(v);
  }
};

struct Term {
  double c;
  int di, dj;
};

std::string linear_form(const Cavity& g, int i, int j, const std::vector<Term>& terms) {
  std::string nl = "o54\n";
  nl += tagged("", static_cast<long long>(terms.size()));
  for (const Term& t : terms) nl += g.term(t.c, i + t.di, j + t.dj);
  return nl;
}

}  // namespace

std::string drcavty_nl(int m) {
  const Cavity g{m, 1.0 / (m + 2)};
  const double quarter_re = 1000.0 / 4;
  const std::vector<Term> stencil = {{20, 0, 0},  {-8, -1, 0}, {-8, 1, 0},  {-8, 0, -1},
                                     {-8, 0, 1},  {2, -1, 1},  {2, 1, -1},  {2, -1, -1},
                                     {2, 1, 1},   {1, -2, 0},  {1, 2, 0},   {1, 0, -2},
                                     {1, 0, 2}};
  const std::vector<Term> across = {{1, -2, 0},  {1, -1, -1}, {1, -1, 1}, {-4, -1, 0},
                                    {-4, 1, 0},  {-1, 1, -1}, {-1, 1, 1}, {-1, 2, 0}};
  const std::vector<Term> along = {{1, 0, -2},  {1, -1, -1}, {1, 1, -1}, {-4, 0, -1},
                                   {-4, 0, 1},  {-1, -1, 1}, {-1, 1, 1}, {-1, 0, 2}};
  std::string nl = objective_only_header("drcavty", m * m, 0);
  nl.append("O0 0\no54\n").append(tagged("", m * m));
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m; ++j) {
      nl.append("o5\no54\n").append(tagged("", static_cast<long long>(stencil.size() + 2)));
      for (const Term& t : stencil) nl += g.term(t.c, i + t.di, j + t.dj);
      nl.append("o2\no2\n").append(number_line(quarter_re)).append("o1\n");
      nl.append(g.term(1, i, j + 1)).append(g.term(1, i, j - 1)).append(linear_form(g, i, j, across));
      nl.append("o2\no2\n").append(number_line(-quarter_re)).append("o1\n");
      nl.append(g.term(1, i + 1, j)).append(g.term(1, i - 1, j)).append(linear_form(g, i, j, along));
      nl += "n2\n";
    }
  }
  nl += free_bounds_and_gradient(m * m);
  return nl;
}
