#pragma once

#include <string_view>

namespace service {

// Every line the service writes goes through here: composed whole, ended with
// a newline and flushed at once, under one lock so lines from connection
// threads never interleave. Nothing here is ever given an API key or a token.

// Writes "solve-service: " + text to standard error.
void log_event(std::string_view text);

// Writes "ERROR: " + text to standard error.
void log_error(std::string_view text);

// Writes text as it is to standard output.
void print_line(std::string_view text);

// Writes text as it is to standard error.
void print_error_line(std::string_view text);

}  // namespace service
