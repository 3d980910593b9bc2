#pragma once

#include <optional>
#include <string>

#include "service/network/tls.h"

namespace service {

// The service's local control socket: a Unix stream socket, mode 0600, in
// the service's folder (itself mode 0700), so only the service's user and
// root reach it. Each connection sends one request line ("status",
// "status --json", "cancel JOB"), ends its sending side, and reads the
// answer until the service closes it. An answer that starts with "ERROR: "
// is a refusal, with its reason.

constexpr const char* ControlSocketName = "status.sock";

// Listens on a Unix socket at path with mode 0600. A socket file there that
// nothing answers on (a service that was killed) is replaced; one a running
// service answers on is left alone and refused. Returns nothing with the
// reason in *error.
std::optional<SocketFd> listen_on_control_socket(const std::string& path, std::string* error);

enum class ControlAnswer {
  Answered,    // *reply holds what the service wrote
  NotRunning,  // no socket there, or nothing listens on it
  Failed,      // *error says why
};

// The longest request line the service reads.
constexpr std::size_t MaxControlRequest = 256;

// Connects to the control socket at path, sends request and a newline,
// and reads until the service closes it, waiting at most timeout_ms in all.
ControlAnswer ask_control_socket(const std::string& path, const std::string& request,
                                 int timeout_ms, std::string* reply, std::string* error);

// Reads the request line of a connection accepted on a control socket,
// without its newline, within timeout_ms; false when none came whole (a
// peer that only checks that the service answers sends nothing).
bool read_control_request(int fd, int timeout_ms, std::string* request);

// Writes text to a connection accepted on a control socket, giving up
// after timeout_ms without progress; false when it could not be written whole.
bool answer_control_connection(int fd, const std::string& text, int timeout_ms);

}  // namespace service
