#include <csignal>

#include "service/command/run.h"
#include "service/network/tls.h"

int main(int argc, char** argv) {
  service::ignore_sigpipe();
  // A file-size limit fails the write that passes it, which is reported,
  // instead of ending the service.
  std::signal(SIGXFSZ, SIG_IGN);
  return service::run_service(argc, argv, SOLVE_DEFAULT_READY_TOKEN);
}
