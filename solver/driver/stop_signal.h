#pragma once

#include <string>

// SIGTERM and SIGINT as a request to stop: nl-solve then writes the best
// point it has (an integer search's incumbent, Ipopt's current iterate)
// with a limit status and exits, instead of dying with nothing written.

namespace solver {

// Installs the handlers. A request sets the flag Ipopt's iteration callback
// reads (ipopt_solve.h) and makes stop_signal_fd() readable.
void catch_stop_signals();

// A descriptor that becomes readable once a stop is requested, for poll().
int stop_signal_fd();

// The signal of the first request, or 0 when none came.
int stop_signal();

// "SIGTERM", "SIGINT", ...
std::string signal_name(int signal_number);

}  // namespace solver
