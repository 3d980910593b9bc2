// Connection attempts against peers on loopback, waiting in virtual time.
#include "client/exchange/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "tests/support/console_capture.h"

#include "tests/support/client_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer.h"
#include "tests/support/virtual_clock.h"

namespace {

const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 1 1\n 0 0\n 2 2 2\n";

// The expected run of identical lines, once per attempt.
std::vector<std::string> repeated(const std::string& line, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), line);
}

// The lines of a run whose seven attempts all fail with failure_line.
void expect_seven_failed_attempts(const ClientRun& run, const std::string& failure_line) {
  // Seven attempts are the first one and six restarts, the limit the final error line names.
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> want_err = repeated(failure_line, 7);
  want_err.push_back("ERROR: Connection restart limit (6) reached.");
  EXPECT_EQ(run.err, want_err);
  EXPECT_EQ(run.out, repeated("Restarting in 10 seconds.", 7));
  // The seventh failure is followed by its wait too.
  EXPECT_EQ(VirtualClock::sleeps, std::vector<std::int64_t>(7, 10 * NanosPerSecond));
}

TEST(ConnectWithRetry, RefusedPortIsTriedSevenTimes) {
  TempDir dir;
  // The returned Clock records each sleep, in nanoseconds, in VirtualClock::sleeps instead of
  // waiting.
  const Clock clock = VirtualClock::start();
  const ClientRun run = run_client_in_process(
      {dir.write("m.nl", Model)}, peer_settings(closed_port(), ""), clock);
  expect_seven_failed_attempts(run, "ERROR: Failed to connect to the server.");
}

TEST(ConnectWithRetry, CertificatesThatDoNotVerifyFailTheHandshake) {
  TempDir dir;
  const std::string model = dir.write("m.nl", Model);
  const TestPki other_address = make_test_pki("127.0.0.2");
  const TestPki good = make_test_pki();
  // The second argument makes the certificate expired.
  const TestPki expired = make_test_pki("127.0.0.1", true);
  // The address is checked as an IP address, against the IP alternative
  // names alone: neither the common name nor a DNS name counts.
  const TestPki named_in_common_name = make_test_pki_with_alt_names("127.0.0.1", "IP:127.0.0.2");
  const TestPki named_as_dns = make_test_pki_with_alt_names("127.0.0.1", "DNS:127.0.0.1");
  const struct {
    std::string name;
    service::PemPair served;
    std::string trusted_ca;
  } cases[] = {
      {"certificate for another address", other_address.server, other_address.ca.certificate},
      {"the address in the common name, another as the IP alternative name",
       named_in_common_name.server, named_in_common_name.ca.certificate},
      {"the address as a DNS alternative name", named_as_dns.server,
       named_as_dns.ca.certificate},
      {"untrusted authority", good.server, make_test_pki().ca.certificate},
      {"expired certificate", expired.server, expired.ca.certificate},
  };
  // Each case gets its own peer and clock, so the counts and sleeps belong to that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerLog log;
    TestPeer peer(c.served, {scripted_service({}, &log)});
    const Clock clock = VirtualClock::start();
    const ClientRun run =
        run_client_in_process({model}, peer_settings(peer.port(), c.trusted_ca), clock);
    // Each TCP connection is accepted but fails verification, so each of the seven attempts counts
    // as a connection and no token ever reaches the service.
    expect_seven_failed_attempts(run, "ERROR: SSL handshake failed.");
    peer.finish();
    EXPECT_EQ(peer.connections(), 7);
    EXPECT_EQ(log.token, "");
  }
}

TEST(ConnectWithRetry, CertificateNamingTheAddressAsAnIpAlternativeNameVerifies) {
  TempDir dir;
  const std::string model = dir.write("m.nl", Model);
  const struct {
    std::string name, common_name, alt_names;
  } cases[] = {
      {"DNS names beside the address", "127.0.0.1", "DNS:localhost,DNS:solve.example,IP:127.0.0.1"},
      {"another address in the common name", "127.0.0.2", "DNS:127.0.0.2,IP:127.0.0.1"},
      {"the address after another", "127.0.0.2", "IP:127.0.0.2,IP:127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPki pki = make_test_pki_with_alt_names(c.common_name, c.alt_names);
    PeerLog log;
    TestPeer peer(pki.server, {scripted_service({}, &log)});
    const Clock clock = VirtualClock::start();
    const ClientRun run =
        run_client_in_process({model}, peer_settings(peer.port(), pki.ca.certificate), clock);
    // PrintToString shows every error line when the check fails.
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.err);
    EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out[0], "Server authentication successful.");
    peer.finish();
    // One connection: a verified handshake is never retried.
    EXPECT_EQ(peer.connections(), 1);
  }
}

