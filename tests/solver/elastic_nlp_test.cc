// The elastic model's callbacks against central differences of its own
// values: the gradient, the Jacobian (every entry of the dense matrix, so
// a missing or misplaced entry shows) and the Hessian of the Lagrangian.
#include "solver/backend/elastic_nlp.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/solver/loaded_model.h"

namespace solver {
namespace {

const std::string Continuous = SOLVE_CONTINUOUS_MODELS;
const std::string Corpus = SOLVE_NL_CORPUS;

constexpr double Step = 1e-6;

// A central difference of values near `size` loses about 1e-16 size / Step
// to cancellation.
bool near(double got, double difference, double size) {
  return std::fabs(got - difference) <= 1e-5 * std::max(1.0, std::fabs(difference)) + 1e-9 * size;
}

double larger(double a, double b) { return std::max(std::fabs(a), std::fabs(b)); }

// The dense Jacobian from the sparse callback (duplicates summed).
std::vector<double> dense_jacobian(Nlp& nlp, const std::vector<double>& x) {
  int n = nlp.variables(), size = nlp.jacobian_size();
  std::vector<int> rows(size), columns(size);
  nlp.jacobian_structure(rows.data(), columns.data());
  std::vector<double> values(size);
  EXPECT_TRUE(nlp.jacobian(x.data(), true, values.data()));
  std::vector<double> dense(static_cast<std::size_t>(nlp.constraints()) * n, 0.0);
  for (int k = 0; k < size; ++k) dense[rows[k] * n + columns[k]] += values[k];
  return dense;
}

// The Lagrangian's gradient, f' * factor + J' multipliers, from the
// first-derivative callbacks.
std::vector<double> lagrangian_gradient(Nlp& nlp, const std::vector<double>& x, double factor,
                                        const std::vector<double>& multipliers) {
  int n = nlp.variables();
  std::vector<double> gradient(n);
  EXPECT_TRUE(nlp.objective_gradient(x.data(), true, gradient.data()));
  for (double& g : gradient) g *= factor;
  std::vector<double> jacobian = dense_jacobian(nlp, x);
  for (int i = 0; i < nlp.constraints(); ++i) {
    for (int j = 0; j < n; ++j) gradient[j] += multipliers[i] * jacobian[i * n + j];
  }
  return gradient;
}

void expect_callbacks_agree(Nlp& nlp, const std::vector<double>& x,
                            const std::vector<double>& multipliers, const std::string& label) {
  int n = nlp.variables(), m = nlp.constraints();
  std::vector<double> gradient(n);
  ASSERT_TRUE(nlp.objective_gradient(x.data(), true, gradient.data())) << label;
  std::vector<double> jacobian = dense_jacobian(nlp, x);
  // The Hessian's lower triangle, mirrored.
  int size = nlp.hessian_size();
  std::vector<int> rows(size), columns(size);
  nlp.hessian_structure(rows.data(), columns.data());
  std::vector<double> values(size);
  ASSERT_TRUE(nlp.hessian(x.data(), true, 1.0, multipliers.data(), values.data())) << label;
  std::vector<double> hessian(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < size; ++k) {
    ASSERT_GE(rows[k], columns[k]) << label;
    hessian[rows[k] * n + columns[k]] += values[k];
    if (rows[k] != columns[k]) hessian[columns[k] * n + rows[k]] += values[k];
  }
  for (int j = 0; j < n; ++j) {
    std::vector<double> up = x, down = x;
    up[j] += Step;
    down[j] -= Step;
    double f_up = 0, f_down = 0;
    ASSERT_TRUE(nlp.objective(up.data(), true, &f_up) && nlp.objective(down.data(), true, &f_down));
    double slope = (f_up - f_down) / (2 * Step);
    EXPECT_TRUE(near(gradient[j], slope, larger(f_up, f_down)))
        << label << ": gradient " << j << " " << gradient[j] << " against " << slope;
    std::vector<double> g_up(m), g_down(m);
    ASSERT_TRUE(nlp.constraint_values(up.data(), true, g_up.data()) &&
                nlp.constraint_values(down.data(), true, g_down.data()));
    for (int i = 0; i < m; ++i) {
      double d = (g_up[i] - g_down[i]) / (2 * Step);
      EXPECT_TRUE(near(jacobian[i * n + j], d, larger(g_up[i], g_down[i])))
          << label << ": Jacobian (" << i << ", " << j << ") " << jacobian[i * n + j]
          << " against " << d;
    }
    std::vector<double> l_up = lagrangian_gradient(nlp, up, 1.0, multipliers);
    std::vector<double> l_down = lagrangian_gradient(nlp, down, 1.0, multipliers);
    for (int k = 0; k < n; ++k) {
      double d = (l_up[k] - l_down[k]) / (2 * Step);
      EXPECT_TRUE(near(hessian[k * n + j], d, larger(l_up[k], l_down[k])))
          << label << ": Hessian (" << k << ", " << j << ") " << hessian[k * n + j]
          << " against " << d;
    }
  }
}

TEST(SolverElasticNlp, CallbacksAgreeWithDifferencesOfTheirValues) {
  const std::string models[] = {
      Continuous + "/overdetermined.nl",
      Continuous + "/tangent_overdetermined.nl",
      Continuous + "/far_equality.nl",
      Corpus + "/hs015.nl",
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-2, 2), elastic(0.1, 1.5);
  for (const std::string& path : models) {
    std::unique_ptr<LoadedModel> loaded = load_model_file(path);
    ASSERT_TRUE(loaded) << path;
    TapeNlp model(loaded->tape);
    for (double penalty : {0.0, 10.0}) {
      ElasticNlp nlp(model, penalty);
      int n = model.variables(), m = model.constraints();
      ASSERT_GT(m, 0) << path;
      ASSERT_EQ(nlp.variables(), n + 2 * m) << path;
      for (int trial = 0; trial < 3; ++trial) {
        std::vector<double> x(nlp.variables());
        for (int j = 0; j < n; ++j) x[j] = coordinate(random);
        // p and q apart, so a swap of the two shows in the values.
        for (int k = n; k < n + 2 * m; ++k) x[k] = elastic(random);
        std::vector<double> multipliers(m);
        for (double& y : multipliers) y = coordinate(random);
        expect_callbacks_agree(nlp, x, multipliers,
                               path + ", penalty " + std::to_string(penalty));
      }
    }
  }
}

TEST(SolverElasticNlp, ConstraintsMissedByPMinusQ) {
  // g(x) - p + q: the elastic variables measure the miss with p above the
  // bound and q below it.
  std::unique_ptr<LoadedModel> loaded = load_model_file(Continuous + "/overdetermined.nl");
  ASSERT_TRUE(loaded);
  TapeNlp model(loaded->tape);
  ElasticNlp nlp(model, 0);
  // x + y = 2, x - y = 0, 2x = 2 at (1, 1): every g_i on its bound.
  std::vector<double> x = {1, 1, 0.5, 0, 0, 0, 0.25, 0};
  std::vector<double> g(3);
  ASSERT_TRUE(nlp.constraint_values(x.data(), true, g.data()));
  EXPECT_EQ(g, (std::vector<double>{2 - 0.5, 0 + 0.25, 2}));
  double objective = 0;
  ASSERT_TRUE(nlp.objective(x.data(), true, &objective));
  EXPECT_EQ(objective, (0.5 * 0.5 + 0.25 * 0.25) / 2);
}

}  // namespace
}  // namespace solver
