// Our sweeps beside ADOL-C's and beside compiled C++, side by side in one
// process per model, each pair timed in alternating samples (ours, theirs,
// ours, theirs, ...), best of N:
//   - value, gradient (the reverse sweep alone), value + gradient, the
//     sparse Jacobian and the sparse Hessian of the Lagrangian, against
//     ADOL-C 2.7 with ColPack, on the generated chained Rosenbrock model
//     (n = 100,000) and corpus models with nonlinear expressions;
//   - for the Rosenbrock, value and value + gradient against the function
//     compiled as C++;
//   - the Hessian through the elements' internal variables against the
//     Hessian by one sweep per element variable, and each to the gradient,
//     on every model; "scurly20" and "drcavty2" are generated models of
//     those CUTEst models' shape, rich in elements.
// ADOL-C's tapes are recorded from our compiled tape, so both sides compute
// the same expressions; every result is compared before it is timed.
//
//   sweep_bench [--samples N] [--models a.nl,b.nl]
//
// A model name is a corpus file, a path, or "rosenbrock", "scurly20" or
// "drcavty2" for a generated model. Without ADOL-C and ColPack at build time only our times are shown.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/generated_nl.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/evaluator.h"
#include "solver/tape/tape.h"

#if SOLVE_BENCH_HAVE_ADOLC
#include "bench/adolc_peer.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr double NotTimed = std::numeric_limits<double>::quiet_NaN();
constexpr double Tolerance = 1e-10;     // largest relative difference before a quantity is timed
constexpr double SampleSeconds = 1e-3;  // a sample repeats a call for about this long
constexpr int RosenbrockSize = 100000;
const char* const RosenbrockName = "rosenbrock";
// The shapes of CUTEst's SCURLY20 and DRCAVTY2 at their sizes there,
// generated: element-rich models, whose Hessian sweeps each element.
const char* const ScurlyName = "scurly20";
constexpr int ScurlySize = 10000, ScurlyBand = 20;
const char* const DrcavtyName = "drcavty2";
constexpr int DrcavtyGrid = 100;
const std::string Corpus = SOLVE_NL_CORPUS;

const char* const DefaultModels[] = {
    "rosenbrock", "scurly20",       "drcavty2",        "mancino.nl",  "dtoc6.nl",
    "aug2dcqp.nl", "chemrctb.nl", "expfitb.nl", "steenbrb.nl",    "ncvxqp2.nl",      "hs015.nl",    "geoid.nl",
    "qquad.nl",   "small5.ampl.nl", "small5.pyomo.nl", "test.nl",     "jump_minlp.nl",
    "tsp5.nl",    "bqp1var.nl"};

enum Quantity { Value, Gradient, ValueGradient, Jacobian, Hessian, QuantityCount };
const char* const QuantityNames[QuantityCount] = {"value", "gradient", "value+gradient", "Jacobian",
                                                  "Hessian"};

// ---------------------------------------------------------------- timing

// A timed call, and what must run before each call untimed (may be empty).
struct Contender {
  std::function<void()> call;
  std::function<void()> prepare;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds spent in `calls` calls of c, its preparations left out.
double run_calls(const Contender& c, int calls) {
  if (!c.prepare) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) c.call();
    return seconds_since(start);
  }
  double total = 0;
  for (int i = 0; i < calls; ++i) {
    c.prepare();
    Clock::time_point start = Clock::now();
    c.call();
    total += seconds_since(start);
  }
  return total;
}

// Calls per sample, so that a sample lasts about SampleSeconds.
int calls_per_sample(const Contender& c) {
  run_calls(c, 1);  // warms caches and lazily allocated buffers
  double one = std::max(run_calls(c, 1), 1e-9);
  return static_cast<int>(std::clamp(std::ceil(SampleSeconds / one), 1.0, 1e6));
}

// Seconds per call of each contender: the best of `samples` rounds, each
// round sampling every contender in turn so that all see the same machine.
std::vector<double> alternating_best(const std::vector<Contender>& contenders, int samples) {
  std::vector<int> calls;
  for (const Contender& c : contenders) calls.push_back(calls_per_sample(c));
  std::vector<double> best(contenders.size(), std::numeric_limits<double>::infinity());
  for (int s = 0; s < samples; ++s) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      best[i] = std::min(best[i], run_calls(contenders[i], calls[i]) / calls[i]);
    }
  }
  return best;
}

