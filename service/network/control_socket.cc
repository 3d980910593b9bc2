/*
 * Implements the local control socket. listen_on_control_socket probes an existing socket file and
 * replaces it only if nothing answers, then binds, restricts the mode and listens. On the client
 * side, ask_control_socket connects, sends the request line through answer_control_connection, and
 * reads until the service closes. All timeouts use the steady clock, and every wait is a poll on
 * the one descriptor, retried on EINTR.
 */
#include "service/network/control_socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace service {

namespace {

// Askers beyond this many pending connections may be refused by the kernel until the answering
// thread accepts.
constexpr int ControlBacklog = 8;
// Owner read and write only. It is applied before listen, so no other user can connect in between.
constexpr mode_t ControlSocketMode = 0600;

bool unix_address(const std::string& path, sockaddr_un* address, std::string* error) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL. Where sun_path is 108 bytes, paths of 107 bytes
  // or fewer fit.
  if (path.size() >= sizeof address->sun_path) {
    *error = "the control socket's path " + path + " is longer than " +
             std::to_string(sizeof address->sun_path - 1) + " bytes";
    return false;
  }
  // The copy includes the NUL, and the rest of the struct was zeroed above.
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to path, or -1 with errno set.
int connect_to(const sockaddr_un& address) {
  // SOCK_CLOEXEC keeps the descriptor from passing to programs the service execs.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and callers read errno to tell ENOENT and ECONNREFUSED apart.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The steady clock is used so wall-clock changes cannot lengthen or cut short a timeout.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<SocketFd> listen_on_control_socket(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!unix_address(path, &address, error)) return std::nullopt;
  struct stat info {};
  // lstat does not follow a symlink, so a link at path counts as "not a socket" and is refused.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = path + " is there and is not a socket";
      return std::nullopt;
    }
    // A connect succeeds only when something listens. A refused connect means a leftover file from
    // a dead service, which is unlinked.
    int other = connect_to(address);
    if (other >= 0) {
      ::close(other);
      *error = "another service answers on " + path;
      return std::nullopt;
    }
    ::unlink(path.c_str());
  }
  SocketFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0 ||
      ::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot make the control socket " + path + ": " + std::strerror(errno);
    // On a bind failure there is no file of ours to remove.
    return std::nullopt;
  }
  // Nothing can connect before listen, so the mode is set in time.
  if (::chmod(path.c_str(), ControlSocketMode) != 0 ||
      ::listen(socket.fd, ControlBacklog) != 0) {
    *error = "cannot listen on the control socket " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return socket;
}

ControlAnswer ask_control_socket(const std::string& path, const std::string& request,
                                 int timeout_ms, std::string* reply, std::string* error) {
  sockaddr_un address;
  if (!unix_address(path, &address, error)) return ControlAnswer::Failed;
  SocketFd socket(connect_to(address));
  if (socket.fd < 0) {
    // A missing file or a socket with no listener both mean the service is not up, and neither is
    // treated as an error.
    if (errno == ENOENT || errno == ECONNREFUSED) return ControlAnswer::NotRunning;
    *error = "cannot connect to " + path + ": " + std::strerror(errno);
    return ControlAnswer::Failed;
  }
  // This one end covers all of the reading. Sending uses timeout_ms for each wait instead.
  std::int64_t end = now_ms() + timeout_ms;
  if (!answer_control_connection(socket.fd, request + "\n", timeout_ms) ||
      ::shutdown(socket.fd, SHUT_WR) != 0) {
    *error = "cannot send the request to " + path + ": " + std::strerror(errno);
    return ControlAnswer::Failed;
  }
  reply->clear();
  char buffer[4096];
  for (;;) {
    pollfd fds{socket.fd, POLLIN, 0};
    std::int64_t left = end - now_ms();
    // Once the time is used up the poll is skipped and the call fails as a timeout.
    int ready = left > 0 ? ::poll(&fds, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      *error = "the service did not answer on " + path + " within " +
               std::to_string(timeout_ms / 1000) + " s";
      return ControlAnswer::Failed;
    }
    ssize_t n = ::read(socket.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read from " + path + ": " + std::strerror(errno);
      return ControlAnswer::Failed;
    }
    // End of stream marks a complete answer. An empty reply is still Answered.
    if (n == 0) return ControlAnswer::Answered;
    reply->append(buffer, static_cast<std::size_t>(n));
  }
}

bool read_control_request(int fd, int timeout_ms, std::string* request) {
  request->clear();
  std::int64_t end = now_ms() + timeout_ms;
  // There is one spare byte, so a request of exactly MaxControlRequest characters plus its newline
  // fits.
  char buffer[MaxControlRequest + 1];
  std::string got;
  // The loop stops once more than 256 bytes came without a newline. For example, 257 bytes and no
  // newline give false.
  while (got.size() <= MaxControlRequest) {
    pollfd fds{fd, POLLIN, 0};
    std::int64_t left = end - now_ms();
    int ready = left > 0 ? ::poll(&fds, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // The read size shrinks as got grows, so got never exceeds the buffer. MSG_DONTWAIT keeps a
    // spurious wakeup from blocking.
    ssize_t n = ::recv(fd, buffer, sizeof buffer - got.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A close before any newline, or an error, gives false. A probe that connects and closes ends
    // here.
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline = got.find('\n');
    if (newline != std::string::npos) {
      *request = got.substr(0, newline);
      return true;
    }
  }
  return false;
}

bool answer_control_connection(int fd, const std::string& text, int timeout_ms) {
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd fds{fd, POLLOUT, 0};
    // The timeout applies to each wait, so any progress restarts it, as the header says.
    int ready = ::poll(&fds, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed reader into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace service
