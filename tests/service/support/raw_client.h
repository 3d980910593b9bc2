#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <openssl/ssl.h>

#include "service/tls.h"

namespace service {

// A bare TLS client for tests of the service, made of OpenSSL calls only:
// it verifies the server against a CA given in PEM for 127.0.0.1 and reads
// fields the way the real client does, one SSL_read per field.

// Members are released in reverse order: TLS object, socket, context.
struct RawClient {
  SslCtxPtr ctx;
  SocketFd socket;
  SslPtr ssl;
};

// Connects to 127.0.0.1:port and completes a verified TLS handshake.
// Returns null with the reason in *error.
std::unique_ptr<RawClient> connect_raw_client(std::uint16_t port, const std::string& ca_pem,
                                              std::string* error);

// Writes bytes with one SSL_write; true when all were written.
bool raw_write(RawClient& client, const std::string& bytes);

// One SSL_read of at most max bytes; empty at the end or on failure.
std::string raw_read_once(RawClient& client, std::size_t max);

// Every byte until the server closes the connection. *clean is set when the
// server ended with a TLS close notification.
std::string raw_read_to_close(RawClient& client, bool* clean);

// Lowercase hex MD5 and one-pass zlib, computed here with OpenSSL and zlib
// directly so the tests do not check the service with its own helpers.
std::string test_md5_hex(const std::string& data);
std::string test_compress(const std::string& data);
std::string test_inflate(const std::string& data);

}  // namespace service