// ----------------------------------------------------------- comparisons

// |a - b| relative to the larger magnitude, or absolute below 1.
double relative_difference(double a, double b) {
  if (a == b) return 0;
  double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  double d = std::fabs(a - b) / scale;
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    largest = std::max(largest, relative_difference(a[i], b[i]));
  }
  return largest;
}

using SparseMatrix = std::map<std::pair<int, int>, double>;

// ------------------------------------------------------------ the models

struct LoadedModel {
  std::string name;
  solver::Tape tape;
  std::vector<double> x;            // the file's start, 0.5 elsewhere
  std::vector<double> multipliers;  // the Lagrangian's, fixed pseudo-random
};

std::optional<solver::Model> read_model(const std::string& name, std::string* error) {
  if (name == RosenbrockName) return solver::read_nl(chained_rosenbrock_nl(RosenbrockSize), error);
  if (name == ScurlyName) return solver::read_nl(scurly_nl(ScurlySize, ScurlyBand), error);
  if (name == DrcavtyName) return solver::read_nl(drcavty_nl(DrcavtyGrid), error);
  std::string path = name.find('/') == std::string::npos ? Corpus + "/" + name : name;
  return solver::read_nl_file(path, error);
}

std::optional<LoadedModel> load_model(const std::string& name) {
  std::string error;
  std::optional<solver::Model> model = read_model(name, &error);
  if (!model) {
    std::printf("%s: skipped, it does not read: %s\n", name.c_str(), error.c_str());
    return std::nullopt;
  }
  std::optional<solver::Tape> tape =
      solver::compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
  if (!tape) {
    std::printf("%s: skipped, it does not compile: %s\n", name.c_str(), error.c_str());
    return std::nullopt;
  }
  if (tape->hessian.empty()) {
    std::printf("%s: skipped, it is linear\n", name.c_str());
    return std::nullopt;
  }
  LoadedModel loaded{name, std::move(*tape), {}, {}};
  loaded.x.assign(model->header.n_var, 0.5);
  for (auto [j, v] : model->primal_start) loaded.x[j] = v;
  std::mt19937 generator(20240601);
  std::uniform_real_distribution<double> multiplier(0.5, 1.5);
  for (std::size_t i = 0; i < loaded.tape.constraints.size(); ++i) {
    loaded.multipliers.push_back(multiplier(generator));
  }
  return loaded;
}

// Bytes our sweeps stream per node: the node (TapeNode and its HotNode
// copy), its operand slots, and one 8-byte value per slot (variables and
// constants included); the adjoint and tangent arrays are not counted.
double bytes_per_node(const solver::Tape& tape) {
  double nodes = static_cast<double>(tape.nodes.size());
  double slots = tape.first_node + nodes;
  double bytes = nodes * (sizeof(solver::TapeNode) + sizeof(solver::HotNode)) +
                 static_cast<double>(tape.operands.size()) * sizeof(int) + slots * sizeof(double);
  return bytes / nodes;
}

// ------------------------------------------------------------ our sweeps

// Our results at the model's point, and our timed calls.
struct Ours {
  const LoadedModel& model;
  solver::Workspace w;
  double f = 0;
  std::vector<double> gradient, constraints, jacobian, hessian;

  explicit Ours(const LoadedModel& m)
      : model(m),
        w(solver::make_workspace(m.tape)),
        gradient(m.tape.n_var),
        constraints(m.tape.constraints.size()),
        jacobian(m.tape.jacobian_size),
        hessian(m.tape.hessian.size()) {}

  // False where a result is not finite.
  bool compute_all() {
    const solver::Tape& t = model.tape;
    solver::move_to(t, model.x.data(), w);
    return solver::objective_value(t, w, &f) && solver::objective_gradient(t, w, gradient.data()) &&
           solver::constraint_values(t, w, constraints.data()) &&
           solver::constraint_jacobian(t, w, jacobian.data()) &&
           solver::lagrangian_hessian(t, w, 1.0, model.multipliers.data(), hessian.data());
  }

