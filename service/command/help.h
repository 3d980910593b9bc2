#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// --help (or -h) for every command and subcommand: wherever it appears
// among a command's words, the command prints its usage on standard output,
// exits with 0 and touches nothing.

// True when words hold "--help" or "-h" before any "--solver", whose words
// after it are the solver's own.
bool asks_for_help(const std::vector<std::string>& words);

// The usage of one command, taken from usage (lines "usage: solve-service
// ..." or "       solve-service ...", each with its indented continuation
// lines): the lines of every command that starts with command ("serve",
// "account", "account add"), the first of them starting "usage:". Empty
// when none does.
std::string usage_of(std::string_view usage, std::string_view command);

}  // namespace service
