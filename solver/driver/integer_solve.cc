// A model with integer variables solved by Bonmin: the search planned by
// what the model is proven to be, each attempt in a child process, the best
// point kept across attempts, a stop signal answered with that point.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "solver/backend/bonmin_solve.h"
#include "solver/backend/point_check.h"
#include "solver/driver/best_point.h"
#include "solver/driver/last_words.h"
#include "solver/driver/outcome.h"
#include "solver/driver/polish.h"
#include "solver/driver/search_attempt.h"
#include "solver/driver/search_plan.h"
#include "solver/driver/solves.h"
#include "solver/driver/stop_answer.h"
#include "solver/driver/stop_signal.h"
#include "solver/driver/written_point.h"
#include "solver/tape/convexity.h"

namespace solver {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the message adds when the values are not rounded.
std::string rounding_note(Rounding rounding) {
  switch (rounding) {
    case Rounding::Rounded: return "";
    case Rounding::TooFar:
      return "; values as Bonmin gave them: an integer variable lies farther than "
             "integer_tolerance from an integer";
    case Rounding::LessFeasible:
      return "; values as Bonmin gave them, unrounded: rounding the integer variables would "
             "break feasibility";
  }
  return "";
}

// Bonmin reports "no bound" as a huge number.
bool is_bound(double value) { return std::fabs(value) < 1e100; }

// The search's words in the message: the algorithm, the nodes, and the
// bound and gap, named as Bonmin's estimates where the model is not proven
// convex.
std::string search_words(const std::string& algorithm, const MinlpResult& result, bool convex,
                         const Incumbent& best) {
  std::string words = " (" + algorithm + ", " + std::to_string(result.nodes) + " nodes";
  if (!is_bound(result.best_bound)) return words;
  words += (convex ? ", best bound " : ", Bonmin's estimated bound ") +
           number_words(result.best_bound);
  if (best.found) {
    words += (convex ? ", gap " : ", Bonmin's estimated gap ") +
             number_words(std::fabs(best.objective - result.best_bound));
  }
  return words;
}

// The attempts before the last, as the message tells them.
std::string attempts_note(const std::vector<std::string>& earlier) {
  std::string note;
  for (const std::string& e : earlier) note += "; " + e;
  return note;
}

// Keeps Bonmin's own best point in points->own when it is the better
// answer: settled (integers rounded where that keeps it feasible) and
// checked on the tape. *note says how it was rounded. True when it was
// kept.
bool take_bonmin_point(const Problem& problem, const MinlpResult& result, double integer_tolerance,
                       double tolerance, SearchPoints* points, std::string* note) {
  if (!result.has_point) return false;
  std::vector<double> x = result.x;
  std::string rounded = rounding_note(settle_integers(problem, integer_tolerance, &x));
  PointWorth worth = worth_at(problem, x);
  double objective = std::isnan(worth.objective) ? result.objective : worth.objective;
  if (!keep_own_answer(problem, {true, std::move(x), objective}, tolerance, &points->own)) {
    return false;
  }
  *note = rounded;
  return true;
}

// The point to write from what the search found; a watched point's
// polish, when it needs one, within polish_seconds. The rounding note of
// the search's own answer goes with it.
ChosenPoint choose_point(const Invocation& call, const Model& model, const Problem& problem,
                         const DriverOptions& options, const SearchPoints& points,
                         const std::string& rounding, double polish_seconds) {
  arm_for(call, model, "Ipopt");
  ChosenPoint chosen = choose_written_point(problem, options, points, polish_seconds);
  disarm_last_words();
  if (chosen.own) chosen.note = rounding;
  return chosen;
}

// Writes x with the outcome (demoted when x misses by more than
// constr_viol_tol, or passes proven_bound) and the message's words before
// its objective.
int write_point(const Invocation& call, const Model& model, const Problem& problem,
                const DriverOptions& options, Outcome outcome, const std::string& words,
                const std::vector<double>& x, double objective, const Violation& violation,
                std::optional<double> proven_bound) {
  demote_if_infeasible(violation, feasibility_tolerance(options), &outcome);
  if (proven_bound) demote_if_past_bound(objective, *proven_bound, problem.tape->maximize, &outcome);
  std::string message = prefix() + outcome.words + words + "; objective " +
                        number_words(objective) + violation_words(violation);
  return report(call, &model, message, outcome.solve_result_num, &x) ? 0 : 1;
}

// Writes the point and message of a search's end; with polish_seconds > 0
// the point is polished first when it misses by more than the tolerance.
// A solved outcome whose objective passes proven_bound by more than the
// tolerances explain is not written as solved.
int report_point(const Invocation& call, const Model& model, const Problem& problem,
                 const DriverOptions& options, Outcome outcome, const std::string& search,
                 std::string note, const Incumbent& best, double polish_seconds = 0,
                 std::optional<double> proven_bound = std::nullopt) {
  if (!best.found) {
    return report(call, &model, prefix() + outcome.words + search + note,
                  outcome.solve_result_num)
               ? 0
               : 1;
  }
  std::vector<double> x = best.x;
  Violation violation = largest_violation(problem, x);
  double objective = best.objective;
  if (polish_seconds > 0) {
    // A stop during the polish that Ipopt does not see in time: the point
    // as the search left it.
    set_stop_answer([&call, &model, &problem, &options, outcome, words = search + note, x,
                     objective, violation, proven_bound] {
      return write_point(call, model, problem, options, outcome,
                         words + "; not polished: " + signal_name(stop_signal()) +
                             " came during the polish",
                         x, objective, violation, proven_bound);
    });
    arm_for(call, model, "Ipopt");
    note += polish_written_point(problem, options, polish_seconds, &x, &violation);
    disarm_last_words();
    set_stop_answer(nullptr);
    double polished = objective_at(problem, x);
    if (!std::isnan(polished)) objective = polished;
  }
  return write_point(call, model, problem, options, outcome, search + note, x, objective,
                     violation, proven_bound);
}

}  // namespace

