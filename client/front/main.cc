#include <csignal>
#include <span>

#include "client/exchange/output_file.h"
#include "client/front/run.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A write to a connection the service has closed must come back as an
  // error to report, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // An interrupted run leaves no temporary file beside the model.
  remove_pending_file_on_signals();
  return run_client(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
