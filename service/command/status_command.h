#pragma once

#include <string>
#include <vector>

namespace service {

// `solve-service status DIR`: asks the service running from service folder
// DIR, over its control socket there (see control_socket.h), what it is
// doing, and prints the answer (see status_text) on standard output. No
// service running there: "ERROR: no service is running in DIR" and status 1.

// The usage line of status, for solve-service --help.
extern const char* const StatusUsage;

// The control socket of the service that runs from dir.
std::string status_socket_path(const std::string& dir);

// Runs `status ARGS...` (args after "status"). Returns the exit status.
int run_status_command(const std::vector<std::string>& args);

}  // namespace service