TEST(ConnectWithRetry, SucceedsOnTheThirdAttempt) {
  TempDir dir;
  const TestPki pki = make_test_pki();
  PeerLog log;
  // The first two connections are closed before any TLS.
  TestPeer peer(pki.server,
                {nullptr, nullptr, scripted_service({}, &log)});
  const Clock clock = VirtualClock::start();
  const ClientRun run = run_client_in_process(
      {dir.write("m.nl", Model)}, peer_settings(peer.port(), pki.ca.certificate), clock);
  EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.err);
  // A peer that closes before TLS shows to the client as a failed handshake.
  EXPECT_EQ(run.err, repeated("ERROR: SSL handshake failed.", 2));
  ASSERT_GE(run.out.size(), 3u);
  EXPECT_EQ(run.out[0], "Restarting in 10 seconds.");
  EXPECT_EQ(run.out[1], "Restarting in 10 seconds.");
  EXPECT_EQ(run.out[2], "Server authentication successful.");
  // Two waits only: none follows the successful attempt.
  EXPECT_EQ(VirtualClock::sleeps, std::vector<std::int64_t>(2, 10 * NanosPerSecond));
  peer.finish();
  EXPECT_EQ(peer.connections(), 3);
}

TEST(ConnectWithRetry, InvalidAddressStopsAtOnce) {
  TempDir dir;
  const std::string model = dir.write("m.nl", Model);
  // A wrong part count, a host name, an empty string and an out-of-range part are all refused
  // before any connection, so there is no retry and no sleep.
  for (const std::string address : {"127.0.0", "localhost", "", "256.1.1.1"}) {
    const Clock clock = VirtualClock::start();
    const ClientRun run =
        run_client_in_process({model}, peer_settings(closed_port(), "", address), clock);
    EXPECT_EQ(run.status, 1) << address;
    EXPECT_EQ(run.err, std::vector<std::string>{"ERROR: Invalid server address."}) << address;
    EXPECT_TRUE(run.out.empty()) << address;
    EXPECT_TRUE(VirtualClock::sleeps.empty()) << address;
  }
}

TEST(ConnectWithRetry, BadTrustAnchorsStopBeforeAnyHandshake) {
  TempDir dir;
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server, {scripted_service({}, &log)});
  const Clock clock = VirtualClock::start();
  // Text that is no PEM certificate as the trust anchors.
  const ClientRun run = run_client_in_process(
      {dir.write("m.nl", Model)}, peer_settings(peer.port(), "not a certificate"), clock);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::vector<std::string>{"ERROR: Failed to create SSL context."});
  EXPECT_TRUE(run.out.empty());
  // The TCP connection is made first; the client closes it without a byte.
  for (int waited = 0; peer.connections() == 0 && waited < 5000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  peer.finish();
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.client_hellos(), 0);
  EXPECT_EQ(log.token, "");
}

TEST(ConnectWithRetry, SilentPeerFailsEachHandshakeAfter30Seconds) {
  TempDir dir;
  SilentPeer peer;
  const Clock clock = VirtualClock::start();
  // This peer never answers: no need to give it long.
  VirtualClock::socket_grace_ms = 100;
  const ClientRun run = run_client_in_process(
      {dir.write("m.nl", Model)}, peer_settings(peer.port(), make_test_pki().ca.certificate), clock);
  expect_seven_failed_attempts(run, "ERROR: SSL handshake failed.");
  // All seven handshakes ran with a 30 s socket timeout, recorded on the virtual clock.
  EXPECT_EQ(VirtualClock::socket_timeouts, std::vector<std::int64_t>(7, 30 * NanosPerSecond));
  EXPECT_EQ(peer.connections(), 7);
}

TEST(ConnectWithRetry, ConnectionHasKeepaliveForTheResultWait) {
  const TestPki pki = make_test_pki();
  PeerLog log;
  // connect_with_retry is called directly, without a full client run.
  TestPeer peer(pki.server, {scripted_service({.drop_at = DropAt::AfterToken}, &log)});
  const Clock clock = VirtualClock::start();
  ConsoleCapture console;
  std::optional<Connection> connection =
      connect_with_retry(peer_settings(peer.port(), pki.ca.certificate), clock);
  ASSERT_TRUE(connection);
  const int fd = static_cast<int>(connection->socket);
  // Expected: keepalive on, probes after 60 s idle, every 10 s, 6 of them.
  const std::pair<int, int> options[] = {{SOL_SOCKET, SO_KEEPALIVE},
                                         {IPPROTO_TCP, TCP_KEEPIDLE},
                                         {IPPROTO_TCP, TCP_KEEPINTVL},
                                         {IPPROTO_TCP, TCP_KEEPCNT}};
  const int want[] = {1, 60, 10, 6};
  for (std::size_t i = 0; i < std::size(options); ++i) {
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(fd, options[i].first, options[i].second, &value, &length), 0) << i;
    EXPECT_EQ(value, want[i]) << i;
  }
  // The socket is blocking again for the exchange.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close_connection(*connection);
}

}  // namespace
