#pragma once

#include <span>

#include "client/exchange/clock.h"
#include "client/exchange/settings.h"

// Exit statuses of a run.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitStop = 1;

// The whole run: argument handling, start lines, then every step in order,
// against the service the binary was built for. args holds the program name
// first. Returns the exit status; never throws.
int run_client(std::span<const char* const> args);

// The same against the given service, waiting on the given clock.
int run_client_with(std::span<const char* const> args, const ServiceSettings& settings,
                    const Clock& clock);
