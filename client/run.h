#pragma once

#include <span>

// Exit statuses of a run.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitStop = 1;

// The whole run: argument handling, start lines, then every step in order.
// args holds the program name first. Returns the exit status; never throws.
int run_client(std::span<const char* const> args);