  double lagrangian() const {
    double sum = f;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      sum += model.multipliers[i] * constraints[i];
    }
    return sum;
  }

  // Constraint by constraint over each one's variables.
  SparseMatrix jacobian_entries() const {
    SparseMatrix entries;
    std::size_t k = 0;
    for (std::size_t i = 0; i < model.tape.constraints.size(); ++i) {
      for (int j : model.tape.constraints[i].variables) {
        entries[{static_cast<int>(i), j}] += jacobian[k++];
      }
    }
    return entries;
  }

  // The lower triangle: (row, column) with row >= column.
  SparseMatrix hessian_entries() const {
    SparseMatrix entries;
    for (std::size_t k = 0; k < model.tape.hessian.size(); ++k) {
      entries[{model.tape.hessian[k].row, model.tape.hessian[k].column}] += hessian[k];
    }
    return entries;
  }

  Contender contender(Quantity q) {
    const solver::Tape& t = model.tape;
    const double* x = model.x.data();
    switch (q) {
      case Value:
        return {[this, &t, x] {
                  solver::move_to(t, x, w);
                  solver::objective_value(t, w, &f);
                },
                {}};
      case Gradient:
        return {[this, &t] { solver::objective_gradient(t, w, gradient.data()); },
                [this, &t, x] {
                  solver::move_to(t, x, w);
                  solver::objective_value(t, w, &f);
                }};
      case ValueGradient:
        return {[this, &t, x] {
                  solver::move_to(t, x, w);
                  solver::objective_value(t, w, &f);
                  solver::objective_gradient(t, w, gradient.data());
                },
                {}};
      case Jacobian:
        return {[this, &t, x] {
                  solver::move_to(t, x, w);
                  solver::constraint_jacobian(t, w, jacobian.data());
                },
                {}};
      case Hessian:
      default:
        return {[this, &t, x] {
                  solver::move_to(t, x, w);
                  solver::lagrangian_hessian(t, w, 1.0, model.multipliers.data(), hessian.data());
                },
                {}};
    }
  }
};

// ----------------------------------------------------------------- rows

// One quantity's times in ms per call; NaN where not timed.
struct Cell {
  double ours = NotTimed, theirs = NotTimed;
  std::string absent = "-";  // shown for theirs when it is not timed
};

// The Hessian of the Lagrangian through the elements' internal variables
// (as the solver computes it) and by a sweep per element variable (as it
// did before), beside the gradient, in ms per call.
struct HessianPaths {
  double gradient = NotTimed, value_gradient = NotTimed;
  double internal = NotTimed, by_variables = NotTimed;
};

struct Row {
  std::string model;
  Cell cells[QuantityCount];
  HessianPaths paths;
  double compiled_value = NotTimed, compiled_both = NotTimed;  // ours / compiled
  double bytes_per_node = 0;
  double difference = NotTimed;  // the largest relative difference to ADOL-C's results
};

// What ADOL-C times for one quantity: one contender per mode that agreed
// with ours, the faster one reported.
struct Theirs {
  std::vector<Contender> contenders;
  std::vector<std::string> modes;
  std::string absent = "-";  // why there is no contender
};

#if SOLVE_BENCH_HAVE_ADOLC

// Over the entries of both; an entry one side lacks is a zero there.
double largest_difference(const SparseMatrix& a, const SparseMatrix& b) {
  double largest = 0;
  for (const auto& [key, value] : a) {
    auto other = b.find(key);
    largest = std::max(largest, relative_difference(value, other == b.end() ? 0 : other->second));
  }
  for (const auto& [key, value] : b) {
    if (!a.count(key)) largest = std::max(largest, relative_difference(0, value));
  }
  return largest;
}

void print_loud_difference(const std::string& model, const std::string& what, double difference) {
  std::printf("!!! %s: %s differs from ADOL-C's by %.3g relative (above %.0e): not timed\n",
              model.c_str(), what.c_str(), difference, Tolerance);
}

const char* compression_name(Compression c) {
  switch (c) {
    case Compression::JacobianColumns:
      return "columns";
    case Compression::JacobianRows:
      return "rows";
    case Compression::HessianDirect:
      return "direct";
    case Compression::HessianIndirect:
      return "indirect";
  }
  return "";
}

constexpr double Failed = std::numeric_limits<double>::infinity();  // a driver's error

