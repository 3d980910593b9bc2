#include "client/model/nl_header.h"

#include <cstdio>

#include "client/console/console.h"
#include "client/model/number_text.h"
#include "client/model/platform_files.h"

namespace {

constexpr int HeaderLines = 5;
constexpr int ProblemCountsLine = 3;
constexpr int NonlinearVariablesLine = 5;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class LineRead { Line, TooLong, Failed };

// Reads up to and excluding the next "\n", at most MaxHeaderLineBytes of
// it: a longer line is TooLong, with its first MaxHeaderLineBytes in line
// and nothing more read. Failed when nothing is left to read or the read
// fails; a last line without "\n" is still a line.
LineRead read_line(std::FILE* file, std::string& line) {
  line.clear();
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) return !std::ferror(file) && !line.empty() ? LineRead::Line : LineRead::Failed;
    if (c == '\n') return LineRead::Line;
    if (line.size() == MaxHeaderLineBytes) return LineRead::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

// Converts the first `count` tokens of line (all of them before any test).
std::optional<std::vector<int>> parse_counts(const std::string& line, std::size_t count) {
  const std::vector<std::string> tokens = split_tokens(line);
  if (tokens.size() < count) return std::nullopt;
  std::vector<int> counts;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<int> value = parse_int32(tokens[i]);
    if (!value) return std::nullopt;
    counts.push_back(*value);
  }
  return counts;
}

// Checks one counts line; false after writing the stop.
bool check_counts_line(const std::string& line, std::size_t count) {
  const std::optional<std::vector<int>> counts = parse_counts(line, count);
  if (!counts) {
    log_error("Invalid line format: " + line);
    return false;
  }
  for (int value : *counts) {
    if (value != 0) return true;
  }
  log_error("Linear problems are currently not supported.");
  return false;
}

}  // namespace

std::vector<std::string> split_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

bool check_nl_header(const ModelPath& path) {
  InputFile file = open_input_file(path, /*text=*/true);
  if (!file) {
    log_error("Failed to open file: " + path);
    return false;
  }
  return check_nl_header_lines(file.get(), path);
}

bool check_nl_header_lines(std::FILE* file, const ModelPath& path) {
  std::string line;
  for (int number = 1; number <= HeaderLines; ++number) {
    const LineRead read = read_line(file, line);
    if (read == LineRead::Failed) {
      log_error("Error reading file: " + path);
      return false;
    }
    if (read == LineRead::TooLong) {
      log_error("Invalid line format: " + line);
      return false;
    }
    if (number == ProblemCountsLine && !check_counts_line(line, 2)) return false;
    if (number == NonlinearVariablesLine && !check_counts_line(line, 3)) return false;
  }
  return true;
}
