#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "service/backend.h"
#include "service/certs.h"

namespace service {

// The service: a TLS listener whose connections are each served on their own
// thread, until stopped. Usable in-process (tests) and by `solve-service serve`.

struct ServerConfig {
  std::string address = "127.0.0.1";  // IPv4 address to listen on
  std::uint16_t port = 8080;          // 0 picks a free port
  std::string ready_token;            // 256 characters, the token expected and echoed
  std::string accepted_version = "0.1.0";
  PemPair pem;                   // certificate and key; used when pem.certificate is set
  std::string certificate_path;  // otherwise these PEM files
  std::string private_key_path;
  std::string accounts_path;     // the accounts file (see accounts.h)
  SolverCommand solver;          // empty argv: the built-in backend
  int io_timeout_seconds = 300;  // a connection silent this long on a read or write fails
  std::size_t max_connections = 32;  // further connections are closed at once
};

struct RunningServer;

// Stops the server (see stop_server) and frees it.
struct RunningServerStop {
  void operator()(RunningServer* server) const;
};
using ServerHandle = std::unique_ptr<RunningServer, RunningServerStop>;

// Checks the config (token length, TLS certificate and key, accounts file),
// listens, and serves connections on background threads. Logs one line per
// connection and per job to standard error. Returns null with the reason in
// *error when it cannot start.
ServerHandle start_server(const ServerConfig& config, std::string* error);

// The port the server listens on.
std::uint16_t server_port(const RunningServer& server);

// Stops accepting, cuts open connections short, and waits for every
// connection thread (a running solver is waited for or killed at its time
// limit). Resetting the handle does the same.
void stop_server(ServerHandle& server);

}  // namespace service
