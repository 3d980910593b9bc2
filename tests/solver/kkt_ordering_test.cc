// The choice of MUMPS's ordering from the KKT pattern: QAMD where a row or
// column is dense, SCOTCH on a large sparse matrix, MUMPS's own on a small one.
#include "solver/backend/kkt_ordering.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/solver/loaded_model.h"

namespace solver {
namespace {

// n variables with a diagonal Hessian, and m constraints of three
// neighbouring variables each: a banded, sparse KKT matrix.
KktPattern banded(int n, int m) {
  KktPattern p;
  p.variables = n;
  p.constraints = m;
  for (int j = 0; j < n; ++j) {
    p.hessian_rows.push_back(j);
    p.hessian_columns.push_back(j);
  }
  for (int i = 0; i < m; ++i) {
    for (int j = i % (n - 2); j < i % (n - 2) + 3; ++j) {
      p.jacobian_rows.push_back(i);
      p.jacobian_columns.push_back(j);
    }
  }
  return p;
}

// One more constraint over the first `entries` variables.
KktPattern with_constraint_over(KktPattern p, int entries) {
  for (int j = 0; j < entries; ++j) {
    p.jacobian_rows.push_back(p.constraints);
    p.jacobian_columns.push_back(j);
  }
  ++p.constraints;
  return p;
}

// Variable 0 coupled in the Hessian with the first `entries` others.
KktPattern with_hessian_column(KktPattern p, int entries) {
  for (int j = 1; j <= entries; ++j) {
    p.hessian_rows.push_back(j);
    p.hessian_columns.push_back(0);
  }
  return p;
}

TEST(SolverKktOrdering, DenseRowOrColumnChoosesQamd) {
  // Order 6000 + 3000 + 1 = 9001: dense above 10 sqrt(9001), 948 entries.
  const int limit = dense_row_limit(9001);
  ASSERT_EQ(limit, 948);
  const struct {
    std::string what;
    KktPattern pattern;
    int order;
    std::string reason;
  } cases[] = {
      {"sparse, large", with_constraint_over(banded(6000, 3000), 3), 3, "no dense row"},
      {"a constraint over every variable", with_constraint_over(banded(6000, 3000), 6000), 6,
       "a constraint's row of 6000 entries"},
      {"a constraint at the limit", with_constraint_over(banded(6000, 3000), limit), 3,
       "no dense row"},
      {"a constraint one past the limit", with_constraint_over(banded(6000, 3000), limit + 1), 6,
       "a constraint's row of 949 entries"},
      {"a variable coupled with all in the Hessian",
       with_hessian_column(with_constraint_over(banded(6000, 3000), 3), 5999), 6,
       "a variable's row of"},
      {"small, with a dense row", with_constraint_over(banded(3000, 1000), 3000), 7, "is small"},
      {"just large enough", with_constraint_over(banded(4000, 999), 4000), 6,
       "a constraint's row of 4000 entries"},
  };
  for (const auto& c : cases) {
    OrderingChoice choice = ordering_for(c.pattern);
    EXPECT_EQ(choice.mumps_pivot_order, c.order) << c.what << ": " << choice.reason;
    EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << c.what << ": " << choice.reason;
  }
}

TEST(SolverKktOrdering, PatternFromTheTape) {
  // min x0 x1 + x2^2 subject to x1^2 + x2 <= 4 and x0 + x1 + x2 = 1.
  std::unique_ptr<LoadedModel> m = load_model_text(
      "g3 1 1 0\n 3 2 1 0 1\n 1 1\n 0 0\n 2 3 2\n 0 0 0 1\n 0 0 0 0 0\n 5 0\n 0 0\n 0 0 0 0 0\n"
      "C0\no5\nv1\nn2\nC1\nn0\nO0 0\no0\no2\nv0\nv1\no5\nv2\nn2\n"
      "r\n1 4\n4 1\nb\n3\n3\n3\nk2\n1\n3\nJ0 2\n1 0\n2 1\nJ1 3\n0 1\n1 1\n2 1\n");
  ASSERT_TRUE(m);
  KktPattern p = kkt_pattern_of(m->tape);
  EXPECT_EQ(p.variables, 3);
  EXPECT_EQ(p.constraints, 2);
  EXPECT_EQ(p.jacobian_rows, (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_EQ(p.jacobian_columns, (std::vector<int>{1, 2, 0, 1, 2}));
  // The Hessian's lower triangle: x0 x1's over both its variables (its
  // diagonal too, as the tape's structure has it), (1, 1) of x1^2, (2, 2) of x2^2.
  std::vector<std::pair<int, int>> entries;
  for (std::size_t k = 0; k < p.hessian_rows.size(); ++k) {
    entries.emplace_back(p.hessian_rows[k], p.hessian_columns[k]);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {2, 2}}));
}

}  // namespace
}  // namespace solver
