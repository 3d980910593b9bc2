#include "solver/backend/bonmin_solve.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>

#include <BonBonminSetup.hpp>
#include <BonCbc.hpp>
#include <BonOsiTMINLPInterface.hpp>
#include <BonTMINLP.hpp>
#include <BonTNLPSolver.hpp>
#include <BonminConfig.h>
#include <CoinError.hpp>
#include <IpException.hpp>

#include "solver/backend/point_check.h"
#include "solver/backend/tape_nlp.h"

namespace solver {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// Bonmin and Ipopt read bounds beyond +-1e19 as absent.
constexpr double BonminInfinity = 1e20;

double with_infinity(double bound) {
  if (std::isinf(bound)) return bound < 0 ? -BonminInfinity : BonminInfinity;
  return bound;
}

// Linear: no variable in its nonlinear part, which may still hold a
// constant (a file may write a linear constraint's body as "n0").
bool is_linear(const Function& f) { return f.nonlinear.empty(); }

// The constant of each linear constraint, which Bonmin's linear
// relaxations leave out: they take a linear row as its Jacobian alone. Each
// moves into the bounds, so that Bonmin sees g(x) - c with bounds shifted
// by c. Zero for the other constraints.
std::vector<double> linear_constants(const Tape& tape) {
  std::vector<double> zeros(tape.n_var, 0.0), g(tape.constraints.size(), 0.0);
  TapeNlp nlp(tape);
  nlp.constraint_values(zeros.data(), true, g.data());
  std::vector<double> constants(g.size(), 0.0);
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (is_linear(tape.constraints[i]) && std::isfinite(g[i])) constants[i] = g[i];
  }
  return constants;
}