int solve_integer(const Invocation& call, const Model& model, const Problem& problem,
                  const DriverOptions& options) {
  const Tape& tape = *problem.tape;
  ConvexityVerdict verdict =
      prove_convex(tape, problem.x_lower, problem.x_upper, problem.g_lower, problem.g_upper);
  std::vector<SearchStep> plan = search_plan(options, verdict.convex);
  TimePlan time = time_plan(options);
  double budget = time.search;
  double integer_tolerance = integer_tolerance_of(options);
  double tolerance = feasibility_tolerance(options);
  Clock::time_point start = Clock::now();
  auto polish_time = [&] { return polish_allowance(time, seconds_since(start)); };

  SearchPoints points;
  std::vector<std::string> earlier;
  std::string rounding;
  const SearchStep* last = nullptr;
  int infeasible_answers = 0;
  int steps_run = 0;
  int crashes = 0;
  AttemptEnd end;
  AttemptEnd first_answer;  // a first-point step's own answer, when it has a point
  const SearchStep* first_step = nullptr;
  double step_seconds = 0;  // the last step's
  // One step with `seconds` for Bonmin; the child is killed `overrun`
  // seconds after.
  auto attempt = [&](const SearchStep& step, double seconds, double overrun) {
    MinlpSettings settings = minlp_settings_of(options, step, std::max(seconds, 0.0));
    settings.integer_tolerance = integer_tolerance;
    settings.feasibility_tolerance = std::min(tolerance, FeasibilityTolerance);
    Clock::time_point step_start = Clock::now();
    AttemptEnd ended = run_attempt(problem, settings, std::max(seconds, 0.0) + overrun,
                                   tape.maximize, &points.watched);
    step_seconds = seconds_since(step_start);
    return ended;
  };
  // A stop signal's answer: no time for a polish, the stop wants it now.
  auto answer_stop = [&](const SearchStep& step) {
    ChosenPoint chosen = choose_point(call, model, problem, options, points, rounding, 0);
    Outcome outcome = interrupted_outcome(signal_name(stop_signal()), chosen.point.found);
    return report_point(call, model, problem, options, outcome, " (" + step.name + ")",
                        chosen.note + attempts_note(earlier), chosen.point);
  };
  for (const SearchStep& step : plan) {
    double left = budget - seconds_since(start);
    if (left <= 0 && last != nullptr) break;
    // A first-point step loses nothing when it is stopped at its share:
    // its points have come as it met them.
    end = attempt(step, seconds_for_step(step, left, budget), step.first_point ? 0 : time.overrun);
    last = &step;
    ++steps_run;
    if (end.kind == AttemptEnd::Interrupted) return answer_stop(step);
    if (end.kind == AttemptEnd::OverTime && !step.first_point) break;
    if (end.kind == AttemptEnd::Crashed) {
      ++crashes;
      earlier.push_back(step.name + " ended the process: " + end.crash);
      continue;
    }
    if (end.kind == AttemptEnd::Finished) {
      take_bonmin_point(problem, end.result, integer_tolerance, tolerance, &points, &rounding);
    }
    if (step.first_point) {
      earlier.push_back(first_point_words(step, end.result, end.kind == AttemptEnd::OverTime));
      if (end.kind == AttemptEnd::Finished && end.result.has_point) {
        first_answer = end;
        first_step = &step;
      }
      continue;
    }
    infeasible_answers += end.result.end == MinlpEnd::Infeasible;
    bool found = points.own.found || points.watched.found;
    if (!worth_another_step(end.result.end, found, infeasible_answers)) break;
    earlier.push_back(step.name + " " + attempt_words(end.result));
  }
  // When every step after a first-point step failed, its answer with a
  // point stands, as a later step's would.
  bool failed = end.kind == AttemptEnd::Crashed ||
                (end.kind == AttemptEnd::Finished && end.result.end == MinlpEnd::Failure);
  if (first_step != nullptr && failed) {
    end = first_answer;
    last = first_step;
  }
  // A local optimum of a model not proven convex may not be its best: the
  // search runs again from other random points while its share of the time
  // lasts, until a restart ends where the answer already is.
  int restarts = 0;
  bool restart_answers = false;
  // A user's seed asks for one search, not several.
  if (!verdict.convex && end.kind == AttemptEnd::Finished && last->nonconvex &&
      end.result.end == MinlpEnd::Optimal && points.own.found &&
      find_option(options.bonmin, "random_generator_seed") == nullptr) {
    double answer_seconds = step_seconds;
    for (int k = 1; k <= RestartCount; ++k) {
      double share_left = RestartShare * budget - seconds_since(start);
      if (share_left < 2 * answer_seconds) break;
      SearchStep again = restart_step(k);
      AttemptEnd more = attempt(again, share_left, time.overrun);
      if (more.kind == AttemptEnd::Interrupted) return answer_stop(again);
      if (more.kind != AttemptEnd::Finished) break;
      ++restarts;
      if (!more.result.has_point ||
          near_relative_to(more.result.objective, points.own.objective, RestartSameObjective)) {
        break;
      }
      if (take_bonmin_point(problem, more.result, integer_tolerance, tolerance, &points,
                            &rounding)) {
        end = std::move(more);
        restart_answers = true;
      }
    }
  }
  // The plan holds at least one step and the first always runs.
  const std::string name = last->name;
  if (end.kind == AttemptEnd::OverTime) {
    // The time plan keeps the polish's share back for this end too.
    ChosenPoint chosen =
        choose_point(call, model, problem, options, points, rounding, polish_time());
    Outcome outcome =
        outcome_of(MinlpEnd::TimeLimit, chosen.point.found, tape.has_objective, false);
    return report_point(call, model, problem, options, outcome,
                        " (" + name + ", stopped at the wall-clock limit)",
                        chosen.note + attempts_note(earlier), chosen.point, polish_time());
  }
  ChosenPoint chosen =
      choose_point(call, model, problem, options, points, rounding, polish_time());
  const Incumbent& best = chosen.point;
  if (end.kind == AttemptEnd::Crashed) {
    if (!best.found && crashes == steps_run) {
      std::string what = "Bonmin ended the process under every algorithm tried" +
                         attempts_note(earlier);
      report(call, &model, prefix() + what, ResultLibraryEnded);
      return 1;
    }
    Outcome outcome = outcome_of(MinlpEnd::Stopped, best.found, tape.has_objective, false);
    return report_point(call, model, problem, options, outcome, " (" + name + ")",
                        chosen.note + attempts_note(earlier), best);
  }
  const MinlpResult& result = end.result;
  MinlpEnd how = result.end;
  bool proven = verdict.convex && !last->nonconvex;
  // A point found where Bonmin ended without one (a failure, or a
  // nonconvex search that fathomed its way to "infeasible") is kept, with
  // no claim made for it.
  if (best.found && (how == MinlpEnd::Failure || how == MinlpEnd::Infeasible)) {
    how = MinlpEnd::Stopped;
  }
  Outcome outcome = outcome_of(how, best.found, tape.has_objective, proven);
  if (how == MinlpEnd::Failure) {
    std::string message = prefix() + outcome.words + ": " + result.failure + attempts_note(earlier);
    return report(call, &model, message, outcome.solve_result_num) ? 0 : 1;
  }
  std::string note = chosen.note + attempts_note(earlier);
  if (restarts > 0) {
    note += "; restarted " + std::to_string(restarts) + (restarts == 1 ? " time" : " times") +
            " from other random points" + (restart_answers ? ", the answer from a restart" : "");
  }
  if (!verdict.convex && how == MinlpEnd::Optimal) note += "; " + verdict.reason;
  if (verdict.convex && !proven && how == MinlpEnd::Optimal) {
    note += "; a convex model, but the search fathomed relaxations Ipopt could not solve";
  }
  std::optional<double> bound;
  if (proven && is_bound(result.best_bound)) bound = result.best_bound;
  return report_point(call, model, problem, options, outcome,
                      search_words(name, result, proven, best) + ")", note, best, polish_time(),
                      bound);
}

}  // namespace solver
