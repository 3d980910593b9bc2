#pragma once

// The platform's sockets (socket_layer_posix.cc, socket_layer_windows.cc).

#include <cstdint>
#include <optional>
#include <string>

// A socket: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NoSocket = -1;

// Starts the socket layer (Windows Sockets 2.2). Writes "Failed to
// initialize Winsock." and returns false when it cannot; always true where
// there is nothing to start.
bool start_socket_layer();
void clean_up_socket_layer();

// A new IPv4 stream socket, or NoSocket.
SocketHandle open_stream_socket();

// The binary IPv4 address (network order) of dotted-decimal text, or nothing.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

// Connects to address:port; false when the connection fails.
bool connect_socket(SocketHandle socket, std::uint32_t address, std::uint16_t port);

// Sends small writes at once instead of waiting for acknowledgements.
void disable_send_delay(SocketHandle socket);

// Turns on TCP keepalive: after KeepaliveIdleSeconds of silence the system
// probes the peer every KeepaliveIntervalSeconds, and a read fails once
// KeepaliveProbes probes go unanswered (Windows sends its own fixed number).
inline constexpr int KeepaliveIdleSeconds = 60;
inline constexpr int KeepaliveIntervalSeconds = 10;
inline constexpr int KeepaliveProbes = 6;
void enable_keepalive(SocketHandle socket);

// Puts the socket in blocking or non-blocking mode; false when it cannot.
bool set_socket_blocking(SocketHandle socket, bool blocking);

enum class SocketWait { Readable, Writable };

// Waits at most timeout_ms (0: not at all) for the socket to be ready for
// `wait`. True when it is, also when an error or the peer's close is
// pending, which the next read or write then reports; false otherwise.
bool wait_for_socket(SocketHandle socket, SocketWait wait, int timeout_ms);

void close_socket(SocketHandle socket);
