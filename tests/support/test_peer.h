#pragma once

// A service stand-in on 127.0.0.1 that plays the service's side of the
// exchange from a script, well or badly on purpose. It speaks through the
// service's own TLS and wire code, never the client's.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/network/certs.h"
#include "service/network/tls.h"

// A CA and a server certificate it signs, made fresh for a test.
struct TestPki {
  service::PemPair ca;
  service::PemPair server;
};

// server_ip is the address the certificate names; expired makes one whose
// validity ended an hour ago.
TestPki make_test_pki(const std::string& server_ip = "127.0.0.1", bool expired = false);

// make_test_pki(common_name) with the server certificate's subject
// alternative names replaced by alt_names, in OpenSSL's configuration form
// ("IP:127.0.0.2,DNS:localhost"), and signed again by its CA.
TestPki make_test_pki_with_alt_names(const std::string& common_name, const std::string& alt_names);

// Runs on one accepted connection; a null script closes the TCP connection
// without a TLS handshake.
using PeerScript = std::function<void(SSL*)>;

class TestPeer {
 public:
  // Connection i is served by scripts[i], the last script serving the rest.
  // Port 0 listens on a free port.
  TestPeer(const service::PemPair& server, std::vector<PeerScript> scripts,
           std::uint16_t port = 0);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting and waits for the connection being served.
  void finish();
  // How many TCP connections were accepted.
  int connections() const { return connections_; }
  // How many of them carried a byte from the client (a TLS client hello)
  // before it closed them.
  int client_hellos() const { return client_hellos_; }

 private:
  void serve();

  std::uint16_t port_ = 0;
  std::vector<PeerScript> scripts_;
  service::SslCtxPtr ctx_;
  service::Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> client_hellos_{0};
  std::thread thread_;
};

// A peer that accepts TCP connections on 127.0.0.1 and never sends or reads
// a byte, holding them open until it goes. Port 0 listens on a free port.
class SilentPeer {
 public:
  explicit SilentPeer(std::uint16_t port = 0);
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  std::uint16_t port_ = 0;
  service::Listener listener_;
  std::vector<service::SocketFd> held_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// What a scripted service heard from the client.
struct PeerLog {
  std::mutex mutex;
  std::string token, version, api_key, digest, payload;
  std::vector<std::size_t> payload_records;  // bytes of each payload read
  bool finished = false;                     // the script ran to its end
};

// Where a scripted service stops talking and drops the connection (a bare
// TCP close, no TLS close notification).
enum class DropAt {
  Nowhere,
  AfterToken,
  AfterVersion,
  AfterApiKey,
  AfterRemaining,
  AfterUpload,
  AfterResultHeader,
  AfterResultDigest,
  DuringResultPayload,
};

// Where a scripted service goes silent: it sends nothing more and holds the
// connection open until the client leaves.
enum class HoldAt {
  Nowhere,
  AfterToken,   // after the echoes listed, if any: the right one never comes
  AfterUpload,  // the result never comes
};

struct ScriptedService {
  std::vector<std::string> echoes{};     // sent in turn; empty: echo the token once
  bool flood_wrong_echoes = false;       // then send short echoes until the client leaves
  std::string version_reply = "0";       // padded to 8 bytes
  std::string auth_reply = "0";
  std::string remaining = "41";          // padded to 16 bytes
  std::optional<std::size_t> payload_bytes{};  // read this many; else to the zlib stream end
  std::string result_header = "1 done";     // padded to 20 bytes
  std::string solution = "Optimal solution found\nOptions\n3\n1\n1\n0\n1\n1\n1\n1\n0.5\n2\n";
  int solution_passes = 2;
  std::optional<std::string> result_payload{};  // sent as is instead of the packed solution
  std::optional<std::string> result_digest{};  // sent as is; default: md5_hex of the payload
  DropAt drop_at = DropAt::Nowhere;
  HoldAt hold_at = HoldAt::Nowhere;
  std::function<void()> before_result{};  // called once the upload is read, if set
};

// The script of a service that follows `service`, writing what it heard to log.
PeerScript scripted_service(ScriptedService service, PeerLog* log);

// An unused port on 127.0.0.1: nothing listens there.
std::uint16_t closed_port();