// ADOL-C's side of one model, checked against ours. The contenders point
// into it, so it stays where it was made.
struct PeerRun {
  PeerHandle peer;
  double f = 0;
  std::vector<double> gradient, constraints;
  Theirs theirs[QuantityCount];
  std::string differences;  // "what difference, ..." for the model's line
  double largest = 0;

  PeerRun() = default;
  PeerRun(const PeerRun&) = delete;
  PeerRun& operator=(const PeerRun&) = delete;

  void note(const std::string& what, double difference) {
    largest = std::max(largest, difference);
    char text[64];
    std::snprintf(text, sizeof text, "%s%s %.2g", differences.empty() ? "" : ", ", what.c_str(),
                  difference);
    differences += text;
  }

  // Adds the contender where the check passed; otherwise says so loudly.
  void admit(Quantity q, const std::string& model, const std::string& what, double difference,
             Contender c, const std::string& mode) {
    if (difference > Tolerance) {
      print_loud_difference(model, what, difference);
      if (theirs[q].contenders.empty()) theirs[q].absent = "differs";
      return;
    }
    theirs[q].contenders.push_back(std::move(c));
    theirs[q].modes.push_back(mode);
  }

  void check_objective(const Ours& ours, const std::string& model, const double* x) {
    gradient.assign(ours.gradient.size(), 0.0);
    double value = peer_value(*peer, x, false, &f) ? relative_difference(ours.f, f) : Failed;
    bool ran = peer_value(*peer, x, true, &f) && peer_gradient(*peer, gradient.data());
    double kept_value = ran ? relative_difference(ours.f, f) : Failed;
    double slopes = ran ? largest_difference(ours.gradient, gradient) : Failed;
    note("value", std::max(value, kept_value));
    note("gradient", slopes);
    Peer* p = peer.get();
    double* f_out = &f;
    double* g_out = gradient.data();
    admit(Value, model, "value", value, {[p, x, f_out] { peer_value(*p, x, false, f_out); }, {}},
          "");
    admit(Gradient, model, "gradient", slopes,
          {[p, g_out] { peer_gradient(*p, g_out); },
           [p, x, f_out] { peer_value(*p, x, true, f_out); }},
          "");
    admit(ValueGradient, model, "value+gradient", std::max(kept_value, slopes),
          {[p, x, f_out, g_out] {
             peer_value(*p, x, true, f_out);
             peer_gradient(*p, g_out);
           },
           {}},
          "");
  }

  // The entries of compression c, keyed like ours: a Hessian's as (max, min).
  SparseMatrix entries(Compression c, bool symmetric) const {
    SparseMatrix m;
    for (const Entry& e : peer_entries(*peer, c)) {
      std::pair<int, int> key{e.row, e.column};
      if (symmetric) key = {std::max(e.row, e.column), std::min(e.row, e.column)};
      m[key] += e.value;
    }
    return m;
  }

  // Twice: the first call allocates the entries, the second fills them as
  // the timed calls do, and it is the second that is compared.
  double sparse_difference(Compression c, const double* x, const SparseMatrix& ours,
                           bool symmetric) {
    if (!peer_sparse(*peer, c, x) || !peer_sparse(*peer, c, x)) return Failed;
    return largest_difference(ours, entries(c, symmetric));
  }

  void check_sparse(Quantity q, const std::string& model, const double* x, const SparseMatrix& ours,
                    double value_difference) {
    Peer* p = peer.get();
    bool hessian = q == Hessian;
    std::vector<Compression> modes = {Compression::HessianDirect, Compression::HessianIndirect};
    if (!hessian) modes = {Compression::JacobianColumns, Compression::JacobianRows};
    for (Compression c : modes) {
      std::string what = std::string(QuantityNames[q]) + " " + compression_name(c);
      double difference = std::max(value_difference, sparse_difference(c, x, ours, hessian));
      note(what, difference);
      admit(q, model, what, difference, {[p, c, x] { peer_sparse(*p, c, x); }, {}},
            std::string(compression_name(c)) + " (" + std::to_string(peer_colours(*p, c)) +
                " colours)");
    }
  }

