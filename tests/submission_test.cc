// The exchange up to the upload, against scripted peers on loopback.
#include "client/exchange/submission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "client/model/codec.h"
#include "tests/support/client_run.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer.h"
#include "tests/support/virtual_clock.h"

namespace {

const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 1 1\n 0 0\n 2 2 2\nC0\nn0\n";

std::string zeros(std::size_t count) { return std::string(count, '\0'); }

struct Exchange {
  ClientRun run;
  std::string token, version, api_key, digest, payload;
  bool peer_finished = false;
};

Exchange run_against(const ScriptedService& script, TempDir& dir) {
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server, {scripted_service(script, &log)});
  const Clock clock = VirtualClock::start();
  Exchange exchange;
  exchange.run = run_client_in_process({dir.write("m.nl", Model)},
                                       peer_settings(peer.port(), pki.ca.certificate), clock);
  peer.finish();
  exchange.token = log.token;
  exchange.version = log.version;
  exchange.api_key = log.api_key;
  exchange.digest = log.digest;
  exchange.payload = log.payload;
  exchange.peer_finished = log.finished;
  return exchange;
}

TEST(RunSubmission, SendsEveryFieldAndReportsEachStep) {
  TempDir dir;
  const Exchange exchange = run_against({.remaining = "41"}, dir);
  EXPECT_EQ(exchange.run.status, 0) << ::testing::PrintToString(exchange.run.err);
  EXPECT_EQ(exchange.run.err, std::vector<std::string>{});
  EXPECT_EQ(exchange.token, TestToken);
  EXPECT_EQ(exchange.version, "0.1.0" + zeros(11));
  EXPECT_EQ(exchange.api_key, TestApiKey);
  const Payload packed = *compress_payload(*compress_payload(Model));
  EXPECT_EQ(exchange.payload, packed);
  EXPECT_EQ(exchange.digest, md5_hex(packed));
  EXPECT_EQ(exchange.run.out,
            (std::vector<std::string>{
                "Server authentication successful.",
                "Solves remaining: 41" + zeros(14),
                "Model sent to neural service (velkaR_small).",
                "Your job is in the queue, waiting for solution.",
                "Solution file received: " + dir.file("m.sol"),
                "Solve status: Optimal solution found",
                "",
            }));
  EXPECT_TRUE(exchange.peer_finished);
}

TEST(RunSubmission, EchoMismatchesAreReadAgainEvery100Milliseconds) {
  std::string wrong = TestToken;
  wrong[255] = 'x';
  const std::vector<std::string> mismatches[] = {
      {TestToken.substr(0, 200)},           // short
      {wrong},                              // full width, one byte off
      {TestToken.substr(0, 1), wrong, "zz"},  // several in a row
  };
  for (const std::vector<std::string>& echoes : mismatches) {
    TempDir dir;
    std::vector<std::string> sent = echoes;
    sent.push_back(TestToken);
    const Exchange exchange = run_against({.echoes = sent}, dir);
    EXPECT_EQ(exchange.run.status, 0) << echoes.size();
    EXPECT_EQ(exchange.run.err, std::vector<std::string>(echoes.size(), "ERROR: Handshake failed."));
    EXPECT_EQ(VirtualClock::sleeps, std::vector<std::int64_t>(echoes.size(), 100 * NanosPerMilli));
  }
}

TEST(RunSubmission, EchoWaitTimesOutAfter100Seconds) {
  TempDir dir;
  const Exchange exchange = run_against({.flood_wrong_echoes = true}, dir);
  EXPECT_EQ(exchange.run.status, 1);
  // 1000 waits of 100 ms make exactly 100 s, which is not yet "more than".
  std::vector<std::string> want(1001, "ERROR: Handshake failed.");
  want.push_back("ERROR: Connection timed out.");
  EXPECT_EQ(exchange.run.err, want);
  EXPECT_EQ(VirtualClock::sleeps.size(), 1001u);
  EXPECT_TRUE(exchange.run.out.empty());
}