// The model as Bonmin asks for it, every value and derivative from the tape.
class TapeMinlp : public Bonmin::TMINLP {
 public:
  TapeMinlp(const Problem& problem, const MinlpSettings& settings)
      : problem_(problem),
        settings_(settings),
        nlp_(*problem.tape),
        constants_(linear_constants(*problem.tape)) {}

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag,
                    Ipopt::TNLP::IndexStyleEnum& index_style) override {
    n = nlp_.variables();
    m = nlp_.constraints();
    nnz_jac_g = nlp_.jacobian_size();
    nnz_h_lag = nlp_.hessian_size();
    index_style = Ipopt::TNLP::C_STYLE;
    return true;
  }

  bool get_variables_types(Index n, VariableType* types) override {
    for (Index j = 0; j < n; ++j) types[j] = problem_.integer[j] ? INTEGER : CONTINUOUS;
    return true;
  }

  bool get_variables_linearity(Index n, Ipopt::TNLP::LinearityType* types) override {
    for (Index j = 0; j < n; ++j) types[j] = Ipopt::TNLP::LINEAR;
    const Tape& tape = *problem_.tape;
    auto mark = [&](const Function& f) {
      for (int j : f.nonlinear) types[j] = Ipopt::TNLP::NON_LINEAR;
    };
    for (const Function& f : tape.constraints) mark(f);
    mark(tape.objective);
    return true;
  }

  bool get_constraints_linearity(Index m, Ipopt::TNLP::LinearityType* types) override {
    for (Index i = 0; i < m; ++i) {
      bool linear = is_linear(problem_.tape->constraints[i]);
      types[i] = linear ? Ipopt::TNLP::LINEAR : Ipopt::TNLP::NON_LINEAR;
    }
    return true;
  }

  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l,
                       Number* g_u) override {
    for (Index j = 0; j < n; ++j) {
      x_l[j] = with_infinity(problem_.x_lower[j]);
      x_u[j] = with_infinity(problem_.x_upper[j]);
    }
    for (Index i = 0; i < m; ++i) {
      g_l[i] = with_infinity(problem_.g_lower[i] - constants_[i]);
      g_u[i] = with_infinity(problem_.g_upper[i] - constants_[i]);
    }
    return true;
  }

  bool get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number* z_L,
                          Number* z_U, Index m, bool init_lambda, Number* lambda) override {
    if (init_x) std::copy(problem_.x_start.begin(), problem_.x_start.end(), x);
    if (init_z) {
      std::fill(z_L, z_L + n, 0.0);
      std::fill(z_U, z_U + n, 0.0);
    }
    if (init_lambda) std::fill(lambda, lambda + m, 0.0);
    return true;
  }

  bool eval_f(Index, const Number* x, bool new_x, Number& value) override {
    return nlp_.objective(x, new_x, &value);
  }

  bool eval_grad_f(Index, const Number* x, bool new_x, Number* gradient) override {
    return nlp_.objective_gradient(x, new_x, gradient);
  }

  bool eval_g(Index, const Number* x, bool new_x, Index m, Number* g) override {
    if (!nlp_.constraint_values(x, new_x, g)) return false;
    if (settings_.on_incumbent) watch_for_incumbent(x, g);
    for (Index i = 0; i < m; ++i) g[i] -= constants_[i];
    return true;
  }

  bool eval_jac_g(Index, const Number* x, bool new_x, Index, Index, Index* rows, Index* columns,
                  Number* values) override {
    if (values == nullptr) {
      nlp_.jacobian_structure(rows, columns);
      return true;
    }
    return nlp_.jacobian(x, new_x, values);
  }

  bool eval_h(Index, const Number* x, bool new_x, Number objective_factor, Index,
              const Number* lambda, bool, Index, Index* rows, Index* columns,
              Number* values) override {
    if (values == nullptr) {
      nlp_.hessian_structure(rows, columns);
      return true;
    }
    return nlp_.hessian(x, new_x, objective_factor, lambda, values);
  }

  // One constraint's value and gradient, for the cut generators that ask
  // for them one at a time.
  bool eval_gi(Index, const Number* x, bool new_x, Index i, Number& gi) override {
    g_.resize(nlp_.constraints());
    if (!nlp_.constraint_values(x, new_x, g_.data())) return false;
    gi = g_[i] - constants_[i];
    return true;
  }

  bool eval_grad_gi(Index, const Number* x, bool new_x, Index i, Index& count, Index* columns,
                    Number* values) override {
    const std::vector<int>& variables = problem_.tape->constraints[i].variables;
    count = static_cast<Index>(variables.size());
    if (values == nullptr) {
      std::copy(variables.begin(), variables.end(), columns);
      return true;
    }
    jacobian_.resize(nlp_.jacobian_size());
    if (!nlp_.jacobian(x, new_x, jacobian_.data())) return false;
    std::size_t offset = 0;
    for (Index k = 0; k < i; ++k) offset += problem_.tape->constraints[k].variables.size();
    std::copy(jacobian_.begin() + offset, jacobian_.begin() + offset + count, values);
    return true;
  }

  void finalize_solution(SolverReturn, Index, const Number*, Number) override {}

  const BranchingInfo* branchingInfo() const override { return &branching_; }
  const SosInfo* sosConstraints() const override { return nullptr; }
  // Never said, even of a linear objective: told so, Bonmin's outer
  // approximation of a model with no nonlinear part has no cut to make and
  // stops on a failed assertion.
  bool hasLinearObjective() override { return false; }

  double evaluation_seconds() const { return nlp_.evaluation_seconds(); }
  double sign() const { return nlp_.sign(); }

 private:
  // Every point the search evaluates passes here with its constraint
  // values g: the cheap tests on x and g first, so that only a better
  // integral point that meets the constraints costs one more evaluation,
  // of its rounded copy.
  void watch_for_incumbent(const Number* x, const Number* g) {
    const Tape& tape = *problem_.tape;
    for (int j = 0; j < tape.n_var; ++j) {
      if (problem_.integer[j] &&
          !(std::fabs(x[j] - std::nearbyint(x[j])) <= settings_.integer_tolerance)) {
        return;
      }
    }
    double value = 0;
    if (!nlp_.objective(x, false, &value) || !std::isfinite(value)) return;
    if (has_incumbent_ && !(value < incumbent_value_ - 1e-9 * (1 + std::fabs(incumbent_value_)))) {
      return;
    }
    for (std::size_t i = 0; i < tape.constraints.size(); ++i) {
      if (!within(g[i], problem_.g_lower[i], problem_.g_upper[i])) return;
    }
    std::vector<double> rounded(x, x + tape.n_var);
    for (int j = 0; j < tape.n_var; ++j) {
      if (problem_.integer[j]) rounded[j] = std::nearbyint(rounded[j]) + 0.0;
    }
    PointWorth worth = worth_at(problem_, rounded);
    if (!(worth.violation.relative <= settings_.feasibility_tolerance)) return;
    if (!std::isfinite(worth.objective)) return;
    has_incumbent_ = true;
    incumbent_value_ = value;
    settings_.on_incumbent(rounded, worth.objective);
  }

  bool within(double value, double lower, double upper) const {
    double tolerance = settings_.feasibility_tolerance;
    return !(value < lower - tolerance * (1 + std::fabs(lower))) &&
           !(value > upper + tolerance * (1 + std::fabs(upper)));
  }

  const Problem& problem_;
  const MinlpSettings& settings_;
  bool has_incumbent_ = false;
  double incumbent_value_ = 0;  // as minimised
  TapeNlp nlp_;
  std::vector<double> constants_;  // per constraint
  BranchingInfo branching_;
  std::vector<double> g_, jacobian_;
};

