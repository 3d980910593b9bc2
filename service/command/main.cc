#include "service/command/run.h"
#include "service/network/tls.h"

int main(int argc, char** argv) {
  service::ignore_sigpipe();
  return service::run_service(argc, argv, SOLVE_DEFAULT_READY_TOKEN);
}
