// A continuous model, or an integer model's relaxation, solved by Ipopt.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "solver/backend/ipopt_solve.h"
#include "solver/backend/kkt_ordering.h"
#include "solver/backend/point_check.h"
#include "solver/driver/first_attempt.h"
#include "solver/driver/last_words.h"
#include "solver/driver/outcome.h"
#include "solver/driver/polish.h"
#include "solver/driver/search_plan.h"
#include "solver/driver/solves.h"
#include "solver/driver/stop_answer.h"
#include "solver/driver/stop_signal.h"
#include "solver/driver/written_point.h"

namespace solver {

namespace {

// Ipopt's max_cpu_time when the user sets none.
constexpr double IpoptDefaultCpuSeconds = 1e6;

LibraryOption text_option(const char* name, const char* value) {
  return {name, LibraryOption::Text, 0, 0, value};
}

// The MUMPS ordering of the model's KKT matrix, added to ipopt unless the
// user chose one, or a linear solver other than MUMPS.
OrderingChoice choose_ordering(const Problem& problem, std::vector<LibraryOption>* ipopt) {
  if (const LibraryOption* user = find_option(*ipopt, "mumps_pivot_order")) {
    return {user->integer, "the user's", "mumps_pivot_order=" + std::to_string(user->integer)};
  }
  const LibraryOption* linear_solver = find_option(*ipopt, "linear_solver");
  if (linear_solver != nullptr && linear_solver->text != "mumps") {
    return {7, "none chosen", "linear_solver=" + linear_solver->text};
  }
  OrderingChoice choice = ordering_for(kkt_pattern_of(*problem.tape));
  if (choice.mumps_pivot_order != 7) {
    ipopt->push_back({"mumps_pivot_order", LibraryOption::Integer, choice.mumps_pivot_order, 0, ""});
  }
  return choice;
}

// timing=1: the ordering chosen and why, before Ipopt's own output.
void print_ordering(const OrderingChoice& choice) {
  print_line(stdout, "Ordering: " + choice.name + " (mumps_pivot_order=" +
                         std::to_string(choice.mumps_pivot_order) + "): " + choice.reason);
}

// The user's Ipopt options, and what the driver adds unless they set it:
// the final iterate as Ipopt reached it (the driver projects it itself),
// and no banner when print_level=0.
std::vector<LibraryOption> ipopt_options_of(const DriverOptions& options) {
  std::vector<LibraryOption> ipopt = options.ipopt;
  if (!find_option(ipopt, "honor_original_bounds")) {
    ipopt.push_back(text_option("honor_original_bounds", "no"));
  }
  const LibraryOption* level = find_option(ipopt, "print_level");
  if (level != nullptr && level->integer == 0 && !find_option(ipopt, "sb")) {
    ipopt.push_back(text_option("sb", "yes"));
  }
  return ipopt;
}

// Ipopt's final iterate may lie past a bound by Ipopt's bound relaxation;
// its projection into the bounds may miss a constraint by much more. The
// one nearer feasible is written, with what the message must say of it.
std::vector<double> point_to_write(const Problem& problem, const std::vector<double>& iterate,
                                   double tolerance, Violation* violation, std::string* note) {
  std::vector<double> x = projected_into_bounds(problem, iterate);
  *violation = largest_violation(problem, x);
  Violation unprojected = largest_violation(problem, iterate);
  if (!(unprojected.relative < violation->relative)) return x;
  if (violation->absolute - unprojected.absolute > tolerance) {
    *note += "; the final iterate as Ipopt reached it: moved into its bounds it would miss a "
             "constraint by " + number_words(violation->absolute);
  }
  *violation = unprojected;
  return iterate;
}

// The bounds' multipliers as the suffixes ipopt_zL_out and ipopt_zU_out
// on the variables: the values that are not 0, and no suffix without one.
std::vector<Suffix> bound_multiplier_suffixes(const SolveResult& result) {
  std::vector<Suffix> suffixes;
  auto add = [&](const char* name, const std::vector<double>& values) {
    Suffix suffix{0, true, name, {}};
    for (std::size_t j = 0; j < values.size(); ++j) {
      if (values[j] != 0) suffix.values.emplace_back(static_cast<int>(j), values[j]);
    }
    if (!suffix.values.empty()) suffixes.push_back(std::move(suffix));
  };
  add("ipopt_zL_out", result.lower_bound_multipliers);
  add("ipopt_zU_out", result.upper_bound_multipliers);
  return suffixes;
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What is left of max_cpu_time since cpu_start, or of Ipopt's default
// limit when the user set none.
double cpu_seconds_left(const DriverOptions& options, double cpu_start) {
  const LibraryOption* limit = find_option(options.ipopt, "max_cpu_time");
  return (limit != nullptr ? limit->number : IpoptDefaultCpuSeconds) - (cpu_seconds() - cpu_start);
}

// The options with Ipopt's max_cpu_time ending no later than the caller's
// time limit less the writing of the answer. Ipopt counts the process's CPU
// time, which a solve on one thread spends no faster than the clock; on a
// machine shared with others the caller's SIGTERM may still come first,
// and the iterate is written then.
DriverOptions within_time_limit(DriverOptions options) {
  if (options.time_limit <= 0) return options;
  double seconds = time_plan(options).end;
  if (const LibraryOption* set = find_option(options.ipopt, "max_cpu_time")) {
    seconds = std::min(set->number, seconds);
  }
  options.ipopt = with_cpu_limit(std::move(options.ipopt), seconds);
  return options;
}

bool solved(IpoptEnd end) {
  return end == IpoptEnd::Optimal || end == IpoptEnd::Acceptable ||
         end == IpoptEnd::FeasiblePointFound;
}

// The polish of a solved answer's point: of the model as Ipopt solved it,
// so an integer model's relaxation keeps its integer variables free.
std::string polish_note(const Problem& problem, const DriverOptions& options,
                        const SolveResult& result, double cpu_start, std::vector<double>* x,
                        Violation* violation) {
  if (!solved(result.end)) return "";
  Problem relaxation = problem;
  relaxation.integer.assign(relaxation.integer.size(), false);
  return polish_written_point(relaxation, options, cpu_seconds_left(options, cpu_start), x,
                              violation);
}

// Writes Ipopt's result: the point checked (and polished when it misses),
// the message and stub.sol.
int report_result(const Invocation& call, const Model& model, const Problem& problem,
                  const DriverOptions& options, const SolveResult& result, std::string note,
                  double cpu_start) {
  double tolerance = feasibility_tolerance(options);
  Violation violation;
  std::vector<double> x = point_to_write(problem, result.x, tolerance, &violation, &note);
  note += polish_note(problem, options, result, cpu_start, &x, &violation);
  double objective = objective_at(problem, x);
  if (std::isnan(objective)) objective = result.objective;
  Outcome outcome =
      outcome_of(result.end, has_integer_variables(problem), problem.tape->has_objective);
  demote_if_infeasible(violation, tolerance, &outcome);
  std::string message = prefix() + outcome.words + "; " + std::to_string(result.iterations) +
                        " iterations, objective " + number_words(objective) +
                        violation_words(violation) + note;
  std::vector<Suffix> bound_multipliers = bound_multiplier_suffixes(result);
  return report(call, &model, message, outcome.solve_result_num, &x, &result.constraint_duals,
                &bound_multipliers)
             ? 0
             : 1;
}

// The penalties tried, in turn, on the model's objective plus the
// constraints' violation: the first whose point meets the constraints, by
// constr_viol_tol and within FeasibilityTolerance relative, wins. A smaller
// penalty's point that misses by more buys its objective with the miss,
// which the polish could then not take back without a worse objective.
constexpr double Penalties[] = {1e2, 1e4, 1e6};

// A model with more equality constraints than free variables, which Ipopt
// refuses: the least-squares feasibility problem decides. When no point
// meets the constraints, the one nearest is the answer (infeasible); when
// one does, the model is solved with elastic constraints.
int solve_degenerate(const Invocation& call, const Model& model, const Problem& problem,
                     const DriverOptions& options, const std::vector<LibraryOption>& ipopt,
                     double cpu_start) {
  double tolerance = feasibility_tolerance(options);
  SolveResult nearest = solve_elastic_with_ipopt(problem, ipopt, 0);
  Violation violation;
  std::string note;
  std::vector<double> x = point_to_write(problem, nearest.x, tolerance, &violation, &note);
  if (!(violation.absolute <= tolerance)) {
    std::string message =
        prefix() + "Infeasible: the constraints cannot all hold (more equality constraints "
                   "than free variables); the point of least violation, by least squares; " +
        std::to_string(nearest.iterations) + " iterations, objective " +
        number_words(objective_at(problem, x)) + violation_words(violation) + note;
    return report(call, &model, message, ResultLeastViolation, &x) ? 0 : 1;
  }
  SolveResult result;
  for (double penalty : Penalties) {
    result = solve_elastic_with_ipopt(problem, ipopt, penalty);
    if (!needs_polish(largest_violation(problem, result.x), tolerance)) break;
  }
  return report_result(call, model, problem, options, result,
                       "; with elastic constraints: more equality constraints than free "
                       "variables, which can all hold",
                       cpu_start);
}

// The ends a second attempt may turn into an answer.
bool worth_a_retry(IpoptEnd end) {
  return end == IpoptEnd::IterationLimit || end == IpoptEnd::RestorationFailed ||
         end == IpoptEnd::StepComputationError || end == IpoptEnd::Infeasible;
}

// The second attempt after a failure: the adaptive barrier update, which
// often needs far fewer iterations than the default monotone one (of the
// corpus, expfitb 16 against 34, ncvxqp2 97 against 238), unless the user
// chose the update. It runs in what is left of max_cpu_time, if the user set one.
std::optional<SolveResult> second_attempt(const Problem& problem,
                                          std::vector<LibraryOption> ipopt, double cpu_start) {
  if (find_option(ipopt, "mu_strategy")) return std::nullopt;
  ipopt.push_back(text_option("mu_strategy", "adaptive"));
  for (LibraryOption& option : ipopt) {
    if (option.name != "max_cpu_time") continue;
    option.number -= cpu_seconds() - cpu_start;
    if (option.number <= 0) return std::nullopt;
  }
  return solve_with_ipopt(problem, ipopt);
}

// problem started from x instead of the model's start.
Problem from_point(const Problem& problem, const std::vector<double>& x) {
  Problem moved = problem;
  moved.x_start = x;
  return moved;
}

// The stop watch's answer (stop_answer.h), when Ipopt has not ended its
// iteration in time: Ipopt's latest iterate, or the starting point before
// its first, checked as every written point is. Ipopt gives no multipliers
// mid-iteration, so none are written.
int report_latest_iterate(const Invocation& call, const Model& model, const Problem& problem,
                          const DriverOptions& options) {
  LatestIterate latest = latest_ipopt_iterate();
  std::string signal = signal_name(stop_signal());
  std::string note = latest.found ? "; Ipopt's latest iterate: " + signal +
                                        " came while Ipopt computed its next step"
                                  : "; the starting point: " + signal +
                                        " came before Ipopt's first iteration";
  Violation violation;
  std::vector<double> x = point_to_write(problem, latest.found ? latest.x : problem.x_start,
                                         feasibility_tolerance(options), &violation, &note);
  Outcome outcome =
      outcome_of(IpoptEnd::UserStop, has_integer_variables(problem), problem.tape->has_objective);
  std::string message = prefix() + outcome.words + "; " + std::to_string(latest.iteration) +
                        " iterations, objective " + number_words(objective_at(problem, x)) +
                        violation_words(violation) + note;
  return report(call, &model, message, outcome.solve_result_num, &x) ? 0 : 1;
}

// Why the first attempt's end calls for the second: a failure, or its
// share of the time spent.
bool first_attempt_stalled(const SolveResult& first, std::optional<double> share) {
  return worth_a_retry(first.end) || (share && first.end == IpoptEnd::TimeLimit);
}

}  // namespace

int solve_continuous(const Invocation& call, const Model& model, const Problem& problem,
                     const DriverOptions& given) {
  // The ordering goes to every Ipopt solve of the model, the polish too.
  DriverOptions options = within_time_limit(given);
  OrderingChoice ordering = choose_ordering(problem, &options.ipopt);
  if (options.timing) print_ordering(ordering);
  std::vector<LibraryOption> ipopt = ipopt_options_of(options);
  double cpu_start = cpu_seconds();
  arm_for(call, model, "Ipopt");
  set_stop_answer([&] { return report_latest_iterate(call, model, problem, options); });
  std::optional<double> share = first_attempt_seconds(
      ipopt, problem.tape->n_var + static_cast<int>(problem.tape->constraints.size()));
  SolveResult result = solve_with_ipopt(problem, share ? with_cpu_limit(ipopt, *share) : ipopt);
  std::string note;
  if (first_attempt_stalled(result, share)) {
    bool spent_share = share && result.end == IpoptEnd::TimeLimit;
    bool maximize = problem.tape->maximize;
    double tolerance = feasibility_tolerance(options);
    PointWorth first_worth = spent_share ? worth_at(problem, result.x) : PointWorth{};
    bool go_on = spent_share && continue_from_first(worth_at(problem, problem.x_start),
                                                    first_worth, maximize, tolerance);
    std::optional<SolveResult> retry =
        second_attempt(go_on ? from_point(problem, result.x) : problem, ipopt, cpu_start);
    std::string first = outcome_of(result.end, false, true).words;
    if (spent_share) first += " (its share, " + number_words(*share) + " s)";
    // A stop asked for during the second attempt is answered as stopped,
    // with the second attempt's iterate; so is one that went on from the
    // first's and ended no worse off.
    bool went_further =
        retry && go_on &&
        continue_from_first(first_worth, worth_at(problem, retry->x), maximize, tolerance);
    if (retry && (solved(retry->end) || retry->end == IpoptEnd::UserStop || went_further)) {
      note = std::string("; the second attempt's answer (mu_strategy=adaptive") +
             (go_on ? ", from the first's last iterate" : "") + "): the first ended " + first;
      result = *retry;
    } else if (retry) {
      if (spent_share) {
        note = "; the first attempt stopped at its share of the time (" + number_words(*share) +
               " s)";
      }
      note += "; a second attempt (mu_strategy=adaptive) ended " +
              outcome_of(retry->end, false, true).words;
    }
  }
  int status = result.end == IpoptEnd::TooFewDegreesOfFreedom
                   ? solve_degenerate(call, model, problem, options, ipopt, cpu_start)
                   : report_result(call, model, problem, options, result, note, cpu_start);
  set_stop_answer(nullptr);
  disarm_last_words();
  return status;
}

bool has_integer_variables(const Problem& problem) {
  for (bool integer : problem.integer) {
    if (integer) return true;
  }
  return false;
}

}  // namespace solver
