#include "solver/backend/tape_nlp.h"

namespace solver {

// Times one callback into TapeNlp::evaluating_.
struct SweepTimer {
  TapeNlp& nlp;
  TapeNlp::Clock::time_point start = TapeNlp::Clock::now();
  ~SweepTimer() { nlp.evaluating_ += TapeNlp::Clock::now() - start; }
};

TapeNlp::TapeNlp(const Tape& tape)
    : tape_(tape), workspace_(make_workspace(tape)), sign_(tape.maximize ? -1.0 : 1.0) {}

void TapeNlp::ensure_point(const double* x, bool new_x) {
  if (!new_x && evaluated_) return;
  point_.assign(x, x + tape_.n_var);
  move_to(tape_, point_.data(), workspace_);
  evaluated_ = true;
}

bool TapeNlp::objective(const double* x, bool new_x, double* value) {
  SweepTimer timer{*this};
  ensure_point(x, new_x);
  bool ok = objective_value(tape_, workspace_, value);
  *value *= sign_;
  return ok;
}

bool TapeNlp::objective_gradient(const double* x, bool new_x, double* gradient) {
  SweepTimer timer{*this};
  ensure_point(x, new_x);
  bool ok = solver::objective_gradient(tape_, workspace_, gradient);
  if (sign_ < 0) {
    for (int j = 0; j < tape_.n_var; ++j) gradient[j] = -gradient[j];
  }
  return ok;
}

bool TapeNlp::constraint_values(const double* x, bool new_x, double* g) {
  SweepTimer timer{*this};
  ensure_point(x, new_x);
  return solver::constraint_values(tape_, workspace_, g);
}

bool TapeNlp::jacobian(const double* x, bool new_x, double* values) {
  SweepTimer timer{*this};
  ensure_point(x, new_x);
  return constraint_jacobian(tape_, workspace_, values);
}

bool TapeNlp::hessian(const double* x, bool new_x, double objective_factor,
                      const double* multipliers, double* values) {
  SweepTimer timer{*this};
  ensure_point(x, new_x);
  return lagrangian_hessian(tape_, workspace_, sign_ * objective_factor, multipliers, values);
}

void TapeNlp::jacobian_structure(int* rows, int* columns) const {
  int k = 0;
  for (std::size_t i = 0; i < tape_.constraints.size(); ++i) {
    for (int j : tape_.constraints[i].variables) {
      rows[k] = static_cast<int>(i);
      columns[k++] = j;
    }
  }
}

void TapeNlp::hessian_structure(int* rows, int* columns) const {
  for (std::size_t k = 0; k < tape_.hessian.size(); ++k) {
    rows[k] = tape_.hessian[k].row;
    columns[k] = tape_.hessian[k].column;
  }
}

double TapeNlp::evaluation_seconds() const {
  return std::chrono::duration<double>(evaluating_).count();
}

}  // namespace solver