  void check_jacobian(const Ours& ours, const std::string& model, const double* x) {
    if (ours.constraints.empty()) return;
    constraints.assign(ours.constraints.size(), 0.0);
    double values = peer_constraint_values(*peer, x, constraints.data())
                        ? largest_difference(ours.constraints, constraints)
                        : Failed;
    note("constraints", values);
    std::string why;
    if (!prepare_jacobian(*peer, x, &why)) {
      std::printf("%s: ADOL-C's Jacobian not timed: %s\n", model.c_str(), why.c_str());
      theirs[Jacobian].absent = "failed";
      return;
    }
    check_sparse(Jacobian, model, x, ours.jacobian_entries(), values);
  }

  void check_hessian(const Ours& ours, const std::string& model, const double* x) {
    double lagrangian = 0;
    double value = peer_lagrangian_value(*peer, x, &lagrangian)
                       ? relative_difference(ours.lagrangian(), lagrangian)
                       : Failed;
    note("Lagrangian", value);
    std::string why;
    if (!prepare_hessian(*peer, x, &why)) {
      std::printf("%s: ADOL-C's Hessian not timed: %s\n", model.c_str(), why.c_str());
      theirs[Hessian].absent = "failed";
      return;
    }
    check_sparse(Hessian, model, x, ours.hessian_entries(), value);
  }
};

// Records ADOL-C's tapes from ours and checks every result; nothing where
// the tape holds an operator not mapped.
std::unique_ptr<PeerRun> peer_run(const LoadedModel& model, const Ours& ours) {
  std::string why;
  auto run = std::make_unique<PeerRun>();
  run->peer = record_peer(model.tape, model.x, 1.0, model.multipliers, &why);
  if (!run->peer) {
    std::printf("%s: no ADOL-C column: %s\n", model.name.c_str(), why.c_str());
    return nullptr;
  }
  std::printf("  %s\n", peer_tape_sizes(*run->peer).c_str());
  const double* x = model.x.data();
  run->check_objective(ours, model.name, x);
  run->check_jacobian(ours, model.name, x);
  run->check_hessian(ours, model.name, x);
  std::printf("  largest relative difference to ADOL-C: %s\n", run->differences.c_str());
  return run;
}

#endif  // SOLVE_BENCH_HAVE_ADOLC

// Times ours against each of theirs, alternating; theirs is the fastest.
// Where theirs has modes, prints each one's time.
Cell time_quantity(Ours& ours, Quantity q, const Theirs& theirs, int samples) {
  std::vector<Contender> contenders = {ours.contender(q)};
  for (const Contender& c : theirs.contenders) contenders.push_back(c);
  std::vector<double> best = alternating_best(contenders, samples);
  Cell cell;
  cell.ours = best[0] * 1e3;
  cell.absent = theirs.absent;
  std::string modes;
  for (std::size_t i = 1; i < best.size(); ++i) {
    if (std::isnan(cell.theirs) || best[i] * 1e3 < cell.theirs) cell.theirs = best[i] * 1e3;
    if (theirs.modes[i - 1].empty()) continue;
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %.3g ms", modes.empty() ? "" : "; ",
                  theirs.modes[i - 1].c_str(), best[i] * 1e3);
    modes += text;
  }
  if (!modes.empty()) std::printf("  %s, ADOL-C: %s\n", QuantityNames[q], modes.c_str());
  return cell;
}

// Where the compiled function's timed results go, so that no call is left out.
volatile double compiled_sink = 0;

// Ours against the Rosenbrock function compiled as C++, value and value +
// gradient; the results are compared first.
void time_against_compiled(Ours& ours, int samples, Row& row) {
  const std::vector<double>& x = ours.model.x;
  std::vector<double> compiled_gradient(x.size());
  double compiled = compiled_rosenbrock(x);
  double compiled_both = compiled_rosenbrock_gradient(x, compiled_gradient);
  double difference =
      std::max({relative_difference(ours.f, compiled), relative_difference(ours.f, compiled_both),
                largest_difference(ours.gradient, compiled_gradient)});
  std::printf("  largest relative difference to compiled C++: %.2g\n", difference);
  if (difference > Tolerance) {
    std::printf("!!! %s: compiled C++ differs from ours by %.3g relative (above %.0e): not timed\n",
                row.model.c_str(), difference, Tolerance);
    return;
  }
  std::vector<double> best = alternating_best(
      {ours.contender(Value), {[&] { compiled_sink = compiled_rosenbrock(x); }, {}}}, samples);
  row.compiled_value = best[0] / best[1];
  best = alternating_best(
      {ours.contender(ValueGradient),
       {[&] { compiled_sink = compiled_rosenbrock_gradient(x, compiled_gradient); }, {}}},
      samples);
  row.compiled_both = best[0] / best[1];
}

