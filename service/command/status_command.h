#pragma once

#include <string>
#include <vector>

namespace service {

// The commands that ask the service running from service folder DIR over
// its control socket there (see control_socket.h):
//   solve-service status DIR [--json]   what it is doing (see status_text,
//                                       status_json), on standard output
//   solve-service cancel DIR JOB        stops running job JOB (see cancel_job)
// No service running there: "ERROR: no service is running in DIR" and
// status 1; a refusal by the service is its "ERROR: " line and status 1.

// The usage lines of status and cancel, for solve-service --help.
extern const char* const StatusUsage;

// The control socket of the service that runs from dir.
std::string status_socket_path(const std::string& dir);

// Runs `status ARGS...` (args after "status"). Returns the exit status.
int run_status_command(const std::vector<std::string>& args);

// Runs `cancel ARGS...` (args after "cancel"). Returns the exit status.
int run_cancel_command(const std::vector<std::string>& args);

}  // namespace service
