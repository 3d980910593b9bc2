/*
 * Implements the status and cancel commands. Each checks its own arguments, then ask_service
 * checks DIR with check_service_folder, sends one request line ("status", "status --json" or
 * "cancel N") over the control socket in DIR, and waits up to ten seconds for the reply. A reply
 * starting "ERROR: " goes to standard error, an empty reply is reported as no answer, and anything
 * else goes to standard output. Only that last case returns 0.
 */
#include "service/command/status_command.h"

#include "service/base/log.h"
#include "service/command/account_command.h"
#include "service/command/help.h"
#include "service/network/control_socket.h"

namespace service {

const char* const StatusUsage =
    "       solve-service status DIR [--json]\n"
    "       solve-service cancel DIR JOB";

namespace {

// The service answers at once; this only bounds a service that hangs.
constexpr int AnswerWaitMs = 10000;

// Sends request to the service running from dir and prints its answer:
// on standard output, or its "ERROR: " line on standard error.
int ask_service(const std::string& dir, const std::string& request) {
  std::string error;
  if (!check_service_folder(dir, &error)) {
    log_error(error);
    return 1;
  }
  std::string reply;
  // Each ControlAnswer case either returns 1 or breaks, and NotRunning gets its own message naming
  // dir.
  switch (ask_control_socket(status_socket_path(dir), request, AnswerWaitMs, &reply, &error)) {
    case ControlAnswer::NotRunning:
      log_error("no service is running in " + dir);
      return 1;
    case ControlAnswer::Failed:
      log_error(error);
      return 1;
    case ControlAnswer::Answered:
      break;
  }
  // Only one trailing newline is dropped, before the two checks below, so a reply of just "\n"
  // counts as no answer.
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  // rfind from position 0 matches only a prefix, so "ERROR: " later in the reply does not count.
  if (reply.rfind("ERROR: ", 0) == 0) {
    print_error_line(reply);
    return 1;
  }
  if (reply.empty()) {
    log_error("the service in " + dir + " gave no answer");
    return 1;
  }
  print_line(reply);
  return 0;
}

// Prints the message, then that command's usage line, and returns 1 so callers can return its
// result directly.
int usage_error(const std::string& command, const std::string& what) {
  log_error(what);
  print_error_line(usage_of(StatusUsage, command));
  return 1;
}

}  // namespace

std::string status_socket_path(const std::string& dir) {
  return dir + "/" + ControlSocketName;
}

int run_status_command(const std::vector<std::string>& args) {
  if (asks_for_help(args)) {
    print_line(usage_of(StatusUsage, "status"));
    return 0;
  }
  // --json is accepted only after DIR, so "status --json DIR" fails the size check below.
  if (args.size() == 2 && args[1] == "--json") return ask_service(args[0], "status --json");
  if (args.size() != 1) {
    return usage_error("status", args.empty()
                                     ? "status needs the service's directory"
                                     : "status takes the service's directory and --json only");
  }
  return ask_service(args[0], "status");
}

int run_cancel_command(const std::vector<std::string>& args) {
  if (asks_for_help(args)) {
    print_line(usage_of(StatusUsage, "cancel"));
    return 0;
  }
  if (args.size() != 2) {
    return usage_error("cancel", args.empty()
                                     ? "cancel needs the service's directory and a job number"
                                     : "cancel needs a job number after the directory");
  }
  const std::string& job = args[1];
  // One to nine digits only. For example "123456789" passes, while "1234567890", "-1" and "" are
  // refused. "007" passes and is sent as written.
  if (job.empty() || job.size() > 9 || job.find_first_not_of("0123456789") != std::string::npos) {
    return usage_error("cancel", "not a job number: " + job + " (status lists the jobs running)");
  }
  return ask_service(args[0], "cancel " + job);
}

}  // namespace service
