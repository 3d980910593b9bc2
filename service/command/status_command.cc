#include "service/command/status_command.h"

#include "service/base/log.h"
#include "service/command/account_command.h"
#include "service/network/control_socket.h"

namespace service {

const char* const StatusUsage = "       solve-service status DIR";

namespace {

// The service answers at once; this only bounds a service that hangs.
constexpr int AnswerWaitMs = 10000;

}  // namespace

std::string status_socket_path(const std::string& dir) {
  return dir + "/" + ControlSocketName;
}

int run_status_command(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    log_error("status takes one word: the service's directory");
    print_error_line(std::string("usage:") + (StatusUsage + 6));
    return 1;
  }
  const std::string& dir = args[0];
  std::string error;
  if (!check_service_folder(dir, &error)) {
    log_error(error);
    return 1;
  }
  std::string reply;
  switch (ask_control_socket(status_socket_path(dir), AnswerWaitMs, &reply, &error)) {
    case ControlAnswer::NotRunning:
      log_error("no service is running in " + dir);
      return 1;
    case ControlAnswer::Failed:
      log_error(error);
      return 1;
    case ControlAnswer::Answered:
      break;
  }
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  print_line(reply);
  return 0;
}

}  // namespace service
