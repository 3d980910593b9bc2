#include "service/server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/accounts.h"
#include "service/log.h"
#include "service/session.h"
#include "service/tls.h"

namespace service {

namespace {

struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
  int fd = -1;  // the connection's socket while it is open, for stop_server
};

}  // namespace

struct RunningServer {
  SslCtxPtr ctx;
  Listener listener;
  SessionSettings settings;
  int io_timeout_seconds = 0;
  std::size_t max_connections = 0;
  AccountBook accounts;
  std::atomic<std::uint32_t> last_job_number{0};
  SocketFd stop_read;
  SocketFd stop_write;
  std::thread acceptor;
  std::mutex workers_mutex;
  std::list<Worker> workers;
};

namespace {

constexpr std::size_t TokenLength = 256;

SslCtxPtr make_context(const ServerConfig& config, std::string* error) {
  if (!config.pem.certificate.empty()) return make_server_context_from_pem(config.pem, error);
  return make_server_context_from_files(config.certificate_path, config.private_key_path,
                                        error);
}

bool check_config(const ServerConfig& config, std::string* error) {
  if (config.ready_token.size() != TokenLength) {
    *error = "the ready token must be " + std::to_string(TokenLength) + " characters";
    return false;
  }
  if (config.solver.time_limit_seconds < 1) {
    *error = "the time limit must be at least 1 second";
    return false;
  }
  return load_accounts(config.accounts_path, error).has_value();
}

void set_io_timeout(int fd, int seconds) {
  timeval limit{};
  limit.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void serve_worker(RunningServer& server, Worker& worker, SocketFd socket, std::string peer,
                  unsigned number) {
  std::string prefix = "connection " + std::to_string(number) + " from " + peer + ": ";
  std::string error;
  std::optional<TlsConnection> connection =
      tls_accept(server.ctx.get(), std::move(socket), peer, &error);
  std::string outcome = error;
  if (connection) {
    outcome = serve_connection(connection->ssl.get(), server.settings, server.accounts,
                               server.last_job_number);
  }
  {
    std::lock_guard<std::mutex> lock(server.workers_mutex);
    worker.fd = -1;
  }
  if (connection) close_tls_connection(*connection);
  log_event(prefix + outcome);
  worker.done = true;
}

void reap_finished_workers(RunningServer& server) {
  std::lock_guard<std::mutex> lock(server.workers_mutex);
  for (auto it = server.workers.begin(); it != server.workers.end();) {
    if (it->done) {
      it->thread.join();
      it = server.workers.erase(it);
    } else {
      ++it;
    }
  }
}

void start_worker(RunningServer& server, SocketFd socket, std::string peer, unsigned number) {
  std::lock_guard<std::mutex> lock(server.workers_mutex);
  if (server.workers.size() >= server.max_connections) {
    log_event("connection " + std::to_string(number) + " from " + peer +
              ": closed at once, too many connections");
    return;
  }
  set_io_timeout(socket.fd, server.io_timeout_seconds);
  Worker& worker = server.workers.emplace_back();
  worker.fd = socket.fd;
  worker.thread = std::thread(serve_worker, std::ref(server), std::ref(worker),
                              std::move(socket), std::move(peer), number);
}

// Waits for a connection or the stop signal. Returns false on stop.
bool wait_for_connection(RunningServer& server) {
  pollfd fds[2] = {{server.listener.socket.fd, POLLIN, 0}, {server.stop_read.fd, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      log_error(std::string("waiting for connections failed: ") + std::strerror(errno));
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void accept_loop(RunningServer& server) {
  unsigned number = 0;
  while (wait_for_connection(server)) {
    std::string peer;
    std::string error;
    SocketFd socket = accept_socket(server.listener, &peer, &error);
    reap_finished_workers(server);
    if (socket.fd < 0) {
      log_event(error);
      continue;
    }
    start_worker(server, std::move(socket), std::move(peer), ++number);
  }
}

}  // namespace

ServerHandle start_server(const ServerConfig& config, std::string* error) {
  ignore_sigpipe();
  if (!check_config(config, error)) return nullptr;
  ServerHandle server(std::make_unique<RunningServer>().release());
  server->ctx = make_context(config, error);
  if (!server->ctx) return nullptr;
  std::optional<Listener> listener = listen_on(config.address, config.port, error);
  if (!listener) return nullptr;
  server->listener = std::move(*listener);
  server->settings = SessionSettings{config.ready_token, config.accepted_version, config.solver};
  server->io_timeout_seconds = config.io_timeout_seconds;
  server->max_connections = config.max_connections;
  server->accounts.path = config.accounts_path;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
    return nullptr;
  }
  server->stop_read = SocketFd(pipe_fds[0]);
  server->stop_write = SocketFd(pipe_fds[1]);
  server->acceptor = std::thread(accept_loop, std::ref(*server));
  return server;
}

std::uint16_t server_port(const RunningServer& server) { return server.listener.port; }

void stop_server(ServerHandle& server) { server.reset(); }

void RunningServerStop::operator()(RunningServer* server) const {
  if (server->acceptor.joinable()) {
    char byte = 0;
    ssize_t ignored = ::write(server->stop_write.fd, &byte, 1);
    (void)ignored;
    server->acceptor.join();
  }
  {
    std::lock_guard<std::mutex> lock(server->workers_mutex);
    for (Worker& worker : server->workers) {
      if (worker.fd >= 0) ::shutdown(worker.fd, SHUT_RDWR);
    }
  }
  // No thread adds workers now, so the list can be walked without the lock;
  // each worker takes it briefly on its way out.
  for (Worker& worker : server->workers) worker.thread.join();
  std::default_delete<RunningServer>()(server);
}

}  // namespace service
