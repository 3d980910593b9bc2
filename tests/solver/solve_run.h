#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/solver/sol_reader.h"
#include "tests/support/process.h"

// The nl-solve executable run on a model in a fresh folder, as AMPL runs it.
struct SolveRun {
  ProcessResult process;
  std::optional<ReadSol> sol;
  std::string sol_text;
};

// Runs `nl-solve stub -AMPL WORDS...` on model_text copied as stub.nl into a
// fresh folder, with nl_solve_options unset unless env sets it.
SolveRun solve_copy(const std::string& model_text, std::vector<std::string> words = {},
                    std::map<std::string, std::optional<std::string>> env = {});

// The same on the file at path.
SolveRun solve_file(const std::string& path, std::vector<std::string> words = {});

// The objective value the first message line states ("objective X", the
// first: a note after it may name another point's); NaN when it states none.
double stated_objective(const ReadSol& sol);

// |got - want| within tolerance relative to max(1, |want|).
bool near_relative(double got, double want, double tolerance);
