/*
 * POSIX sockets behind socket_layer.h: plain descriptors carried in SocketHandle, with no layer to
 * start or clean up. The option setters return nothing, while creating, parsing, connecting and
 * the blocking change report failure by their results.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/exchange/socket_layer.h"

bool start_socket_layer() { return true; }

void clean_up_socket_layer() {}

SocketHandle open_stream_socket() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  return socket < 0 ? NoSocket : socket;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr address{};
  // inet_pton returns 0 for malformed text and -1 for an unsupported family; both give nothing.
  // s_addr is already in network order, as connect_socket expects.
  if (inet_pton(AF_INET, text.c_str(), &address) <= 0) return std::nullopt;
  return address.s_addr;
}

bool connect_socket(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  // htons puts the port in network order; the address goes in as parse_ipv4 returned it, with no
  // conversion.
  server.sin_port = htons(port);
  server.sin_addr.s_addr = address;
  return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&server),
                   sizeof server) == 0;
}

void disable_send_delay(SocketHandle socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void enable_keepalive(SocketHandle socket) {
  const int fd = static_cast<int>(socket);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepaliveIdleSeconds, sizeof KeepaliveIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepaliveIntervalSeconds,
               sizeof KeepaliveIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepaliveProbes, sizeof KeepaliveProbes);
}

bool set_socket_blocking(SocketHandle socket, bool blocking) {
  const int fd = static_cast<int>(socket);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  // When the flags already have the wanted state the second fcntl is skipped: a socket already
  // non-blocking asked to be non-blocking returns true without a call.
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool wait_for_socket(SocketHandle socket, SocketWait wait, int timeout_ms) {
  const short events = wait == SocketWait::Readable ? POLLIN : POLLOUT;
  pollfd entry{static_cast<int>(socket), events, 0};
  // An interrupted wait is not ready; the caller's clock decides what is left.
  return ::poll(&entry, 1, timeout_ms) > 0;
}

void close_socket(SocketHandle socket) { ::close(static_cast<int>(socket)); }
