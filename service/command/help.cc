/*
 * Picks one command's usage out of the whole usage text, and tells whether a command's words ask
 * for help. usage_of walks the text line by line. A line whose unindented form starts
 * "solve-service " opens a command's block, and the indented lines after it are taken only while
 * that block matches. The first taken line is re-indented with "usage: " and each later one with
 * seven spaces, so the extract reads as a usage of its own.
 */
#include "service/command/help.h"

namespace service {

namespace {

constexpr std::string_view Program = "solve-service ";
constexpr std::string_view FirstIndent = "usage: ";
constexpr std::string_view NextIndent = "       ";

// The line without its leading "usage:" and spaces.
std::string_view unindented(std::string_view line) {
  if (line.substr(0, 6) == "usage:") line.remove_prefix(6);
  std::size_t start = line.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// True when line (unindented) is the first line of command's usage.
bool starts_command(std::string_view line, std::string_view command) {
  if (line.substr(0, Program.size()) != Program) return false;
  std::string_view rest = line.substr(Program.size());
  // A space or the end of the line must follow the command, so "account add" matches
  // "solve-service account add DIR ..." but not "solve-service account add-solves ...".
  return rest.substr(0, command.size()) == command &&
         (rest.size() == command.size() || rest[command.size()] == ' ');
}

}  // namespace

bool asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    // Words after --solver belong to the solver, so a solver's own -h there does not print this
    // program's usage.
    if (word == "--solver") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

std::string usage_of(std::string_view usage, std::string_view command) {
  std::string text;
  bool taking = false;
  std::size_t start = 0;
  while (start < usage.size()) {
    std::size_t end = usage.find('\n', start);
    if (end == std::string_view::npos) end = usage.size();
    std::string_view line = usage.substr(start, end - start);
    start = end + 1;
    std::string_view bare = unindented(line);
    if (bare.substr(0, Program.size()) == Program) {
      taking = starts_command(bare, command);
      if (!taking) continue;
      if (!text.empty()) text.push_back('\n');
      text.append(text.empty() ? FirstIndent : NextIndent).append(bare);
    } else if (taking) {
      text.append("\n").append(line);
    }
  }
  return text;
}

}  // namespace service
