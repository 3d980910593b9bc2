#pragma once

#include <memory>
#include <string>

#include "solver/nl/nl_model.h"
#include "solver/tape/tape.h"

// A model read and compiled for objective 0 as nl-solve reads it, for
// tests that evaluate it; problem_of takes both.
struct LoadedModel {
  solver::Model model;
  solver::Tape tape;
};

// The NL file at path, or the NL text given; null (after a failed
// expectation naming the reason) when it cannot be read or compiled.
std::unique_ptr<LoadedModel> load_model_file(const std::string& path);
std::unique_ptr<LoadedModel> load_model_text(const std::string& text);
