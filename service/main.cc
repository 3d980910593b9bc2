/*
 * Calls ignore_sigpipe, then returns run_service's result as the exit status.
 */
#include "service/run.h"
#include "service/tls.h"

int main(int argc, char** argv) {
  ignore_sigpipe();
  return run_service(argc, argv, SOLVE_DEFAULT_READY_TOKEN);
}
