/*
 * Test servers for the client's network exchange. TestPeer runs one script per accepted TLS
 * connection on a background thread. SilentPeer accepts TCP connections and holds them open
 * without a word. Helpers make fresh certificates, and scripted_service plays the service's side
 * of the exchange step by step from a ScriptedService, recording what the client sent in a
 * PeerLog. Both peers poll their listener in 20 ms steps, so setting stopping_ lets their thread
 * end soon after.
 */
#include "tests/support/test_peer.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "service/exchange/codec.h"
#include "service/exchange/upload.h"
#include "service/exchange/wire.h"
#include "service/network/openssl_owners.h"

namespace {

// The next connection on listener, if one comes within 20 ms (fd -1 if not).
service::SocketFd accept_briefly(const service::Listener& listener, std::string* peer) {
  // The 20 ms poll bounds how long the serving loops take to notice stopping_; the accept error
  // text is discarded.
  pollfd ready{listener.socket.fd, POLLIN, 0};
  if (::poll(&ready, 1, 20) <= 0) return service::SocketFd{};
  std::string error;
  return service::accept_socket(listener, peer, &error);
}

using service::BioPtr;
using service::ExtensionPtr;
using service::PkeyPtr;
using service::X509Ptr;

BioPtr pem_reader(const std::string& pem) {
  // The memory BIO reads the string's bytes in place, so the string must outlive it.
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The server certificate, its subject alternative names replaced by
// alt_names and signed by ca again; nothing when OpenSSL fails.
std::optional<std::string> with_alt_names(const std::string& certificate_pem,
                                          const service::PemPair& ca,
                                          const std::string& alt_names) {
  BioPtr certificate_in = pem_reader(certificate_pem), ca_in = pem_reader(ca.certificate),
         key_in = pem_reader(ca.private_key);
  if (!certificate_in || !ca_in || !key_in) return std::nullopt;
  X509Ptr certificate(PEM_read_bio_X509(certificate_in.get(), nullptr, nullptr, nullptr));
  X509Ptr ca_certificate(PEM_read_bio_X509(ca_in.get(), nullptr, nullptr, nullptr));
  PkeyPtr ca_key(
      PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
  if (!certificate || !ca_certificate || !ca_key) return std::nullopt;
  // Only a certificate that already has a subject alternative name extension can be rewritten;
  // without one, nothing is returned.
  const int at = X509_get_ext_by_NID(certificate.get(), NID_subject_alt_name, -1);
  if (at < 0) return std::nullopt;
  // The removed extension is owned by old and freed when the function returns.
  ExtensionPtr old(X509_delete_ext(certificate.get(), at));
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Setting the CA as issuer and the certificate as subject lets the name string refer to them; no
  // configuration database is used.
  X509V3_set_ctx(&context, ca_certificate.get(), certificate.get(), nullptr, nullptr, 0);
  ExtensionPtr names(
      X509V3_EXT_nconf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str()));
  BioPtr out(BIO_new(BIO_s_mem()));
  // Adding the names changes the certificate, so the CA key must sign it again or checks against
  // the CA would fail.
  if (!names || X509_add_ext(certificate.get(), names.get(), -1) != 1 ||
      X509_sign(certificate.get(), ca_key.get(), EVP_sha256()) == 0 || !out ||
      PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  // The bytes stay owned by out and are copied into the returned string.
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TestPki make_test_pki(const std::string& server_ip, bool expired) {
  const long day = 24 * 3600;
  std::optional<service::PemPair> ca = service::make_certificate_authority("Test CA", -day, day);
  if (!ca) throw std::runtime_error("cannot make a test CA");
  // The expired certificate spans two hours ago to one hour ago; the normal one starts an hour
  // back and lasts a day.
  std::optional<service::PemPair> server =
      expired ? service::make_server_certificate(*ca, server_ip, -7200, -3600)
              : service::make_server_certificate(*ca, server_ip, -3600, day);
  if (!server) throw std::runtime_error("cannot make a test server certificate");
  return TestPki{*ca, *server};
}

TestPki make_test_pki_with_alt_names(const std::string& common_name,
                                     const std::string& alt_names) {
  // The common name is also passed as the address the certificate names, before its alternative
  // names are replaced.
  TestPki pki = make_test_pki(common_name);
  std::optional<std::string> certificate =
      with_alt_names(pki.server.certificate, pki.ca, alt_names);
  if (!certificate) throw std::runtime_error("cannot name " + alt_names + " in a test certificate");
  pki.server.certificate = *certificate;
  return pki;
}

TestPeer::TestPeer(const service::PemPair& server, std::vector<PeerScript> scripts,
                   std::uint16_t port)
    : scripts_(std::move(scripts)) {
  service::ignore_sigpipe();
  std::string error;
  ctx_ = service::make_server_context_from_pem(server, &error);
  if (!ctx_) throw std::runtime_error("test peer context: " + error);
  // The peer listens on the loopback address only; port 0 gets a free port, which is read back
  // into port_.
  std::optional<service::Listener> listener = service::listen_on("127.0.0.1", port, &error);
  if (!listener) throw std::runtime_error("test peer listener: " + error);
  listener_ = std::move(*listener);
  port_ = listener_.port;
  // The thread starts last, after every member that serve uses is set.
  thread_ = std::thread([this] { serve(); });
}

TestPeer::~TestPeer() { finish(); }

void TestPeer::finish() {
  // serve notices the flag within one 20 ms poll when idle; if a script is running, join waits for
  // that script to return.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void TestPeer::serve() {
  while (!stopping_) {
    std::string peer;
    service::SocketFd socket = accept_briefly(listener_, &peer);
    if (socket.fd < 0) continue;
    // connections_ counts every accepted socket, including those closed before any TLS.
    const int index = connections_++;
    // Connections past the end reuse the last script: with two scripts, connections 0, 1, 2, 3 use
    // scripts 0, 1, 1, 1.
    const PeerScript& script = scripts_[std::min<std::size_t>(index, scripts_.size() - 1)];
    if (!script) continue;  // the socket closes here, before any TLS
    // Waits for the client's first byte, or for its close.
    char first = 0;
    // MSG_PEEK leaves the byte in place for the handshake; recv returns 0 when the client closed
    // without sending anything.
    if (::recv(socket.fd, &first, 1, MSG_PEEK) > 0) ++client_hellos_;
    std::string error;
    std::optional<service::TlsConnection> connection =
        service::tls_accept(ctx_.get(), std::move(socket), peer, &error);
    // A failed handshake drops this connection, and the loop goes on to accept the next.
    if (!connection) continue;
    // Scripts that end cleanly send their own close notification; otherwise
    // the connection is just dropped here.
    script(connection->ssl.get());
  }
}

SilentPeer::SilentPeer(std::uint16_t port) {
  std::string error;
  std::optional<service::Listener> listener = service::listen_on("127.0.0.1", port, &error);
  if (!listener) throw std::runtime_error("silent peer listener: " + error);
  listener_ = std::move(*listener);
  port_ = listener_.port;
  // Accepted sockets are kept in held_, so they stay open with nothing read or written until the
  // peer is destroyed.
  thread_ = std::thread([this] {
    while (!stopping_) {
      std::string peer;
      service::SocketFd socket = accept_briefly(listener_, &peer);
      if (socket.fd < 0) continue;
      ++connections_;
      // Only this thread touches held_; connections_ is atomic because the test thread reads it.
      held_.push_back(std::move(socket));
    }
  });
}

SilentPeer::~SilentPeer() {
  // The sockets in held_ close after the join, when the members are destroyed.
  stopping_ = true;
  thread_.join();
}

namespace {

// Sends nothing more: waits until the client closes the connection.
void hold_until_client_leaves(SSL* ssl) {
  std::string ignored;
  // Reads and discards data until read_once reports end of stream or an error.
  while (service::read_once(ssl, 16384, &ignored) > 0) {
  }
}

bool send_padded(SSL* ssl, const std::string& text, std::size_t width) {
  // Text longer than width is cut to width before padding, so every field keeps its fixed size.
  return service::send_bytes(ssl, service::pad_field(text.substr(0, width), width));
}

// Answers the token as the script says; false when the client has left.
bool answer_token(SSL* ssl, const ScriptedService& script, const std::string& token) {
  // With no echoes listed and no flood, the token itself is echoed once.
  if (script.echoes.empty() && !script.flood_wrong_echoes) return service::send_bytes(ssl, token);
  for (const std::string& echo : script.echoes) {
    if (!service::send_bytes(ssl, echo)) return false;
  }
  // The flood ends only when a send fails, once the client has gone.
  while (script.flood_wrong_echoes) {
    // Each wrong echo is the token's first 100 bytes.
    if (!service::send_bytes(ssl, token.substr(0, 100))) return false;
  }
  return true;
}

std::string read_payload(SSL* ssl, const ScriptedService& script, PeerLog* log) {
  // Without payload_bytes, the service's own upload reader does the reading, capped at
  // MaxPackedBytes, and its packed bytes are returned.
  if (!script.payload_bytes) {
    return service::receive_upload_over_tls(ssl, service::MaxPackedBytes).packed;
  }
  std::string payload;
  // With payload_bytes, raw TLS reads are taken until that count is reached or the client stops.
  // The size of each read is logged so tests can see how the client split its upload, and the last
  // read may carry the total past the count.
  while (payload.size() < *script.payload_bytes) {
    std::string record;
    if (service::read_once(ssl, 16384, &record) <= 0) break;
    // The lock is taken per read because the test thread may read the log meanwhile.
    std::lock_guard lock(log->mutex);
    log->payload_records.push_back(record.size());
    payload += record;
  }
  return payload;
}

std::string result_payload(const ScriptedService& script) {
  // A given result_payload is sent as is, without compression.
  if (script.result_payload) return *script.result_payload;
  std::string packed;
  service::compress_passes(script.solution, script.solution_passes, &packed);
  return packed;
}

}  // namespace

PeerScript scripted_service(ScriptedService script, PeerLog* log) {
  // The script is captured by value, so each connection runs its own copy; the log is shared by
  // every connection this script serves.
  return [script, log](SSL* ssl) {
    std::string token, version, key, digest;
    // The peer reads fixed-size fields in this order: a 256-byte token, a 16-byte version, a
    // 64-byte key and a 32-byte digest. It answers with fields of 8, 8, 16, 20 and 32 bytes. A
    // failed read means the client left, and the script ends.
    if (!service::read_exact(ssl, 256, &token)) return;
    { std::lock_guard lock(log->mutex); log->token = token; }
    // Holding here sends only the listed echoes, never the token itself.
    if (script.hold_at == HoldAt::AfterToken) {
      for (const std::string& echo : script.echoes) service::send_bytes(ssl, echo);
      return hold_until_client_leaves(ssl);
    }
    // A drop here or a failed answer ends the script before the version is read.
    if (script.drop_at == DropAt::AfterToken || !answer_token(ssl, script, token)) return;
    if (!service::read_exact(ssl, 16, &version)) return;
    { std::lock_guard lock(log->mutex); log->version = version; }
    if (script.drop_at == DropAt::AfterVersion) return;
    // Send results are not checked here: a client that has left is noticed at the next read.
    send_padded(ssl, script.version_reply, 8);
    if (!service::read_exact(ssl, 64, &key)) return;
    { std::lock_guard lock(log->mutex); log->api_key = key; }
    if (script.drop_at == DropAt::AfterApiKey) return;
    send_padded(ssl, script.auth_reply, 8);
    // Both replies go out before a drop at AfterRemaining, so the client can read its remaining
    // count first.
    send_padded(ssl, script.remaining, 16);
    if (script.drop_at == DropAt::AfterRemaining) return;
    // The digest is read before the payload, but both are logged together only once the payload is
    // read.
    if (!service::read_exact(ssl, 32, &digest)) return;
    const std::string payload = read_payload(ssl, script, log);
    {
      std::lock_guard lock(log->mutex);
      log->digest = digest;
      log->payload = payload;
    }
    if (script.drop_at == DropAt::AfterUpload) return;
    if (script.hold_at == HoldAt::AfterUpload) return hold_until_client_leaves(ssl);
    // before_result runs on the peer thread after the upload is logged, between the upload and the
    // result.
    if (script.before_result) script.before_result();
    send_padded(ssl, script.result_header, 20);
    if (script.drop_at == DropAt::AfterResultHeader) return;
    const std::string result = result_payload(script);
    // The digest defaults to the MD5 hex of the exact bytes sent below; result_digest replaces it
    // as given.
    send_padded(ssl, script.result_digest.value_or(service::md5_hex(result)), 32);
    if (script.drop_at == DropAt::AfterResultDigest) return;
    if (script.drop_at == DropAt::DuringResultPayload) {
      // Half the payload goes out, for example 50 bytes of a 100-byte result, then the connection
      // drops without a TLS close.
      service::send_bytes(ssl, result.substr(0, result.size() / 2));
      return;
    }
    // Only this full path sends the payload in 16384-byte pieces, closes TLS properly and marks
    // the log finished.
    service::send_in_chunks(ssl, result, 16384);
    SSL_shutdown(ssl);
    std::lock_guard lock(log->mutex);
    log->finished = true;
  };
}

// Binds a free port and reads its number; the listener releases the port on return, so nothing
// listens there unless another program takes it meanwhile.
std::uint16_t closed_port() {
  std::string error;
  std::optional<service::Listener> listener = service::listen_on("127.0.0.1", 0, &error);
  if (!listener) throw std::runtime_error("no free port: " + error);
  return listener->port;  // closed again as the listener goes
}