TEST(RunSubmission, EchoThatNeverComesTimesOutAt100Seconds) {
  std::string wrong = TestToken;
  wrong[0] = 'x';
  const struct {
    std::vector<std::string> echoes;  // before the peer goes silent
    std::vector<std::string> want_err;
  } cases[] = {
      {{}, {"ERROR: Connection timed out."}},
      {{wrong, TestToken.substr(0, 9)},
       {"ERROR: Handshake failed.", "ERROR: Handshake failed.", "ERROR: Connection timed out."}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const TestPki pki = make_test_pki();
    PeerLog log;
    TestPeer peer(pki.server,
                  {scripted_service({.echoes = c.echoes, .hold_at = HoldAt::AfterToken}, &log)});
    const Clock clock = VirtualClock::start();
    VirtualClock::socket_grace_ms = 1000;  // the echoes before the silence come at once
    const std::int64_t start = VirtualClock::now;
    const ClientRun run = run_client_in_process(
        {dir.write("m.nl", Model)}, peer_settings(peer.port(), pki.ca.certificate), clock);
    const std::string trace = std::to_string(c.echoes.size()) + " echoes";
    EXPECT_EQ(run.status, 1) << trace;
    EXPECT_EQ(run.err, c.want_err) << trace;
    EXPECT_TRUE(run.out.empty()) << trace;
    EXPECT_EQ(VirtualClock::sleeps, std::vector<std::int64_t>(c.echoes.size(), EchoRetryNs))
        << trace;
    // The last read waited out what was left of the 100 s.
    ASSERT_EQ(VirtualClock::socket_timeouts.size(), 1u) << trace;
    EXPECT_EQ(VirtualClock::now - start, 100 * NanosPerSecond) << trace;
    peer.finish();
    EXPECT_EQ(log.version, "") << trace;
  }
}

TEST(RunSubmission, ReplyCodes) {
  const std::string version_rejected = "ERROR: Binary version 0.1.0 rejected by server (error code ";
  const std::string key_rejected = "ERROR: API key rejected by server (error code ";
  const std::string unexpected = "ERROR: unexpected return code from server.";
  struct Case {
    std::string name;
    ScriptedService script;
    std::vector<std::string> want_err;
  };
  const Case cases[] = {
      {"version 0 and zero bytes", {.version_reply = "0"}, {}},
      {"version space 2", {.version_reply = " 2"}, {version_rejected + " 2" + zeros(6) + ")."}},
      {"version OK", {.version_reply = "OK"}, {unexpected}},
      {"version 12345678", {.version_reply = "12345678"}, {version_rejected + "12345678)."}},
      {"key space 2", {.auth_reply = " 2"}, {key_rejected + " 2" + zeros(6) + ")."}},
      {"key -1", {.auth_reply = "-1"}, {key_rejected + "-1" + zeros(6) + ")."}},
      {"key OK", {.auth_reply = "OK"}, {unexpected}},
      {"key empty", {.auth_reply = ""}, {unexpected}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Exchange exchange = run_against(c.script, dir);
    EXPECT_EQ(exchange.run.status, c.want_err.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(exchange.run.err, c.want_err) << c.name;
  }
}

TEST(RunSubmission, PeerDroppingTheConnectionAtEachStep) {
  const std::string md5_mismatch = "ERROR: MD5 of compressed sol content does not match expected MD5.";
  const std::string receive_failed = "ERROR: Could not receive data.";
  struct Case {
    DropAt drop_at;
    std::vector<std::vector<std::string>> allowed_errors;
  };
  const Case cases[] = {
      {DropAt::AfterToken, {{"ERROR: Connection closed."}}},
      {DropAt::AfterVersion, {{"ERROR: unexpected return code from server."}}},
      {DropAt::AfterApiKey, {{"ERROR: unexpected return code from server."}}},
      // The client is still writing here; whether the reset reaches it
      // during the upload or at the first read depends on timing.
      {DropAt::AfterRemaining,
       {{"ERROR: Failed to send file data."}, {receive_failed, md5_mismatch}}},
      // A result cut short before its payload is a failed receive.
      {DropAt::AfterUpload, {{receive_failed, md5_mismatch}}},
      {DropAt::AfterResultHeader, {{receive_failed, md5_mismatch}}},
      // The payload ends where the service closes: only the digest tells.
      {DropAt::AfterResultDigest, {{md5_mismatch}}},
      {DropAt::DuringResultPayload, {{md5_mismatch}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Exchange exchange = run_against({.drop_at = c.drop_at}, dir);
    const std::string trace = "drop at " + std::to_string(static_cast<int>(c.drop_at));
    EXPECT_EQ(exchange.run.status, 1) << trace;
    EXPECT_NE(std::find(c.allowed_errors.begin(), c.allowed_errors.end(), exchange.run.err),
              c.allowed_errors.end())
        << trace << ": " << ::testing::PrintToString(exchange.run.err);
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.sol"))) << trace;
  }
}

TEST(RunSubmission, PayloadGoesOutIn16KiBWritesAfterTheDigest) {
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server,
                {scripted_service({.payload_bytes = 40000, .drop_at = DropAt::AfterUpload}, &log)});
  const ServiceSettings settings = peer_settings(peer.port(), pki.ca.certificate);
  const Clock clock = VirtualClock::start();
  std::optional<Connection> connection = connect_with_retry(settings, clock);
  ASSERT_TRUE(connection);
  std::mt19937 generator(5);
  PackedModel packed;
  for (int i = 0; i < 40000; ++i) packed.payload.push_back(static_cast<char>(generator()));
  packed.digest = md5_hex(packed.payload);
  const Payload sent = packed.payload;
  ConsoleCapture console;
  ASSERT_TRUE(run_submission(*connection, settings, TestApiKey, packed, clock));
  // The upload is complete, so the payload's memory is released.
  EXPECT_TRUE(packed.payload.empty());
  EXPECT_LT(packed.payload.capacity(), 1000u);
  peer.finish();
  close_connection(*connection);
  EXPECT_EQ(log.digest, md5_hex(sent));
  EXPECT_EQ(log.payload, sent);
  EXPECT_EQ(log.payload_records, (std::vector<std::size_t>{16384, 16384, 7232}));
}

}  // namespace
