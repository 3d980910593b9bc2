/*
 * Reads an NL model from a file or from text, then compiles its tape for objective 0, returning
 * both together. A read or compile failure records a test failure with the label and the reason,
 * and the result is null.
 */
#include "tests/solver/loaded_model.h"

#include <optional>

#include <gtest/gtest.h>

#include "solver/nl/nl_reader.h"

namespace {

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
std::unique_ptr<LoadedModel> compiled(std::optional<solver::Model> model, const std::string& label,
                                      const std::string& error) {
  EXPECT_TRUE(model) << label << ": " << error;
  if (!model) return nullptr;
  std::string why;
  std::optional<solver::Tape> tape = solver::compile_tape(*model, 0, &why);
  EXPECT_TRUE(tape) << label << ": " << why;
  if (!tape) return nullptr;
  // The model and tape are moved in, so the optionals are left holding moved-from values.
  return std::make_unique<LoadedModel>(LoadedModel{std::move(*model), std::move(*tape)});
}

}  // namespace

std::unique_ptr<LoadedModel> load_model_file(const std::string& path) {
  std::string error;
  std::optional<solver::Model> model = solver::read_nl_file(path, &error);
  return compiled(std::move(model), path, error);
}

std::unique_ptr<LoadedModel> load_model_text(const std::string& text) {
  std::string error;
  std::optional<solver::Model> model = solver::read_nl(text, &error);
  return compiled(std::move(model), "the NL text", error);
}
