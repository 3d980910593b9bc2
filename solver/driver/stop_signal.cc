#include "solver/driver/stop_signal.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "solver/backend/ipopt_solve.h"

namespace solver {

namespace {

int pipe_ends[2] = {-1, -1};
volatile std::sig_atomic_t first_signal = 0;

extern "C" void request_stop(int signal_number) {
  if (first_signal == 0) first_signal = signal_number;
  ipopt_stop_requested = 1;
  char byte = 1;
  // The pipe is non-blocking: a full pipe already says enough.
  if (::write(pipe_ends[1], &byte, 1) < 0) return;
}

}  // namespace

void catch_stop_signals() {
  if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

int stop_signal_fd() { return pipe_ends[0]; }

int stop_signal() { return first_signal; }

std::string signal_name(int signal_number) {
  const char* abbreviation = ::sigabbrev_np(signal_number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "a signal";
}

}  // namespace solver
