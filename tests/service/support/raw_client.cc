/*
 * Test-side TLS and TCP clients built from OpenSSL and socket calls, plus digest and zlib helpers.
 * connect_raw_client fills a RawClient step by step: socket, optional source bind, connect, then
 * the context and its trusted CA, verification settings, and the TLS object and handshake.
 * raw_write and the raw_read functions then work on that TLS object. connect_tcp and
 * closed_by_server work on bare sockets. test_pack_to_size uses the level-0 packer to build inputs
 * of an exact size.
 */
#include "tests/service/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include <poll.h>

namespace service {

namespace {

// Adds the first PEM certificate in ca_pem to the context's store. The store keeps its own
// reference, so the local certificate and the memory BIO are freed on every path.
bool trust_ca(SSL_CTX* ctx, const std::string& ca_pem) {
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  bool ok = ca != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca) == 1;
  X509_free(ca);
  BIO_free(bio);
  return ok;
}

}  // namespace

std::unique_ptr<RawClient> connect_raw_client(std::uint16_t port, const std::string& ca_pem,
                                              std::string* error, const std::string& ip,
                                              const std::string& source_ip) {
  auto client = std::make_unique<RawClient>();
  client->socket = SocketFd(::socket(AF_INET, SOCK_STREAM, 0));
  // Binding before connect fixes the local address the server sees; an empty source_ip leaves the
  // choice to the kernel.
  if (!source_ip.empty() && client->socket.fd >= 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, source_ip.c_str(), &source.sin_addr);
    if (::bind(client->socket.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      *error = "cannot bind to " + source_ip;
      return nullptr;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  // A failed socket() is caught here, after the address is filled. Every early return drops the
  // partly built client, and *error must point to a string.
  if (client->socket.fd < 0 ||
      ::connect(client->socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "connect failed";
    return nullptr;
  }
  client->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!client->ctx || !trust_ca(client->ctx.get(), ca_pem)) {
    *error = "cannot set up the client context";
    return nullptr;
  }
  // The verify parameter is set on the context before SSL_new, so the TLS object starts with it.
  // The handshake then fails unless the server's chain leads to the given CA and the certificate
  // matches ip as an IP address.
  SSL_CTX_set_verify(client->ctx.get(), SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(client->ctx.get()), ip.c_str());
  client->ssl.reset(SSL_new(client->ctx.get()));
  if (!client->ssl || SSL_set_fd(client->ssl.get(), client->socket.fd) != 1 ||
      SSL_connect(client->ssl.get()) != 1) {
    *error = "TLS handshake failed";
    return nullptr;
  }
  return client;
}

bool raw_write(RawClient& client, const std::string& bytes) {
  // One call with the whole buffer: a return equal to its size means all bytes went out; an error
  // or a short count gives false.
  return SSL_write(client.ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

std::string raw_read_once(RawClient& client, std::size_t max) {
  std::string buffer(max, '\0');
  int got = SSL_read(client.ssl.get(), buffer.data(), static_cast<int>(max));
  // A result of zero or less shrinks the buffer to empty, so a closed connection and a failed read
  // look the same to the caller.
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

std::string raw_read_to_close(RawClient& client, bool* clean) {
  std::string all;
  char buffer[16384];
  for (;;) {
    int got = SSL_read(client.ssl.get(), buffer, sizeof buffer);
    // Only a TLS close notification gives SSL_ERROR_ZERO_RETURN. A TCP close without it, or a
    // reset, ends the loop with *clean false, which must point somewhere.
    if (got <= 0) {
      *clean = SSL_get_error(client.ssl.get(), got) == SSL_ERROR_ZERO_RETURN;
      return all;
    }
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

SocketFd connect_tcp(std::uint16_t port, const std::string& source) {
  SocketFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (socket.fd >= 0 && !source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // A failed bind or connect returns a default SocketFd, and the socket made here is released
    // with the local object.
    if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return SocketFd();
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (socket.fd < 0 ||
      ::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return SocketFd();
  }
  return socket;
}

bool closed_by_server(int fd, int wait_ms) {
  // The deadline is fixed once; each round polls only for what is left of it. When nothing is
  // left, poll gets 0 and makes one last immediate check.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) {
      // poll returning 0 (timeout) or -1 (error) counts as not closed.
      return false;
    }
    char buffer[4096];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // recv returning 0 is an orderly close and any error other than EAGAIN or EINTR, such as a
    // reset, also counts. Bytes received are dropped and the wait goes on: with wait_ms 500 and
    // data at 100 ms, the next poll waits about 400 ms.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

namespace {

std::string test_digest_hex(const char* name, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  // One-shot digest by algorithm name; a failure gives "" rather than a partial hex string.
  if (EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), digest, &length) != 1) {
    return std::string();
  }
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    // Each byte becomes two lowercase digits; the 3-byte buffer holds them and the terminating
    // null, so 0x0a gives "0a".
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

}  // namespace

std::string test_md5_hex(const std::string& data) { return test_digest_hex("MD5", data); }

std::string test_sha256_hex(const std::string& data) { return test_digest_hex("SHA256", data); }

std::string test_compress(const std::string& data) {
  // compressBound is the worst-case output size; compress replaces length with the bytes actually
  // written, and the string is cut to that.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &length,
               reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK) {
    return std::string();
  }
  out.resize(length);
  return out;
}

std::string test_inflate(const std::string& data) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::string();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int result = Z_OK;
  // Each round inflates into the 4096-byte buffer and appends what was produced. Z_OK continues;
  // Z_STREAM_END or any error stops. Bytes after the end of the stream are never consumed.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // Input that runs out before the stream's end stops with a non-OK code and gives "", as does
  // corrupt data.
  return result == Z_STREAM_END ? out : std::string();
}

namespace {

std::string test_store(const std::string& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  // Level 0 writes stored blocks, so the output length depends only on the input length, not its
  // content.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                0) != Z_OK) {
    return std::string();
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string test_pack_to_size(const std::string& header, std::size_t size) {
  // The fixed seed makes the same size give the same text on every run.
  std::mt19937 random(7);
  std::string text = header;
  // Starting 200 below the target leaves room for the two layers of zlib framing.
  long long length = static_cast<long long>(size) - 200;
  for (int round = 0; round < 40; ++round) {
    while (text.size() < static_cast<std::size_t>(length)) {
      text.push_back(static_cast<char>('a' + random() % 26));
    }
    text.resize(static_cast<std::size_t>(length));
    // If text of length L packs to L+k bytes, miss is size-(L+k), and the next length puts the
    // packed size on target whenever the overhead k stays the same.
    std::string packed = test_store(test_store(text));
    long long miss = static_cast<long long>(size) - static_cast<long long>(packed.size());
    if (miss == 0) return packed;
    // A block header makes a few sizes unreachable in one step: then go by ones.
    length += round < 10 ? miss : (miss > 0 ? 1 : -1);
  }
  return std::string();
}

}  // namespace service
