/*
 * Builds TLS server contexts that require TLS 1.2 or later, loading the certificate and key either
 * from PEM text or from files and checking that they match. It also opens an IPv4 listening
 * socket, accepts connections with Nagle's algorithm turned off, wraps each socket in an SSL
 * object, runs the server handshake and shuts the connection down. The usual order is listen_on,
 * accept_socket, tls_accept (or tls_prepare, with the handshake run by the caller) and
 * close_tls_connection. SocketFd owns each descriptor and closes it when destroyed or overwritten.
 * The OpenSSL error queue is cleared around calls so that each error message describes the call
 * that failed.
 */
#include "service/network/tls.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "service/network/openssl_owners.h"

namespace service {

namespace {

// Connections the service cannot take yet wait in the kernel's queue (it
// caps this at its own maximum).
constexpr int ListenBacklog = 4096;

// Returns null with *error set when the context cannot be made or the minimum version cannot be
// set. Callers then add the certificate and key.
SslCtxPtr make_bare_server_context(std::string* error) {
  // Errors left by earlier calls on this thread would be taken for ours.
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    *error = "cannot create TLS context: " + openssl_error_text();
    return nullptr;
  }
  return ctx;
}

// Both context builders call this last, after the certificate and key are loaded.
bool check_key_matches(SSL_CTX* ctx, std::string* error) {
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *error = "the private key does not match the certificate: " + openssl_error_text();
    return false;
  }
  return true;
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// The self-check keeps a self-move from closing its own descriptor. Setting other.fd to -1 stops
// the other object's destructor from closing the descriptor that this object now owns.
SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

SocketFd::~SocketFd() {
  if (fd >= 0) ::close(fd);
}

// With SIGPIPE ignored, writing to a peer that has closed returns an error instead of ending the
// process.
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// Reports only the newest queued error and then empties the whole queue, so the next failure
// starts clean. ERR_error_string_n truncates the text to fit the 256-byte buffer.
std::string openssl_error_text() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no detail from OpenSSL";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

SslCtxPtr make_server_context_from_pem(const PemPair& pem, std::string* error) {
  SslCtxPtr ctx = make_bare_server_context(error);
  if (!ctx) return nullptr;
  // A BIO that cannot be created leaves its certificate or key null, and the check below reports
  // that.
  BioPtr cert_bio(
      BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size())));
  BioPtr key_bio(
      BIO_new_mem_buf(pem.private_key.data(), static_cast<int>(pem.private_key.size())));
  X509Ptr cert(
      cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  PkeyPtr key(
      key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert || !key) {
    *error = "cannot read the certificate or key PEM: " + openssl_error_text();
    return nullptr;
  }
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    *error = "cannot use the certificate or key: " + openssl_error_text();
    return nullptr;
  }
  if (!check_key_matches(ctx.get(), error)) return nullptr;
  return ctx;
}

SslCtxPtr make_server_context_from_files(const std::string& cert_path,
                                         const std::string& key_path, std::string* error) {
  SslCtxPtr ctx = make_bare_server_context(error);
  if (!ctx) return nullptr;
  // Unlike the PEM path, which reads only the first certificate, this call also loads any chain
  // certificates that follow the leaf in the file.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_path.c_str()) != 1) {
    *error = "cannot load certificate " + cert_path + ": " + openssl_error_text();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "cannot load private key " + key_path + ": " + openssl_error_text();
    return nullptr;
  }
  if (!check_key_matches(ctx.get(), error)) return nullptr;
  return ctx;
}

// X509_check_ip_asc returns 1 on a match, 0 on no match and a negative value for malformed input,
// so only 1 counts as named. The check may queue errors, so the queue is cleared afterwards.
bool certificate_names_ip_address(SSL_CTX* ctx, std::string_view ip_address) {
  X509* certificate = SSL_CTX_get0_certificate(ctx);
  std::string text(ip_address);
  bool named = certificate != nullptr && X509_check_ip_asc(certificate, text.c_str(), 0) == 1;
  ERR_clear_error();
  return named;
}

std::optional<Listener> listen_on(std::string_view ipv4_address, std::uint16_t port,
                                  std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::string text(ipv4_address);
  if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + text;
    return std::nullopt;
  }
  Listener listener;
  // SOCK_CLOEXEC keeps the listening socket from being inherited across exec.
  listener.socket = SocketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.socket.fd < 0) {
    *error = std::string("cannot create socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  int on = 1;
  ::setsockopt(listener.socket.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.socket.fd, ListenBacklog) != 0) {
    *error = "cannot listen on " + text + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    return std::nullopt;
  }
  // When port is 0 the kernel picks the port, so the bound port is read back and stored in
  // listener.port.
  socklen_t length = sizeof address;
  if (::getsockname(listener.socket.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("cannot read the bound port: ") + std::strerror(errno);
    return std::nullopt;
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

SocketFd accept_socket(const Listener& listener, std::string* peer, std::string* error) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int fd = ::accept4(listener.socket.fd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_CLOEXEC);
  // On failure the caller gets an empty SocketFd and *peer is left unchanged.
  if (fd < 0) {
    *error = std::string("accept failed: ") + std::strerror(errno);
    return SocketFd();
  }
  *peer = address_text(address);
  // Fields are small writes answered by the peer; without this, Nagle's
  // algorithm holds each one back for the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return SocketFd(fd);
}

// The returned connection owns the socket. No handshake happens here. If this fails, the socket is
// closed when the local connection is destroyed.
std::optional<TlsConnection> tls_prepare(SSL_CTX* ctx, SocketFd socket, std::string peer,
                                         std::string* error) {
  TlsConnection connection;
  connection.socket = std::move(socket);
  connection.peer = std::move(peer);
  connection.ssl.reset(SSL_new(ctx));
  if (!connection.ssl || SSL_set_fd(connection.ssl.get(), connection.socket.fd) != 1) {
    *error = "cannot create TLS connection: " + openssl_error_text();
    return std::nullopt;
  }
  return connection;
}

std::optional<TlsConnection> tls_accept(SSL_CTX* ctx, SocketFd socket, std::string peer,
                                        std::string* error) {
  std::optional<TlsConnection> connection =
      tls_prepare(ctx, std::move(socket), std::move(peer), error);
  // SSL_accept runs the whole handshake on the socket as it is configured. If it fails, the
  // prepared connection is dropped, which closes the socket.
  if (connection && SSL_accept(connection->ssl.get()) != 1) {
    *error = "TLS handshake failed: " + openssl_error_text();
    return std::nullopt;
  }
  return connection;
}

// The SSL object is freed before the descriptor is closed, so it never refers to a closed socket.
// Afterwards the connection holds neither.
void close_tls_connection(TlsConnection& connection) {
  if (connection.ssl) {
    // The result only says whether the peer's notification arrived too,
    // which the service does not wait for.
    SSL_shutdown(connection.ssl.get());
    connection.ssl.reset();
  }
  connection.socket = SocketFd();
  ERR_clear_error();
}

}  // namespace service
