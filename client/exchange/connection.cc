#include "client/exchange/connection.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

#include "client/console/console.h"
#include "client/exchange/trust_store.h"

namespace {

enum class Attempt { Connected, Retry, Stop };

// Loads the PEM certificates into the context's store, or the platform's
// default store when there are none.
bool load_trust_anchors(SSL_CTX* context, const std::string& pem) {
  if (pem.empty()) return load_default_trust_store(context);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int loaded = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++loaded;
    X509_free(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();  // reading past the last certificate leaves an error
  return loaded > 0;
}

// The server's chain must verify against the trust anchors and its
// certificate must name the address we connected to.
bool configure_verification(SSL_CTX* context, const ServiceSettings& settings,
                            const std::string& address) {
  if (!load_trust_anchors(context, settings.trust_anchors)) return false;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // OpenSSL 3 reports a peer that closes without a close notification as an
  // error; the exchange reads a closed connection as a read of 0 bytes. The
  // result digest still catches a cut-short result.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(context), address.c_str()) == 1;
}

void release_tls(SSL* tls, SocketHandle socket, SSL_CTX* context) {
  SSL_shutdown(tls);
  SSL_free(tls);
  close_socket(socket);
  SSL_CTX_free(context);
  ERR_clear_error();
}

// The client handshake on a socket made non-blocking for it, so that a peer
// that never answers costs at most the deadline.
bool handshake_until(SSL* tls, SocketHandle socket, std::int64_t deadline, const Clock& clock) {
  if (!set_socket_blocking(socket, false)) return false;
  for (;;) {
    ERR_clear_error();  // SSL_get_error must see only what this call left
    const int result = SSL_connect(tls);
    if (result == 1) return set_socket_blocking(socket, true);
    const int error = SSL_get_error(tls, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    const SocketWait wait =
        error == SSL_ERROR_WANT_READ ? SocketWait::Readable : SocketWait::Writable;
    if (!clock.wait_for_socket_until_ns(socket, wait, deadline)) return false;
  }
}

Attempt try_connect(const ServiceSettings& settings, const Clock& clock, Connection* connection) {
  const SocketHandle socket = open_stream_socket();
  if (socket == NoSocket) {
    log_error("Failed to create socket.");
    return Attempt::Stop;
  }
  const std::string address = unpermute_text(settings.address);
  const std::optional<std::uint32_t> binary_address = parse_ipv4(address);
  if (!binary_address) {
    log_error("Invalid server address.");
    close_socket(socket);
    return Attempt::Stop;
  }
  if (!connect_socket(socket, *binary_address, settings.port)) {
    log_error("Failed to connect to the server.");
    close_socket(socket);
    return Attempt::Retry;
  }
  // The exchange is small fields, each answered by the service; without
  // this, Nagle's algorithm holds a field back for a delayed acknowledgement.
  disable_send_delay(socket);
  // The result may take as long as the solve; a peer that vanished in the
  // meantime is noticed by the probes.
  enable_keepalive(socket);
  const std::int64_t handshake_deadline = clock.now_ns() + HandshakeTimeoutNs;
  OPENSSL_init_ssl(0, nullptr);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr || !configure_verification(context, settings, address)) {
    log_error("Failed to create SSL context.");
    SSL_CTX_free(context);
    close_socket(socket);
    ERR_clear_error();
    return Attempt::Stop;
  }
  SSL* tls = SSL_new(context);
  if (tls == nullptr) {
    log_error("Failed to create SSL object.");
    close_socket(socket);
    SSL_CTX_free(context);
    return Attempt::Stop;
  }
  // OpenSSL takes a Windows SOCKET through the same int parameter.
  if (SSL_set_fd(tls, static_cast<int>(socket)) != 1) {
    log_error("Failed to set SSL file descriptor.");
    release_tls(tls, socket, context);
    return Attempt::Stop;
  }
  if (!handshake_until(tls, socket, handshake_deadline, clock)) {
    log_error("SSL handshake failed.");
    release_tls(tls, socket, context);
    return Attempt::Retry;
  }
  *connection = Connection{socket, context, tls};
  return Attempt::Connected;
}

}  // namespace

std::optional<Connection> connect_with_retry(const ServiceSettings& settings, const Clock& clock) {
  for (int attempt = 0; attempt <= MaxRestarts; ++attempt) {
    Connection connection;
    switch (try_connect(settings, clock, &connection)) {
      case Attempt::Connected:
        return connection;
      case Attempt::Stop:
        return std::nullopt;
      case Attempt::Retry:
        log_info("Restarting in " + std::to_string(RetryWaitSeconds) + " seconds.");
        clock.sleep_until_ns(clock.now_ns() + RetryWaitSeconds * NanosPerSecond);
        break;
    }
  }
  log_error("Connection restart limit (" + std::to_string(MaxRestarts) + ") reached.");
  clean_up_socket_layer();
  return std::nullopt;
}

void close_connection(Connection& connection) {
  if (connection.tls != nullptr) {
    SSL_shutdown(connection.tls);
    SSL_free(connection.tls);
    connection.tls = nullptr;
  }
  drop_connection(connection);
}

void drop_connection(Connection& connection) {
  SSL_free(connection.tls);
  connection.tls = nullptr;
  if (connection.socket != NoSocket) close_socket(connection.socket);
  connection.socket = NoSocket;
  SSL_CTX_free(connection.context);
  connection.context = nullptr;
  ERR_clear_error();
}