// The tape with every element's Hessian swept once per element variable.
solver::Tape sweeping_each_variable(const solver::Tape& tape) {
  solver::Tape copy = tape;
  for (solver::Function& c : copy.constraints) {
    for (solver::Element& e : c.elements) e.internals.used = false;
  }
  for (solver::Element& e : copy.objective.elements) e.internals.used = false;
  return copy;
}

// Our Hessian through the internal variables against the sweep per
// variable, and the gradient, alternating; the two Hessians are compared
// first. Nothing timed when they differ.
HessianPaths time_hessian_paths(Ours& ours, int samples) {
  const LoadedModel& model = ours.model;
  const solver::Tape by_variables = sweeping_each_variable(model.tape);
  solver::Workspace w = solver::make_workspace(by_variables);
  std::vector<double> hessian(by_variables.hessian.size());
  const double* x = model.x.data();
  auto sweep_each_variable = [&] {
    solver::lagrangian_hessian(by_variables, w, 1.0, model.multipliers.data(), hessian.data());
  };
  auto sweep_values = [&] { solver::evaluate_at(by_variables, x, w); };
  sweep_values();
  sweep_each_variable();
  double difference = largest_difference(ours.hessian, hessian);
  std::printf("  Hessian through internal variables against a sweep per variable: %.2g\n",
              difference);
  HessianPaths paths;
  if (difference > Tolerance) {
    std::printf("!!! %s: the two Hessians differ by %.3g relative (above %.0e): not timed\n",
                model.name.c_str(), difference, Tolerance);
    return paths;
  }
  // The Hessians alone, as the gradient is timed: the values are swept
  // untimed before each call, as the solver has them from the value.
  Contender internal{[&ours, &model] {
                       solver::lagrangian_hessian(model.tape, ours.w, 1.0, model.multipliers.data(),
                                                  ours.hessian.data());
                     },
                     [&ours, &model, x] { solver::evaluate_at(model.tape, x, ours.w); }};
  std::vector<double> best =
      alternating_best({ours.contender(Gradient), ours.contender(ValueGradient), internal,
                        {sweep_each_variable, sweep_values}},
                       samples);
  paths.gradient = best[0] * 1e3;
  paths.value_gradient = best[1] * 1e3;
  paths.internal = best[2] * 1e3;
  paths.by_variables = best[3] * 1e3;
  return paths;
}

std::optional<Row> run_model(const LoadedModel& model, int samples) {
  const solver::Tape& t = model.tape;
  std::printf("%s: n %d, m %zu, %zu nodes, %zu Hessian entries\n", model.name.c_str(), t.n_var,
              t.constraints.size(), t.nodes.size(), t.hessian.size());
  Ours ours(model);
  if (!ours.compute_all()) {
    std::printf("%s: skipped, a result is not finite at the start point\n", model.name.c_str());
    return std::nullopt;
  }
  Row row;
  row.model = model.name;
  row.bytes_per_node = bytes_per_node(t);
  Theirs theirs[QuantityCount];
#if SOLVE_BENCH_HAVE_ADOLC
  std::unique_ptr<PeerRun> peer = peer_run(model, ours);
  if (peer) {
    for (int q = 0; q < QuantityCount; ++q) theirs[q] = peer->theirs[q];
    row.difference = peer->largest;
  } else {
    for (Theirs& th : theirs) th.absent = "unmapped";
  }
#else
  for (Theirs& th : theirs) th.absent = "n/a";
#endif
  for (int q = 0; q < QuantityCount; ++q) {
    if (q == Jacobian && t.constraints.empty()) continue;
    row.cells[q] = time_quantity(ours, static_cast<Quantity>(q), theirs[q], samples);
  }
#if SOLVE_BENCH_HAVE_ADOLC
  if (peer && peer_wrote_files(*peer->peer)) {
    std::printf("!!! %s: an ADOL-C buffer overflowed to a file: its times include the file\n",
                model.name.c_str());
  }
#endif
  if (model.name == RosenbrockName) time_against_compiled(ours, samples, row);
  row.paths = time_hessian_paths(ours, samples);
  return row;
}

