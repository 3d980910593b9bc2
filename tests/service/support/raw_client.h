#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <openssl/ssl.h>

#include "service/network/tls.h"

namespace service {

// A bare TLS client for tests of the service, made of OpenSSL calls only:
// it verifies the server against a CA given in PEM for the address it
// connects to and reads fields the way the real client does, one SSL_read
// per field.

// Members are released in reverse order: TLS object, socket, context.
struct RawClient {
  SslCtxPtr ctx;
  SocketFd socket;
  SslPtr ssl;
};

// Connects to ip:port and completes a TLS handshake verified for ip; from
// source_ip when one is given (another loopback address, to be another
// peer). Returns null with the reason in *error.
std::unique_ptr<RawClient> connect_raw_client(std::uint16_t port, const std::string& ca_pem,
                                              std::string* error,
                                              const std::string& ip = "127.0.0.1",
                                              const std::string& source_ip = "");

// Writes bytes with one SSL_write; true when all were written.
bool raw_write(RawClient& client, const std::string& bytes);

// One SSL_read of at most max bytes; empty at the end or on failure.
std::string raw_read_once(RawClient& client, std::size_t max);

// Connects to 127.0.0.1:port over plain TCP and sends nothing; -1 on failure.
// source, when given, is the loopback address it connects from (any of
// 127.0.0.0/8), so that one test can be many peers.
SocketFd connect_tcp(std::uint16_t port, const std::string& source = "");

// True when the server has closed fd (a read sees the end or a reset)
// within wait_ms; bytes that arrive meanwhile are dropped.
bool closed_by_server(int fd, int wait_ms);

// Every byte until the server closes the connection. *clean is set when the
// server ended with a TLS close notification.
std::string raw_read_to_close(RawClient& client, bool* clean);

// Lowercase hex MD5 and one-pass zlib, computed here with OpenSSL and zlib
// directly so the tests do not check the service with its own helpers.
std::string test_md5_hex(const std::string& data);
std::string test_sha256_hex(const std::string& data);
std::string test_compress(const std::string& data);
std::string test_inflate(const std::string& data);

// header followed by letters at random, compressed twice in stored blocks
// (zlib level 0, so the size follows the text byte for byte) to exactly
// `size` bytes; "" when no length gets there.
std::string test_pack_to_size(const std::string& header, std::size_t size);

}  // namespace service
