#include "service/server.h"

#include <gtest/gtest.h>

#include "service/solution.h"
#include "service/wire.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

constexpr long Hour = 3600;
const std::string KeyWithSolves(64, 'a');
const std::string KeyExhausted(64, 'b');
const std::string KeyUnknown(64, 'c');
const std::string Model =
    "g3 1 1 0\t# problem t\n 2 2 1 0 2\t# vars, constraints, objectives\n 0 0\n 0 0\n"
    " 0 0 0\n" + std::string(60000, 'y') + "\n";

// text followed by zero bytes up to width, as a field arrives.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

std::string test_token() {
  std::string token;
  for (int i = 0; i < 256; ++i) token.push_back("0123456789abcdef"[(i * 7) % 16]);
  return token;
}

class ServiceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<PemPair> made_ca = make_certificate_authority("test CA", -Hour, Hour);
    ASSERT_TRUE(made_ca);
    ca = *made_ca;
    std::optional<PemPair> server_pem = make_server_certificate(ca, "127.0.0.1", -Hour, Hour);
    ASSERT_TRUE(server_pem);
    write_test_file(dir.file("accounts"), KeyWithSolves + " 5\n" + KeyExhausted + " 0\n");
    config.port = 0;
    config.ready_token = test_token();
    config.pem = *server_pem;
    config.accounts_path = dir.file("accounts");
    std::string error;
    server = start_server(config, &error);
    ASSERT_TRUE(server) << error;
  }

  std::unique_ptr<RawClient> connect() {
    std::string error;
    std::unique_ptr<RawClient> client = connect_raw_client(server_port(*server), ca.certificate,
                                                           &error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  // Fields 1 to 4; true when the version was accepted.
  bool greet(RawClient& client) {
    EXPECT_TRUE(raw_write(client, test_token()));
    EXPECT_EQ(raw_read_once(client, ReadyTokenWidth), test_token());
    EXPECT_TRUE(raw_write(client, padded("0.1.0", VersionWidth)));
    return raw_read_once(client, ReplyCodeWidth) == padded("0", ReplyCodeWidth);
  }

  // Fields 8 and 9 as the client sends them, then 10 to 12: the job header
  // text and the solution after two passes. Fails the test when the result
  // digest does not match.
  std::pair<std::string, std::string> submit(RawClient& client, const std::string& packed,
                                             const std::string& digest) {
    EXPECT_TRUE(raw_write(client, digest));
    for (std::size_t at = 0; at < packed.size(); at += 16384) {
      EXPECT_TRUE(raw_write(client, packed.substr(at, 16384)));
    }
    std::string header = raw_read_once(client, JobHeaderWidth);
    std::string result_digest = raw_read_once(client, DigestWidth);
    bool clean = false;
    std::string result = raw_read_to_close(client, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(header.size(), JobHeaderWidth);
    EXPECT_EQ(result_digest, test_md5_hex(result));
    return {header.substr(0, header.find('\0')), test_inflate(test_inflate(result))};
  }

  TempDir dir;
  PemPair ca;
  ServerConfig config;
  ServerHandle server;
};

TEST_F(ServiceServer, WholeExchangeReturnsTheBuiltInSolution) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(greet(*client));
  ASSERT_TRUE(raw_write(*client, KeyWithSolves));
  EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  EXPECT_EQ(raw_read_once(*client, RemainingWidth), padded("4", RemainingWidth));

  std::string packed = test_compress(test_compress(Model));
  ASSERT_GT(packed.size(), 0u);
  auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
  EXPECT_EQ(header, "1 nosolver");
  EXPECT_EQ(solution,
            "solve-service: no solver is configured; the model has 2 variables, "
            "2 constraints, 1 objectives\n\nOptions\n3\n1\n1\n0\n2\n0\n2\n0\nobjno 0 500\n");
  EXPECT_EQ(read_text_file(dir.file("accounts")), KeyWithSolves + " 4\n" + KeyExhausted + " 0\n");
}

TEST_F(ServiceServer, BadUploadsAreAnsweredWithAFailureSolution) {
  std::string packed = test_compress(test_compress(Model));
  std::string not_a_model = test_compress(test_compress("hello\n"));
  struct Case {
    const char* name;
    std::string packed;
    std::string digest;
    std::string want_header;
    std::string want_in_solution;
  } cases[] = {
      {"digest mismatch", packed, std::string(32, '0'), "1 baddigest", "objno 0 520\n"},
      {"not a model", not_a_model, test_md5_hex(not_a_model), "2 badmodel", "objno 0 530\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(greet(*client));
    ASSERT_TRUE(raw_write(*client, KeyWithSolves));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth)) << c.name;
    raw_read_once(*client, RemainingWidth);
    auto [header, solution] = submit(*client, c.packed, c.digest);
    EXPECT_EQ(header, c.want_header) << c.name;
    EXPECT_EQ(solution.rfind("solve-service: the job was refused: ", 0), 0u) << solution;
    EXPECT_NE(solution.find(c.want_in_solution), std::string::npos) << solution;
  }
}

