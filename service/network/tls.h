#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "service/network/certs.h"

namespace service {

// The TLS side of the service: server contexts (TLS 1.2 at least), an IPv4
// listener, and accepted connections that own their socket and TLS object.

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// An owned file descriptor, closed on destruction; -1 holds nothing.
struct SocketFd {
  int fd = -1;
  SocketFd() = default;
  explicit SocketFd(int value) : fd(value) {}
  SocketFd(SocketFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd();
};

// A listening IPv4 TCP socket and the port it is bound to.
struct Listener {
  SocketFd socket;
  std::uint16_t port = 0;
};

// An accepted connection after its TLS handshake. The TLS object is released
// before the socket is closed (members are destroyed in reverse order).
struct TlsConnection {
  SocketFd socket;
  SslPtr ssl;
  std::string peer;  // "address:port" of the client
};

// Makes writes to a connection the peer has closed fail with EPIPE instead
// of killing the process. Call once before any connection is served.
void ignore_sigpipe();

// A server context using the certificate and key in pem. Returns null with
// the reason in *error.
SslCtxPtr make_server_context_from_pem(const PemPair& pem, std::string* error);

// A server context using the certificate chain file and key file given.
// Returns null with the reason in *error.
SslCtxPtr make_server_context_from_files(const std::string& cert_path,
                                         const std::string& key_path, std::string* error);

// Whether the certificate ctx serves names ip_address (dotted text) as an IP
// subject alternative name, the name a client that connects to that address
// checks.
bool certificate_names_ip_address(SSL_CTX* ctx, std::string_view ip_address);

// Listens on the IPv4 address (dotted text) and port; port 0 picks a free
// port, reported in Listener::port. Returns nothing with the reason in *error.
std::optional<Listener> listen_on(std::string_view ipv4_address, std::uint16_t port,
                                  std::string* error);

// Waits for and accepts one TCP connection. Returns an empty SocketFd with
// the reason in *error on failure; *peer receives "address:port".
SocketFd accept_socket(const Listener& listener, std::string* peer, std::string* error);

// Makes the TLS object of an accepted socket, before any handshake. Returns
// nothing with the reason in *error (the socket is then closed).
std::optional<TlsConnection> tls_prepare(SSL_CTX* ctx, SocketFd socket, std::string peer,
                                         std::string* error);

// tls_prepare, then the server handshake on a blocking socket, waiting as
// long as the peer takes. Returns nothing with the reason in *error when the
// handshake fails (the socket is then closed).
std::optional<TlsConnection> tls_accept(SSL_CTX* ctx, SocketFd socket, std::string peer,
                                        std::string* error);

// Sends the TLS close notification (without waiting for the peer's), frees
// the TLS object and closes the socket.
void close_tls_connection(TlsConnection& connection);

// The latest error in OpenSSL's queue of this thread as text; clears the queue.
std::string openssl_error_text();

}  // namespace service
