#include "tests/service/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <cstdio>

namespace service {

namespace {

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
                                              std::string* error) {
  auto client = std::make_unique<RawClient>();
  client->socket = SocketFd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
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
  SSL_CTX_set_verify(client->ctx.get(), SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(client->ctx.get()), "127.0.0.1");
  client->ssl.reset(SSL_new(client->ctx.get()));
  if (!client->ssl || SSL_set_fd(client->ssl.get(), client->socket.fd) != 1 ||
      SSL_connect(client->ssl.get()) != 1) {
    *error = "TLS handshake failed";
    return nullptr;
  }
  return client;
}

bool raw_write(RawClient& client, const std::string& bytes) {
  return SSL_write(client.ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

std::string raw_read_once(RawClient& client, std::size_t max) {
  std::string buffer(max, '\0');
  int got = SSL_read(client.ssl.get(), buffer.data(), static_cast<int>(max));
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

std::string raw_read_to_close(RawClient& client, bool* clean) {
  std::string all;
  char buffer[16384];
  for (;;) {
    int got = SSL_read(client.ssl.get(), buffer, sizeof buffer);
    if (got <= 0) {
      *clean = SSL_get_error(client.ssl.get(), got) == SSL_ERROR_ZERO_RETURN;
      return all;
    }
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string test_md5_hex(const std::string& data) {
  unsigned char digest[16];
  std::size_t length = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &length) != 1) {
    return std::string();
  }
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string test_compress(const std::string& data) {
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
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

}  // namespace service