// ------------------------------------------------- one process per model

// A row as one line of numbers and words, from the model's process.
std::string row_text(const Row& row) {
  std::string text;
  char number_text[40];
  auto add = [&](double value) {
    std::snprintf(number_text, sizeof number_text, "%.17g ", value);
    text += number_text;
  };
  for (const Cell& cell : row.cells) {
    add(cell.ours);
    add(cell.theirs);
    text += cell.absent + " ";
  }
  add(row.compiled_value);
  add(row.compiled_both);
  add(row.bytes_per_node);
  add(row.difference);
  for (double ms : {row.paths.gradient, row.paths.value_gradient, row.paths.internal,
                    row.paths.by_variables}) {
    add(ms);
  }
  return text;
}

std::optional<Row> row_from_text(const std::string& model, const std::string& text) {
  std::istringstream in(text);
  std::string word;
  auto next_number = [&] {
    in >> word;
    return std::strtod(word.c_str(), nullptr);  // reads "nan" too
  };
  Row row;
  row.model = model;
  for (Cell& cell : row.cells) {
    cell.ours = next_number();
    cell.theirs = next_number();
    in >> cell.absent;
  }
  row.compiled_value = next_number();
  row.compiled_both = next_number();
  row.bytes_per_node = next_number();
  row.difference = next_number();
  for (double* ms : {&row.paths.gradient, &row.paths.value_gradient, &row.paths.internal,
                     &row.paths.by_variables}) {
    *ms = next_number();
  }
  if (!in) return std::nullopt;
  return row;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// Runs one model in a process of its own, ours and ADOL-C's alternating in
// it: ADOL-C's store of locations only grows, and every later tape's sweep
// allocates it at its largest, so a large model would slow every model
// after it. Nothing when the model is skipped or its process fails.
std::optional<Row> run_in_own_process(const std::string& name, int samples) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::printf("%s: skipped, no pipe: %s\n", name.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    std::printf("%s: skipped, no process: %s\n", name.c_str(), std::strerror(errno));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    std::string text;
    if (std::optional<LoadedModel> model = load_model(name)) {
      if (std::optional<Row> row = run_model(*model, samples)) text = row_text(*row);
    }
    std::fflush(stdout);
    write_all(pipe_ends[1], text);
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string text = read_all(pipe_ends[0]);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("!!! %s: its process ended abnormally (wait status %d)\n", name.c_str(), status);
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return row_from_text(name, text);
}

// ---------------------------------------------------------------- table

std::string number(double value, const char* format) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void print_table(const std::vector<Row>& rows) {
  std::printf("\n%-16s", "");
  for (const char* name : QuantityNames) std::printf(" | %-25s", name);
  std::printf(" | %-15s | %-6s | %s\n", "ours/compiled", "tape", "ADOL-C");
  std::printf("%-16s", "model");
  for (int q = 0; q < QuantityCount; ++q) std::printf(" | %8s %8s %7s", "ours", "ADOL-C", "ratio");
  std::printf(" | %7s %7s | %6s | %s\n", "value", "v+grad", "B/node", "diff");
  for (const Row& row : rows) {
    std::printf("%-16s", row.model.c_str());
    for (const Cell& cell : row.cells) {
      std::string theirs = std::isnan(cell.theirs) ? cell.absent : number(cell.theirs, "%.3g");
      std::printf(" | %8s %8s %7s", number(cell.ours, "%.3g").c_str(), theirs.c_str(),
                  number(cell.ours / cell.theirs, "%.2f").c_str());
    }
    std::printf(" | %7s %7s | %6.0f | %s\n", number(row.compiled_value, "%.2f").c_str(),
                number(row.compiled_both, "%.2f").c_str(), row.bytes_per_node,
                number(row.difference, "%.1e").c_str());
  }
}

void print_hessian_paths(const std::vector<Row>& rows) {
  std::printf("\n%-16s | %8s %8s | %9s %9s | %15s | %15s\n", "", "gradient", "v+grad",
              "Hessian", "", "Hessian/grad", "Hessian/v+grad");
  std::printf("%-16s | %8s %8s | %9s %9s | %7s %7s | %7s %7s\n", "model", "ms", "ms", "internal",
              "per var", "intern", "per var", "intern", "per var");
  for (const Row& row : rows) {
    const HessianPaths& p = row.paths;
    std::printf("%-16s | %8s %8s | %9s %9s | %7s %7s | %7s %7s\n", row.model.c_str(),
                number(p.gradient, "%.3g").c_str(), number(p.value_gradient, "%.3g").c_str(),
                number(p.internal, "%.3g").c_str(), number(p.by_variables, "%.3g").c_str(),
                number(p.internal / p.gradient, "%.1f").c_str(),
                number(p.by_variables / p.gradient, "%.1f").c_str(),
                number(p.internal / p.value_gradient, "%.1f").c_str(),
                number(p.by_variables / p.value_gradient, "%.1f").c_str());
  }
}

void print_legend(int samples) {
  std::printf(
      "\nms per call, best of %d alternating samples; ratio = ours / ADOL-C's (below 1: ours is "
      "faster).\n"
      "value: ours move_to + objective_value (as the solver asks: the objective's nodes "
      "alone), ADOL-C zos_forward on the\n"
      "  objective's tape (its nodes alone); gradient: the reverse sweep alone (ours "
      "objective_gradient,\n"
      "  ADOL-C fos_reverse after an untimed zos_forward with keep = 1, both timed call by "
      "call);\n"
      "  value+gradient: both; Jacobian: ours move_to + constraint_jacobian, ADOL-C "
      "fov_forward or\n"
      "  zos_forward + fov_reverse with a ColPack seed + JacobianRecovery1D, the faster; "
      "Hessian of the\n"
      "  Lagrangian: ours move_to + lagrangian_hessian, ADOL-C hess_mat with a star or "
      "acyclic seed +\n"
      "  HessianRecovery direct or indirect, the faster. Patterns and colourings are computed "
      "once, untimed.\n"
      "ours/compiled: ours against the same function compiled as C++ (value; value + "
      "gradient).\n"
      "B/node: our tape's bytes per node: TapeNode (%zu) + HotNode (%zu) + 4 per operand + 8 "
      "per slot's value\n"
      "  (variables and constants included), over the nodes; the adjoint and tangent arrays not "
      "counted.\n"
      "diff: the largest relative difference to ADOL-C's results, |ours - theirs| / max(1, |ours|, "
      "|theirs|),\n"
      "  over every entry of either side; a quantity beyond %.0e is not timed.\n"
      "The second table: ours alone, the four timed alternating in one run: gradient (as above), "
      "v+grad (value + gradient),\n"
      "  the Hessian through the elements' internal variables (lagrangian_hessian) and by one "
      "sweep per element variable\n"
      "  (the same tape with every Element::internals.used off), each alone (after an untimed "
      "evaluate_at),\n"
      "  and each Hessian's time over the gradient's and v+grad's.\n",
      samples, sizeof(solver::TapeNode), sizeof(solver::HotNode), Tolerance);
}

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

void print_usage() {
  std::fprintf(stderr, "usage: sweep_bench [--samples N] [--models a.nl,b.nl]\n");
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 30;
  std::vector<std::string> models(std::begin(DefaultModels), std::end(DefaultModels));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else if (arg == "--models" && i + 1 < argc) {
      models = split_names(argv[++i]);
    } else {
      print_usage();
      return 2;
    }
  }
  if (samples < 1) {
    print_usage();
    return 2;
  }
#if SOLVE_BENCH_HAVE_ADOLC
  if (!use_one_thread()) std::printf("ColPack's OpenMP threads could not be set to one\n");
#else
  std::printf(
      "The ADOL-C column is absent: ADOL-C or ColPack was not found at build time "
      "(libadolc-dev, libcolpack-dev); our times alone.\n");
#endif
  std::vector<Row> rows;
  for (const std::string& name : models) {
    std::optional<Row> row = run_in_own_process(name, samples);
    if (row) rows.push_back(std::move(*row));
  }
  print_legend(samples);
  print_table(rows);
  print_hessian_paths(rows);
  return 0;
}