TEST_F(ServiceServer, ReturnsWhatTheSolverCommandWrites) {
  stop_server(server);
  write_test_file(dir.file("solver.sh"),
                  "#!/bin/sh\n{ echo \"solved by script: $*\"; head -2 \"$1.nl\"; } > \"$1.sol\"\n",
                  true);
  config.solver = SolverCommand{{dir.file("solver.sh")}, 30};
  std::string error;
  server = start_server(config, &error);
  ASSERT_TRUE(server) << error;

  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(greet(*client));
  ASSERT_TRUE(raw_write(*client, KeyWithSolves));
  EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  raw_read_once(*client, RemainingWidth);
  std::string packed = test_compress(test_compress(Model));
  auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
  EXPECT_EQ(header, "1 solved");
  std::string first_two_lines = Model.substr(0, Model.find('\n', Model.find('\n') + 1) + 1);
  EXPECT_EQ(solution, "solved by script: stub -AMPL\n" + first_two_lines);
}

TEST_F(ServiceServer, WrongTokenIsNotEchoed) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  std::string wrong = test_token();
  wrong[100] = wrong[100] == 'f' ? 'e' : 'f';
  ASSERT_TRUE(raw_write(*client, wrong));
  bool clean = false;
  EXPECT_EQ(raw_read_to_close(*client, &clean), "");
  EXPECT_TRUE(clean);
}

TEST_F(ServiceServer, OtherVersionsAreRejected) {
  for (std::string version : {"0.1.1", "0.2.0", "", "0.1.0x"}) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(raw_write(*client, test_token()));
    EXPECT_EQ(raw_read_once(*client, ReadyTokenWidth), test_token());
    ASSERT_TRUE(raw_write(*client, padded(version, VersionWidth)));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth),
              padded(std::to_string(ReplyVersionRejected), ReplyCodeWidth)) << version;
    bool clean = false;
    EXPECT_EQ(raw_read_to_close(*client, &clean), "") << version;
  }
}

TEST_F(ServiceServer, KeysWithoutSolvesAreRejectedWithTheirOwnCodes) {
  struct Case {
    std::string key;
    int want;
  } cases[] = {
      {KeyUnknown, ReplyUnknownKey},
      {KeyExhausted, ReplyNoSolvesLeft},
      {KeyWithSolves.substr(0, 63) + "A", ReplyUnknownKey},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(greet(*client));
    ASSERT_TRUE(raw_write(*client, c.key));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded(std::to_string(c.want), ReplyCodeWidth));
    bool clean = false;
    EXPECT_EQ(raw_read_to_close(*client, &clean), "");
  }
  EXPECT_NE(ReplyUnknownKey, ReplyNoSolvesLeft);
  EXPECT_EQ(read_text_file(dir.file("accounts")), KeyWithSolves + " 5\n" + KeyExhausted + " 0\n");
}

TEST_F(ServiceServer, ServesSeveralClientsAtOnceAndStopsWithOneOpen) {
  std::unique_ptr<RawClient> idle = connect();
  ASSERT_TRUE(idle);
  std::unique_ptr<RawClient> second = connect();
  ASSERT_TRUE(second);
  // The second client is served while the first has sent nothing.
  ASSERT_TRUE(greet(*second));
  stop_server(server);
  EXPECT_FALSE(server);
  bool clean = true;
  EXPECT_EQ(raw_read_to_close(*idle, &clean), "");
}

}  // namespace

}  // namespace service