void add_option(std::ostringstream& text, const std::string& name, const LibraryOption& option) {
  text << name << ' ';
  switch (option.kind) {
    case LibraryOption::Integer: text << option.integer; break;
    case LibraryOption::Number: text << option.number; break;
    case LibraryOption::Text: text << option.text; break;
  }
  text << '\n';
}

// Bonmin's logs, each off.
const char* const LogLevels[] = {"bb_log_level",  "nlp_log_level",  "oa_log_level",
                                 "milp_log_level", "fp_log_level",   "lp_log_level",
                                 "oa_cuts_log_level"};

// Bonmin's settings for nonconvex models: each relaxation solved again
// from random points, and one Ipopt fails on fathomed.
const std::pair<const char*, const char*> NonconvexDefaults[] = {
    {"num_resolve_at_root", "5"},
    {"num_resolve_at_node", "2"},
    {"num_retry_unsolved_random_point", "3"},
    {"nlp_failure_behavior", "fathom"},
};

// Bonmin's option `name` as the settings give it; null when they do not.
const LibraryOption* bonmin_option(const MinlpSettings& settings, const std::string& name) {
  for (const LibraryOption& option : settings.bonmin) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool user_sets(const MinlpSettings& settings, const std::string& name) {
  return bonmin_option(settings, name) != nullptr;
}

// The options as Bonmin reads them from an options file, one "name value"
// line each; every value has been checked by the driver.
std::string options_text(const MinlpSettings& settings) {
  std::ostringstream text;
  text.precision(17);
  text << "bonmin.algorithm " << settings.algorithm << '\n';
  // B-Hyb runs the feasibility pump for MINLP by default, and in Bonmin 1.8.9
  // the pump aborts (a failed assertion) when its first point already meets
  // the cutoff, as on any model whose relaxation is integral.
  if (settings.algorithm == "B-Hyb") text << "bonmin.pump_for_minlp no\n";
  // Bonmin keeps an option's first value, so the user's own go in place of
  // these defaults rather than after them.
  if (settings.nonconvex) {
    for (const auto& [name, value] : NonconvexDefaults) {
      if (!user_sets(settings, name)) text << "bonmin." << name << ' ' << value << '\n';
    }
  }
  if (settings.random_seed >= 0 && !user_sets(settings, "random_generator_seed")) {
    text << "bonmin.random_generator_seed " << settings.random_seed << '\n';
  }
  for (const LibraryOption& option : settings.bonmin) add_option(text, "bonmin." + option.name, option);
  for (const LibraryOption& option : settings.ipopt) add_option(text, option.name, option);
  if (settings.quiet) {
    for (const char* level : LogLevels) text << "bonmin." << level << " 0\n";
    text << "sb yes\n";  // no Ipopt banner
  }
  return text.str();
}

// Whether Bonmin's option `name` is set and `reached` is at or past it.
bool at_limit(const MinlpSettings& settings, const char* name, double reached) {
  const LibraryOption* option = bonmin_option(settings, name);
  if (option == nullptr) return false;
  double limit = option->kind == LibraryOption::Integer ? option->integer : option->number;
  return reached >= limit;
}

// Which limit, if any, a search that proved nothing stopped at: Cbc's own
// flags, or, for the algorithms whose search is not Cbc's tree, the limit
// the options set and the search reached.
MinlpEnd limit_reached(const Bonmin::Bab& bab, const MinlpSettings& settings, double seconds) {
  const CbcModel& model = bab.model();
  if (model.isSecondsLimitReached() || at_limit(settings, "time_limit", seconds)) {
    return MinlpEnd::TimeLimit;
  }
  if (model.isNodeLimitReached() || at_limit(settings, "node_limit", bab.numNodes())) {
    return MinlpEnd::NodeLimit;
  }
  if (model.isSolutionLimitReached() ||
      at_limit(settings, "solution_limit", model.getSolutionCount())) {
    return MinlpEnd::SolutionLimit;
  }
  return MinlpEnd::Stopped;
}

void read_outcome(Bonmin::Bab& bab, const MinlpSettings& settings, double sign, double seconds,
                  MinlpResult* result) {
  const double* x = bab.bestSolution();
  if (x != nullptr) {
    result->has_point = true;
    result->x.assign(x, x + result->x.size());
    result->objective = sign * bab.bestObj();
  }
  result->best_bound = sign * bab.bestBound();
  result->nodes = bab.numNodes();
  switch (bab.mipStatus()) {
    case Bonmin::Bab::FeasibleOptimal: result->end = MinlpEnd::Optimal; break;
    case Bonmin::Bab::ProvenInfeasible: result->end = MinlpEnd::Infeasible; break;
    case Bonmin::Bab::UnboundedOrInfeasible: result->end = MinlpEnd::Unbounded; break;
    default: result->end = limit_reached(bab, settings, seconds); break;
  }
}

// The continuous subproblems solved and the time Bonmin measured in them:
// by the interface the tree search solves its nodes with (B-BB) and by the
// one Bonmin's cut generators and heuristics share.
void count_nlp_solves(Bonmin::Bab& bab, Bonmin::BonminSetup& setup, MinlpResult* result) {
  Bonmin::OsiTMINLPInterface* shared = setup.nonlinearSolver();
  auto* tree = dynamic_cast<Bonmin::OsiTMINLPInterface*>(bab.model().solver());
  for (Bonmin::OsiTMINLPInterface* nlp : {shared, tree == shared ? nullptr : tree}) {
    if (nlp == nullptr) continue;
    result->nlp_solves += nlp->nCallOptimizeTNLP();
    result->nlp_seconds += nlp->totalNlpSolveTime();
  }
}

}  // namespace

