#pragma once

#include <string>
#include <string_view>

namespace service {

// Every line the service writes goes through here: composed whole, ended with
// a newline and flushed at once, under one lock so lines from connection
// threads never interleave. Nothing here is ever given an API key or a token.
// Log lines carry what peers sent (a digest, say), so every byte outside
// printable ASCII in them is escaped: one log line is one line, and no
// terminal control sequence reaches whoever reads the log.

// text with each byte outside 0x20-0x7e written as \xHH and each backslash
// as \\ (so an escaped line reads back unambiguously).
std::string escape_log_text(std::string_view text);

// Writes "solve-service: " + escape_log_text(text) to standard error.
void log_event(std::string_view text);

// Writes "ERROR: " + escape_log_text(text) to standard error.
void log_error(std::string_view text);

// Writes text as it is to standard output.
void print_line(std::string_view text);

// Writes text as it is to standard error.
void print_error_line(std::string_view text);

}  // namespace service
