#include <csignal>
#include <span>

#include "client/run.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A write to a connection the service has closed must come back as an
  // error to report, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return run_client(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