const std::vector<std::string>& bonmin_algorithms() {
  // Not B-QG: in Bonmin 1.8.9 it proves optimal points that are not, on
  // small convex models (a pure integer one with a nonlinear constraint, a
  // linear one with binaries).
  static const std::vector<std::string> names = {"B-BB", "B-OA", "B-Hyb", "B-ECP", "B-iFP"};
  return names;
}

MinlpResult solve_with_bonmin(const Problem& problem, const MinlpSettings& settings) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  MinlpResult result;
  result.x.assign(problem.tape->n_var, 0.0);
  Ipopt::SmartPtr<TapeMinlp> minlp = new TapeMinlp(problem, settings);
  try {
    Bonmin::BonminSetup setup;
    setup.initializeOptionsAndJournalist();
    // Read in place of an options file: no bonmin.opt from the working folder.
    setup.readOptionsString(options_text(settings));
    setup.initialize(Ipopt::GetRawPtr(minlp));
    Bonmin::Bab bab;
    bab(setup);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    read_outcome(bab, settings, minlp->sign(), seconds, &result);
    count_nlp_solves(bab, setup, &result);
  } catch (Bonmin::TNLPSolver::UnsolvedError* e) {
    result.end = MinlpEnd::Failure;
    result.failure = e->solverName() + ": " + e->errorName();
    delete e;
  } catch (const CoinError& e) {
    result.end = MinlpEnd::Failure;
    result.failure = e.message();
  } catch (const Ipopt::IpoptException& e) {
    result.end = MinlpEnd::Failure;
    result.failure = e.Message();
  } catch (const std::exception& e) {
    result.end = MinlpEnd::Failure;
    result.failure = e.what();
  } catch (...) {
    result.end = MinlpEnd::Failure;
    result.failure = "an unknown error";
  }
  result.evaluation_seconds = minlp->evaluation_seconds();
  result.total_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

const char* bonmin_version() { return BONMIN_VERSION; }

}  // namespace solver
