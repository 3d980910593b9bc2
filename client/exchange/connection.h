#pragma once

#include <optional>

#include <openssl/ssl.h>

#include "client/exchange/clock.h"
#include "client/exchange/settings.h"
#include "client/exchange/socket_layer.h"

// Connection attempts: at most 7 (the counter runs 0..6), 10 s apart.
inline constexpr int MaxRestarts = 6;
inline constexpr int RetryWaitSeconds = 10;

// A TLS handshake not done this long after the TCP connection is a failed
// handshake, retried like any other.
inline constexpr std::int64_t HandshakeTimeoutNs = 30 * NanosPerSecond;

// The socket, TLS context and TLS connection of a successful attempt.
// Released by close_connection or drop_connection, nowhere else.
struct Connection {
  SocketHandle socket = NoSocket;
  SSL_CTX* context = nullptr;
  SSL* tls = nullptr;
};

// Connects over TCP and completes a verified TLS handshake within
// HandshakeTimeoutNs, retrying a failed connect or handshake after
// RetryWaitSeconds. The connected socket has TCP keepalive on. Writes every ERROR and restart
// line; returns nothing on a stop (after the restart limit the socket layer
// has been cleaned up).
std::optional<Connection> connect_with_retry(const ServiceSettings& settings, const Clock& clock);

// Sends the TLS close notification once (not waiting for the peer's), frees
// the connection object, closes the socket, frees the context.
void close_connection(Connection& connection);

// Releases the same resources without the close notification: what the
// service sees when the process ends mid-exchange.
void drop_connection(Connection& connection);
