#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "exchange/socket_layer.h"

bool start_socket_layer() { return true; }

void clean_up_socket_layer() {}

SocketHandle open_stream_socket() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  return socket < 0 ? NoSocket : socket;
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
  return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&server),
                   sizeof server) == 0;
}

void disable_send_delay(SocketHandle socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void close_socket(SocketHandle socket) { ::close(static_cast<int>(socket)); }
