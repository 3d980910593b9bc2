#include "solver/backend/ipopt_solve.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <IpIpoptApplication.hpp>
#include <IpRegOptions.hpp>
#include <IpStdCInterface.h>
#include <IpoptConfig.h>

#include "solver/backend/elastic_nlp.h"
#include "solver/backend/tape_nlp.h"

namespace solver {

namespace {

// Ipopt reads bounds beyond +-1e19 as absent.
constexpr double IpoptInfinity = 1e20;

using Clock = std::chrono::steady_clock;

struct Callbacks {
  Nlp& nlp;
  std::size_t model_variables;  // the first of nlp's variables, the model's own
  int iterations = 0;
  // The model's variables where Ipopt last asked for the objective's
  // gradient: it asks at each iterate before that iteration's callback, and
  // not at the trial points of its line search nor in its restoration
  // phase, whose objective is its own.
  std::vector<double> gradient_x;
};

Nlp& nlp_of(UserDataPtr data) { return static_cast<Callbacks*>(data)->nlp; }

Bool eval_f(Index, Number* x, Bool new_x, Number* value, UserDataPtr data) {
  return nlp_of(data).objective(x, new_x, value);
}

Bool eval_grad_f(Index, Number* x, Bool new_x, Number* gradient, UserDataPtr data) {
  Callbacks& c = *static_cast<Callbacks*>(data);
  c.gradient_x.assign(x, x + c.model_variables);
  return c.nlp.objective_gradient(x, new_x, gradient);
}

Bool eval_g(Index, Number* x, Bool new_x, Index, Number* g, UserDataPtr data) {
  return nlp_of(data).constraint_values(x, new_x, g);
}

Bool eval_jac_g(Index, Number* x, Bool new_x, Index, Index, Index* rows, Index* columns,
                Number* values, UserDataPtr data) {
  if (values == nullptr) {
    nlp_of(data).jacobian_structure(rows, columns);
    return TRUE;
  }
  return nlp_of(data).jacobian(x, new_x, values);
}

Bool eval_h(Index, Number* x, Bool new_x, Number objective_factor, Index, Number* lambda, Bool,
            Index, Index* rows, Index* columns, Number* values, UserDataPtr data) {
  if (values == nullptr) {
    nlp_of(data).hessian_structure(rows, columns);
    return TRUE;
  }
  return nlp_of(data).hessian(x, new_x, objective_factor, lambda, values);
}

// The latest iterate, shared with the thread that answers a stop.
std::mutex latest_mutex;
LatestIterate latest;

void keep_latest_iterate(const std::vector<double>& x, int iteration) {
  std::lock_guard<std::mutex> lock(latest_mutex);
  latest.found = true;
  latest.iteration = iteration;
  latest.x = x;
}

Bool count_iteration(Index, Index iteration, Number, Number, Number, Number, Number, Number,
                     Number, Number, Index, UserDataPtr data) {
  Callbacks& c = *static_cast<Callbacks*>(data);
  c.iterations = iteration;
  if (c.gradient_x.size() == c.model_variables) keep_latest_iterate(c.gradient_x, iteration);
  return ipopt_stop_requested != 0 ? FALSE : TRUE;
}

IpoptEnd end_of(ApplicationReturnStatus status) {
  switch (status) {
    case Solve_Succeeded: return IpoptEnd::Optimal;
    case Solved_To_Acceptable_Level: return IpoptEnd::Acceptable;
    case Infeasible_Problem_Detected: return IpoptEnd::Infeasible;
    case Search_Direction_Becomes_Too_Small: return IpoptEnd::TinyStep;
    case Diverging_Iterates: return IpoptEnd::Diverging;
    case User_Requested_Stop: return IpoptEnd::UserStop;
    case Feasible_Point_Found: return IpoptEnd::FeasiblePointFound;
    case Maximum_Iterations_Exceeded: return IpoptEnd::IterationLimit;
    case Restoration_Failed: return IpoptEnd::RestorationFailed;
    case Error_In_Step_Computation: return IpoptEnd::StepComputationError;
    case Maximum_CpuTime_Exceeded: return IpoptEnd::TimeLimit;
    case Not_Enough_Degrees_Of_Freedom: return IpoptEnd::TooFewDegreesOfFreedom;
    case Invalid_Problem_Definition: return IpoptEnd::InvalidProblem;
    case Invalid_Option: return IpoptEnd::InvalidOption;
    case Invalid_Number_Detected: return IpoptEnd::InvalidNumber;
    default: return IpoptEnd::Failure;
  }
}

std::vector<double> with_ipopt_infinity(const std::vector<double>& bounds) {
  std::vector<double> out(bounds);
  for (double& b : out) {
    if (std::isinf(b)) b = b < 0 ? -IpoptInfinity : IpoptInfinity;
  }
  return out;
}

bool add_option(IpoptProblem ipopt, const LibraryOption& option) {
  char* name = const_cast<char*>(option.name.c_str());
  switch (option.kind) {
    case LibraryOption::Integer: return AddIpoptIntOption(ipopt, name, option.integer);
    case LibraryOption::Number: return AddIpoptNumOption(ipopt, name, option.number);
    case LibraryOption::Text:
      return AddIpoptStrOption(ipopt, name, const_cast<char*>(option.text.c_str()));
  }
  return false;
}

struct FreeIpopt {
  void operator()(IpoptProblemInfo* p) const { FreeIpoptProblem(p); }
};

// Solves nlp from x_start within the bounds; sign is -1 when nlp minimises
// a maximisation's negated objective.
SolveResult solve_nlp(Nlp& nlp, double sign, std::vector<double> x_lower,
                      std::vector<double> x_upper, const Problem& problem,
                      std::vector<double> x_start, const std::vector<LibraryOption>& options) {
  Clock::time_point start = Clock::now();
  Callbacks c{nlp, problem.x_start.size(), 0, {}};
  x_lower = with_ipopt_infinity(x_lower);
  x_upper = with_ipopt_infinity(x_upper);
  std::vector<double> g_lower = with_ipopt_infinity(problem.g_lower);
  std::vector<double> g_upper = with_ipopt_infinity(problem.g_upper);
  Index m = nlp.constraints();
  std::unique_ptr<IpoptProblemInfo, FreeIpopt> ipopt(CreateIpoptProblem(
      nlp.variables(), x_lower.data(), x_upper.data(), m, g_lower.data(), g_upper.data(),
      nlp.jacobian_size(), nlp.hessian_size(), 0, eval_f, eval_g, eval_grad_f, eval_jac_g,
      eval_h));
  SolveResult result;
  result.x = x_start;
  if (!ipopt) return result;
  for (const LibraryOption& option : options) {
    if (!add_option(ipopt.get(), option)) {
      result.end = IpoptEnd::InvalidOption;
      return result;
    }
  }
  SetIntermediateCallback(ipopt.get(), count_iteration);
  // In: a warm start's multipliers, which Ipopt reads with
  // warm_start_init_point=yes; out: the final ones.
  std::vector<double> multipliers(m, 0.0);
  for (Index i = 0; i < m && i < static_cast<Index>(problem.dual_start.size()); ++i) {
    multipliers[i] = -sign * problem.dual_start[i];
  }
  // Ipopt's bound multipliers are >= 0 for the minimised f; the model's are
  // signed as its own reduced costs.
  Index n = nlp.variables();
  std::vector<double> z_lower(n, 0.0), z_upper(n, 0.0);
  for (Index j = 0; j < n && j < static_cast<Index>(problem.lower_bound_start.size()); ++j) {
    z_lower[j] = sign * problem.lower_bound_start[j];
    z_upper[j] = -sign * problem.upper_bound_start[j];
  }
  ApplicationReturnStatus status =
      IpoptSolve(ipopt.get(), result.x.data(), nullptr, &result.objective, multipliers.data(),
                 z_lower.data(), z_upper.data(), &c);
  result.end = end_of(status);
  result.iterations = c.iterations;
  result.objective *= sign;
  // Ipopt's Lagrangian is f + lambda^T g for the minimised f; AMPL's duals
  // are the y of f - y^T g for the model's own objective.
  result.constraint_duals.resize(m);
  for (Index i = 0; i < m; ++i) result.constraint_duals[i] = -sign * multipliers[i];
  result.lower_bound_multipliers.resize(n);
  result.upper_bound_multipliers.resize(n);
  for (Index j = 0; j < n; ++j) {
    result.lower_bound_multipliers[j] = sign * z_lower[j];
    result.upper_bound_multipliers[j] = -sign * z_upper[j];
  }
  result.total_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace

volatile std::sig_atomic_t ipopt_stop_requested = 0;

LatestIterate latest_ipopt_iterate() {
  std::lock_guard<std::mutex> lock(latest_mutex);
  return latest;
}

SolveResult solve_with_ipopt(const Problem& problem, const std::vector<LibraryOption>& options) {
  TapeNlp nlp(*problem.tape);
  SolveResult result = solve_nlp(nlp, nlp.sign(), problem.x_lower, problem.x_upper, problem,
                                 problem.x_start, options);
  result.evaluation_seconds = nlp.evaluation_seconds();
  return result;
}

SolveResult solve_elastic_with_ipopt(const Problem& problem,
                                     const std::vector<LibraryOption>& options, double penalty) {
  TapeNlp model(*problem.tape);
  ElasticNlp nlp(model, penalty);
  std::size_t n = problem.x_lower.size(), elastic = 2 * problem.g_lower.size();
  std::vector<double> x_lower = problem.x_lower, x_upper = problem.x_upper;
  std::vector<double> x_start = problem.x_start;
  x_lower.resize(n + elastic, 0.0);
  x_upper.resize(n + elastic, HUGE_VAL);
  x_start.resize(n + elastic, 0.0);
  SolveResult result = solve_nlp(nlp, penalty == 0 ? 1.0 : model.sign(), x_lower, x_upper,
                                 problem, x_start, options);
  result.x.resize(n);
  result.lower_bound_multipliers.resize(n);
  result.upper_bound_multipliers.resize(n);
  result.evaluation_seconds = model.evaluation_seconds();
  return result;
}

namespace {

// Every option Ipopt knows, registered once.
Ipopt::RegisteredOptions& ipopt_registry() {
  static Ipopt::SmartPtr<Ipopt::RegisteredOptions> registry = [] {
    Ipopt::SmartPtr<Ipopt::RegisteredOptions> r = new Ipopt::RegisteredOptions();
    Ipopt::IpoptApplication::RegisterAllIpoptOptions(r);
    return r;
  }();
  return *registry;
}

template <typename T>
bool parse_whole(const std::string& text, T* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool read_value(const Ipopt::RegisteredOption& rule, const std::string& value,
                LibraryOption* option) {
  switch (rule.Type()) {
    case Ipopt::OT_Number:
      option->kind = LibraryOption::Number;
      return parse_whole(value, &option->number) && std::isfinite(option->number) &&
             rule.IsValidNumberSetting(option->number);
    case Ipopt::OT_Integer:
      option->kind = LibraryOption::Integer;
      return parse_whole(value, &option->integer) && rule.IsValidIntegerSetting(option->integer);
    case Ipopt::OT_String:
      option->kind = LibraryOption::Text;
      option->text = value;
      return !value.empty() && rule.IsValidStringSetting(value);
    default: return false;
  }
}

}  // namespace

bool read_ipopt_option(const std::string& name, const std::string& value, LibraryOption* option,
                       std::string* error) {
  Ipopt::SmartPtr<const Ipopt::RegisteredOption> rule = ipopt_registry().GetOption(name);
  if (!Ipopt::IsValid(rule)) {
    *error = "unknown option '" + name + "'";
    return false;
  }
  option->name = name;
  if (!read_value(*rule, value, option)) {
    *error = "bad value '" + value + "' for option " + name + " (" + rule->ShortDescription() + ")";
    return false;
  }
  return true;
}

const char* ipopt_version() { return IPOPT_VERSION; }

}  // namespace solver
