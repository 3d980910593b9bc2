/*
 * Winsock behind socket_layer.h: SOCKET values carried in SocketHandle, with WSAStartup and
 * WSACleanup framing their use. Keepalive goes through SIO_KEEPALIVE_VALS in milliseconds, and
 * readiness through select.
 */
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include "client/console/console.h"
#include "client/exchange/socket_layer.h"

bool start_socket_layer() {
  WSADATA data;
  // MAKEWORD(2, 2) asks for version 2.2; any nonzero result leaves the layer unstarted.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    log_error("Failed to initialize Winsock.");
    return false;
  }
  return true;
}

void clean_up_socket_layer() { WSACleanup(); }

SocketHandle open_stream_socket() {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // INVALID_SOCKET is converted to NoSocket so callers compare against one value on both
  // platforms.
  return socket == INVALID_SOCKET ? NoSocket : static_cast<SocketHandle>(socket);
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) <= 0) return std::nullopt;
  return address.s_addr;
}

bool connect_socket(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = address;
  return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&server),
                   sizeof server) == 0;
}

void disable_send_delay(SocketHandle socket) {
  const BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void enable_keepalive(SocketHandle socket) {
  // Windows takes the idle time and the interval in one call and sends its
  // own number of probes (10).
  tcp_keepalive settings{};
  settings.onoff = 1;
  // Seconds to milliseconds: 60 s idle becomes 60000, the 10 s interval 10000.
  settings.keepalivetime = KeepaliveIdleSeconds * 1000;
  settings.keepaliveinterval = KeepaliveIntervalSeconds * 1000;
  DWORD returned = 0;
  ::WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr,
             0, &returned, nullptr, nullptr);
}

bool set_socket_blocking(SocketHandle socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  // FIONBIO takes nonzero for non-blocking, so blocking maps to 0.
  return ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &non_blocking) == 0;
}

bool wait_for_socket(SocketHandle socket, SocketWait wait, int timeout_ms) {
  fd_set watched;
  FD_ZERO(&watched);
  FD_SET(static_cast<SOCKET>(socket), &watched);
  // A failed connection or a pending error shows in the exception set.
  fd_set failed = watched;
  // Milliseconds split into seconds and microseconds: 2500 ms gives {2, 500000}, and 0 makes
  // select return at once.
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument; ready counts sockets across all sets, so one in the
  // exception set alone also returns true.
  const int ready = ::select(0, wait == SocketWait::Readable ? &watched : nullptr,
                             wait == SocketWait::Writable ? &watched : nullptr, &failed, &timeout);
  return ready > 0;
}

void close_socket(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }
