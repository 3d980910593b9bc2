#include "service/network/server.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <random>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/exchange/solution.h"
#include "service/exchange/wire.h"
#include "service/network/control_socket.h"
#include "tests/service/support/manual_clock.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

constexpr long Hour = 3600;
const std::string KeyWithSolves(64, 'a');
const std::string KeyExhausted(64, 'b');
const std::string KeyUnknown(64, 'c');
const std::string Header =
    "g3 1 1 0\t# problem t\n 2 2 1 0 2\t# vars, constraints, objectives\n 0 0\n 0 0\n"
    " 0 0 0\n";
const std::string Model = Header + std::string(60000, 'y') + "\n";

// text followed by zero bytes up to width, as a field arrives.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

// text followed by spaces up to width, as the solves remaining arrive.
std::string spaced(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string test_token() {
  std::string token;
  for (int i = 0; i < 256; ++i) token.push_back("0123456789abcdef"[(i * 7) % 16]);
  return token;
}

std::string hashed_line(const std::string& key, int solves) {
  return "sha256:" + test_sha256_hex(key) + " " + std::to_string(solves) + "\n";
}

// The accounts text without the times of the last charges, which the clock decides.
std::string without_charge_times(const std::string& text) {
  return std::regex_replace(text, std::regex(" charged=[^ ]+"), "");
}

// A model whose packed form is about as long as the text: letters at random.
std::string incompressible_model(std::size_t bytes) {
  std::mt19937 random(11);
  std::string model = Header;
  while (model.size() < bytes) model.push_back(static_cast<char>(' ' + random() % 90));
  return model;
}

std::string pack(const std::string& text) { return test_compress(test_compress(text)); }

// Gives the service time to take in what was just sent (and to set the
// deadline of its next stage) before a test moves the manual clock.
void let_the_service_catch_up() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

// What this process writes to standard error while it lives, the
// in-process service's log lines among it. Through a pipe, which no
// file-size limit counts; a test's lines must fit in it.
class StderrCapture {
 public:
  StderrCapture() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // What was written since the last call.
  std::string take() {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

class ServiceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<PemPair> made_ca = make_certificate_authority("test CA", -Hour, Hour);
    ASSERT_TRUE(made_ca);
    ca = *made_ca;
    std::optional<PemPair> server_pem = make_server_certificate(ca, "127.0.0.1", -Hour, Hour);
    ASSERT_TRUE(server_pem);
    // Keys in clear, as older services wrote them: the start converts them.
    write_test_file(dir.file("accounts"), KeyWithSolves + " 5\n" + KeyExhausted + " 0\n");
    config.port = 0;
    config.ready_token = test_token();
    config.pem = *server_pem;
    config.accounts_path = dir.file("accounts");
    config.clock = manual_clock();
    start();
  }

  void start() {
    std::string error;
    server = start_server(config, &error);
    ASSERT_TRUE(server) << error;
  }

  void restart() {
    stop_server(server);
    start();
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

  // Fields 1 to 7 with a key that has solves; the solves remaining.
  std::string authenticate(RawClient& client) {
    EXPECT_TRUE(greet(client));
    EXPECT_TRUE(raw_write(client, KeyWithSolves));
    EXPECT_EQ(raw_read_once(client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
    std::string remaining = raw_read_once(client, RemainingWidth);
    std::string text = remaining.substr(0, remaining.find(' '));
    // The client shows this field as it arrives: no zero byte in it.
    EXPECT_EQ(remaining, spaced(text, RemainingWidth));
    return text;
  }

  // Fields 8 and 9 as the client sends them.
  void send_upload(RawClient& client, const std::string& packed, const std::string& digest) {
    EXPECT_TRUE(raw_write(client, digest));
    for (std::size_t at = 0; at < packed.size(); at += 16384) {
      EXPECT_TRUE(raw_write(client, packed.substr(at, 16384)));
    }
  }

  // Fields 10 to 12: the job header text and the solution after two passes.
  // Fails the test when the result digest does not match.
  std::pair<std::string, std::string> read_result(RawClient& client) {
    std::string header = raw_read_once(client, JobHeaderWidth);
    std::string result_digest = raw_read_once(client, DigestWidth);
    bool clean = false;
    std::string result = raw_read_to_close(client, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(header.size(), JobHeaderWidth);
    EXPECT_EQ(result_digest, test_md5_hex(result));
    return {header.substr(0, header.find('\0')), test_inflate(test_inflate(result))};
  }

  std::pair<std::string, std::string> submit(RawClient& client, const std::string& packed,
                                             const std::string& digest) {
    send_upload(client, packed, digest);
    return read_result(client);
  }

  // A whole job with the built-in backend; its job header.
  std::string run_one_job() {
    std::unique_ptr<RawClient> client = connect();
    if (!client) return "";
    authenticate(*client);
    std::string packed = pack(Model);
    return submit(*client, packed, test_md5_hex(packed)).first;
  }

  TempDir dir;
  PemPair ca;
  ServerConfig config;
  ServerHandle server;
};

TEST_F(ServiceServer, WholeExchangeReturnsTheBuiltInSolution) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(authenticate(*client), "4");
  std::string packed = pack(Model);
  auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
  EXPECT_EQ(header, "1 nosolver");
  EXPECT_EQ(solution,
            "solve-service: no solver is configured; the model has 2 variables, "
            "2 constraints, 1 objectives\n\nOptions\n3\n1\n1\n0\n2\n0\n2\n0\nobjno 0 500\n");
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 4) + hashed_line(KeyExhausted, 0));
}

TEST_F(ServiceServer, StartHashesKeysInClearAndRemovesStaleCopies) {
  EXPECT_EQ(read_text_file(dir.file("accounts")),
            hashed_line(KeyWithSolves, 5) + hashed_line(KeyExhausted, 0));
  stop_server(server);
  // What a rewrite killed before its rename leaves: a full copy, every key in it.
  dir.write(".accounts.k1Ll3d", KeyWithSolves + " 5\n");
  dir.write(".accounts.keep", "not a temporary copy\n");
  start();
  EXPECT_FALSE(std::filesystem::exists(dir.file(".accounts.k1Ll3d")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".accounts.keep")));
  EXPECT_EQ(run_one_job(), "1 nosolver");
}

TEST_F(ServiceServer, DoesNotStartWhenItCannotHashTheKeysInClear) {
  stop_server(server);
  std::string clear = KeyWithSolves + " 5\n" + KeyExhausted + " 0\n";
  write_test_file(dir.file("accounts"), clear);
  std::string error;
  {
    FileSizeLimit full_disk(clear.size() / 2);
    server = start_server(config, &error);
  }
  EXPECT_FALSE(server);
  EXPECT_NE(error.find("cannot write " + dir.file("accounts")), std::string::npos) << error;
  EXPECT_EQ(read_text_file(dir.file("accounts")), clear);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ServiceServer, BadUploadsAreAnsweredWithAFailureSolution) {
  stop_server(server);
  config.max_model_bytes = 1024 * 1024;
  start();
  std::string packed = pack(Model);
  std::string not_a_model = pack("hello\n");
  // 64 MiB of spaces after a good header: a decompression bomb of a few hundred bytes.
  std::string bomb = pack(Header + std::string(64u * 1024 * 1024, ' '));
  struct Case {
    const char* name;
    std::string packed;
    std::string digest;
    std::string want_header;
    std::string want_in_solution;
  } cases[] = {
      {"digest mismatch", packed, std::string(32, '0'), "1 baddigest", "objno 0 520\n"},
      {"not a model", not_a_model, test_md5_hex(not_a_model), "2 badmodel", "objno 0 530\n"},
      {"compressed once", test_compress(Model), test_md5_hex(test_compress(Model)),
       "3 badupload", "objno 0 521\n"},
      {"model past the limit", bomb, test_md5_hex(bomb), "4 badupload", "objno 0 522\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    authenticate(*client);
    auto [header, solution] = submit(*client, c.packed, c.digest);
    EXPECT_EQ(header, c.want_header) << c.name;
    EXPECT_EQ(solution.rfind("solve-service: the job was refused: ", 0), 0u) << solution;
    EXPECT_NE(solution.find(c.want_in_solution), std::string::npos) << solution;
  }
  EXPECT_EQ(run_one_job(), "5 nosolver") << "the service goes on after them";
}

TEST_F(ServiceServer, AnUploadAnsweredEarlyIsStillReadSoItsAnswerArrives) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  authenticate(*client);
  ASSERT_TRUE(raw_write(*client, std::string(32, '0')));
  // Not zlib from its first byte, and the client goes on sending 1 MB of it.
  std::string junk(16384, 'j');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(raw_write(*client, junk)) << i;
  auto [header, solution] = read_result(*client);
  EXPECT_EQ(header, "1 badupload");
  EXPECT_NE(solution.find("not zlib data"), std::string::npos) << solution;
}

// After an early answer the service reads what the peer still sends for
// 5 s (the linger) on its clock, then ends the connection.
TEST_F(ServiceServer, AnUploadAnsweredEarlyIsReadForFiveSecondsAfterTheAnswer) {
  StderrCapture err;
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  authenticate(*client);
  ASSERT_TRUE(raw_write(*client, std::string(32, '0')));
  ASSERT_TRUE(raw_write(*client, std::string(16384, 'j')));
  EXPECT_EQ(read_result(*client).first, "1 badupload");
  let_the_service_catch_up();
  std::string log;
  const std::string ended = ": job 1 answered\n";
  advance_manual_clock(4);
  let_the_service_catch_up();
  log += err.take();
  EXPECT_EQ(log.find(ended), std::string::npos) << "ended within the linger:\n" << log;
  advance_manual_clock(2);
  EXPECT_TRUE(soon([&] { return (log += err.take()).find(ended) != std::string::npos; }))
      << "still open after the linger:\n" << log;
}

TEST_F(ServiceServer, TakesAnUploadOfExactlyTheClientsCeiling) {
  std::string packed = test_pack_to_size(Header, MaxPackedBytes);
  ASSERT_EQ(packed.size(), MaxPackedBytes);
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  authenticate(*client);
  EXPECT_EQ(submit(*client, packed, test_md5_hex(packed)).first, "1 nosolver");

  std::string over = test_pack_to_size(Header, MaxPackedBytes + 1);
  ASSERT_EQ(over.size(), MaxPackedBytes + 1);
  client = connect();
  ASSERT_TRUE(client);
  authenticate(*client);
  auto [header, solution] = submit(*client, over, test_md5_hex(over));
  EXPECT_EQ(header, "2 badupload");
  EXPECT_NE(solution.find("the upload exceeds 5000000 bytes"), std::string::npos) << solution;
}

TEST_F(ServiceServer, TheSolverGetsTheWholeModelInItsScratchDirectory) {
  stop_server(server);
  write_test_file(dir.file("solver.sh"),
                  "#!/bin/sh\n{ echo \"solved by script: $*\"; md5sum < \"$1.nl\"; } > \"$1.sol\"\n",
                  true);
  config.solver = SolverCommand{{dir.file("solver.sh")}, 30};
  start();

  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  authenticate(*client);
  std::string packed = pack(Model);
  auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
  EXPECT_EQ(header, "1 solved");
  EXPECT_EQ(solution, "solved by script: stub -AMPL\n" + test_md5_hex(Model) + "  -\n");
}

TEST_F(ServiceServer, ASolverThatCannotStartGivesTheSolveBack) {
  stop_server(server);
  config.solver = SolverCommand{{dir.file("removed-solver")}, 30};
  start();
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(authenticate(*client), "4");
  std::string packed = pack(Model);
  auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
  EXPECT_EQ(header, "1 failed");
  EXPECT_NE(solution.find("could not be started"), std::string::npos) << solution;
  EXPECT_NE(solution.find("objno 0 513"), std::string::npos) << solution;
  // Given back before the answer went out.
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 5) + hashed_line(KeyExhausted, 0));
}

// A runner whose first job throws, as a runner's own code might (a
// std::filesystem call, a std::string::at, ...); later jobs get the
// built-in answer.
class ThrowingRunner : public JobRunner {
 public:
  explicit ThrowingRunner(std::function<void()> thrown) : thrown_(std::move(thrown)) {}
  std::string folder_base() const override { return ""; }
  SolveOutcome run(const JobContext& job) override {
    if (!thrown_once_.exchange(true)) thrown_();
    return solve_builtin(job.model);
  }
  std::string description() const override { return "a runner that throws"; }

 private:
  std::function<void()> thrown_;
  std::atomic<bool> thrown_once_{false};
};

TEST_F(ServiceServer, AJobThatThrowsIsAnsweredAsFailedAndTheServiceGoesOn) {
  const struct {
    const char* name;
    std::function<void()> thrown;
    std::string want_in_message;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("the runner broke"); },
       "solve-service: the job failed: the runner broke; no solution"},
      {"out_of_range", [] { (void)std::string("ab").at(7); }, "solve-service: the job failed: "},
      {"filesystem_error",
       [] { (void)std::filesystem::file_size("/nonexistent/solve-service-test"); },
       "solve-service: the job failed: "},
  };
  for (const auto& c : cases) {
    stop_server(server);
    write_test_file(dir.file("accounts"), hashed_line(KeyWithSolves, 5));
    config.runner = std::make_shared<ThrowingRunner>(c.thrown);
    start();
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client) << c.name;
    authenticate(*client);
    std::string packed = pack(Model);
    auto [header, solution] = submit(*client, packed, test_md5_hex(packed));
    EXPECT_EQ(header, "1 failed") << c.name;
    EXPECT_EQ(solution.rfind(c.want_in_message, 0), 0u) << c.name << ": " << solution;
    EXPECT_NE(solution.find("\nobjno 0 540\n"), std::string::npos) << c.name << ": " << solution;
    // The service goes on: the next job is answered as usual.
    EXPECT_EQ(run_one_job(), "2 nosolver") << c.name;
  }
  config.runner.reset();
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

TEST_F(ServiceServer, OtherVersionsAreRejectedWithCodeOne) {
  for (std::string version : {"0.1.1", "0.2.0", "", "0.1.0x"}) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(raw_write(*client, test_token()));
    EXPECT_EQ(raw_read_once(*client, ReadyTokenWidth), test_token());
    ASSERT_TRUE(raw_write(*client, padded(version, VersionWidth)));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("1", ReplyCodeWidth)) << version;
    bool clean = false;
    EXPECT_EQ(raw_read_to_close(*client, &clean), "") << version;
  }
}

TEST_F(ServiceServer, RejectedKeysGetTheirOwnCodesAndAreNotCharged) {
  struct Case {
    const char* name;
    std::string key;
    std::string accounts;  // the accounts file while the key arrives
    std::string want;
  } cases[] = {
      {"unknown key", KeyUnknown, "", "2"},
      {"no solves left", KeyExhausted, "", "3"},
      {"another letter case", KeyWithSolves.substr(0, 63) + "A", "", "2"},
      {"accounts file unreadable", KeyWithSolves, "garbage\n", "4"},
      // Refused as an unknown key is: only the service's log tells them apart.
      {"account disabled", KeyWithSolves,
       "sha256:" + test_sha256_hex(KeyWithSolves) + " disabled 5\n", "2"},
  };
  std::string accounts = read_text_file(dir.file("accounts"));
  for (const Case& c : cases) {
    write_test_file(dir.file("accounts"), c.accounts.empty() ? accounts : c.accounts);
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(greet(*client));
    ASSERT_TRUE(raw_write(*client, c.key));
    std::string reply = raw_read_once(*client, ReplyCodeWidth);
    EXPECT_EQ(reply, padded(c.want, ReplyCodeWidth)) << c.name;
    // A key wrongly accepted would wait for its upload, under the manual clock for ever.
    if (reply != padded(c.want, ReplyCodeWidth)) continue;
    bool clean = false;
    EXPECT_EQ(raw_read_to_close(*client, &clean), "") << c.name;
    EXPECT_EQ(read_text_file(dir.file("accounts")), c.accounts.empty() ? accounts : c.accounts)
        << c.name;
  }
}

// Wrong keys are not locked out, so their lines are held to one a minute
// per address, and a line says how many more came; on the manual clock.
TEST_F(ServiceServer, RefusedKeysLogOneLineAMinutePerAddressAndThenHowManyMore) {
  StderrCapture err;
  std::string log;
  auto refuse = [&](const std::string& ip, const std::string& key, const std::string& code) {
    std::string error;
    std::unique_ptr<RawClient> client =
        connect_raw_client(server_port(*server), ca.certificate, &error, "127.0.0.1", ip);
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(greet(*client));
    ASSERT_TRUE(raw_write(*client, key));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded(code, ReplyCodeWidth)) << ip;
    bool clean = false;
    EXPECT_EQ(raw_read_to_close(*client, &clean), "") << ip;
  };
  // How many lines of the log so far hold text.
  auto count = [&](const std::string& text) {
    log += err.take();
    std::size_t seen = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++seen;
    }
    return seen;
  };
  const std::string first = "from 127.0.0.1:", second = "from 127.0.0.2:";
  const std::string rejected = "API key rejected (code ";
  for (int i = 0; i < 5; ++i) {
    refuse("127.0.0.1", i % 2 == 0 ? KeyUnknown : KeyExhausted, i % 2 == 0 ? "2" : "3");
  }
  refuse("127.0.0.2", KeyUnknown, "2");
  let_the_service_catch_up();
  EXPECT_EQ(count(first), 1u) << log;
  EXPECT_EQ(count(second), 1u) << log;
  EXPECT_EQ(count(rejected), 2u) << log;
  EXPECT_EQ(count("more refused keys"), 0u) << log;

  // The minute ends: the four held back are counted, with no refusal to bring it.
  advance_manual_clock(60);
  for (int i = 0; i < 500 && count("more refused keys") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(count("4 more refused keys from 127.0.0.1 in the last minute\n"), 1u) << log;
  EXPECT_EQ(count("more refused keys from 127.0.0.2"), 0u) << log;

  // A new minute: its first refusal is logged again, those after it counted.
  for (int i = 0; i < 3; ++i) refuse("127.0.0.1", KeyUnknown, "2");
  let_the_service_catch_up();
  EXPECT_EQ(count(first), 2u) << log;
  EXPECT_EQ(count("2 more refused keys from 127.0.0.1"), 0u) << log;
  // A stop before the minute's end still says how many were held back.
  stop_server(server);
  EXPECT_EQ(count("2 more refused keys from 127.0.0.1 in the last minute\n"), 1u) << log;
  EXPECT_EQ(count("more refused keys"), 2u) << log;
}

TEST_F(ServiceServer, StopCutsAnOpenConnectionShortAndClosesThePort) {
  std::unique_ptr<RawClient> idle = connect();
  ASSERT_TRUE(idle);
  std::unique_ptr<RawClient> second = connect();
  ASSERT_TRUE(second);
  // The second client is served while the first has sent nothing.
  ASSERT_TRUE(greet(*second));
  std::uint16_t port = server_port(*server);
  // The idle connection's deadline never comes on the manual clock: only
  // the stop can end it, and stop_server returns once it has.
  stop_server(server);
  bool clean = false;
  EXPECT_EQ(raw_read_to_close(*idle, &clean), "");
  EXPECT_TRUE(clean) << "closed by the service, with a close notification";
  EXPECT_LT(connect_tcp(port).fd, 0) << "nothing listens any more";
}

// The port a status answer names on its "listening on" line; 0 for none.
int status_port(const std::string& path) {
  std::string reply, error;
  if (ask_control_socket(path, "status", 5000, &reply, &error) != ControlAnswer::Answered) return 0;
  std::smatch port;
  if (!std::regex_search(reply, port, std::regex("\nlistening on 127\\.0\\.0\\.1:([0-9]+)\n"))) {
    return 0;
  }
  return std::stoi(port[1]);
}

// A second service on the control socket of one that still answers there
// leaves it alone: the first answers its status before, while and after
// the second runs, and the second's stop removes nothing.
TEST_F(ServiceServer, ASecondServiceDoesNotTakeTheControlSocketOfOneThatAnswers) {
  stop_server(server);
  const std::string socket_path = dir.file("status.sock");
  config.status_socket_path = socket_path;
  start();
  const int first_port = server_port(*server);
  ASSERT_EQ(status_port(socket_path), first_port);
  StderrCapture err;
  std::string error;
  ServerHandle second = start_server(config, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(err.take().find("no status socket: another service answers on " + socket_path + "\n"),
            std::string::npos);
  EXPECT_EQ(status_port(socket_path), first_port) << "the second took the socket over";
  stop_server(second);
  EXPECT_EQ(status_port(socket_path), first_port) << "the second's stop took the socket away";
  // A socket left by a service that no longer answers is replaced.
  stop_server(server);
  {
    std::optional<SocketFd> left = listen_on_control_socket(socket_path, &error);
    ASSERT_TRUE(left) << error;
  }  // closed unanswered, the file left behind as a kill leaves it
  ASSERT_TRUE(std::filesystem::exists(socket_path));
  start();
  EXPECT_EQ(status_port(socket_path), server_port(*server));
}

// Each stage of the exchange before the upload: what the client has sent
// when it goes silent, and whether the service answered the key.
TEST_F(ServiceServer, EachStageBeforeTheUploadHasItsOwnDeadline) {
  enum class Stage { Tcp, Handshake, Token, Version, Key };
  struct Case {
    const char* name;
    Stage silent_after;
  } cases[] = {
      {"TCP only, no handshake", Stage::Tcp},
      {"handshake, no token", Stage::Handshake},
      {"token, no version", Stage::Token},
      {"version, no key", Stage::Version},
      {"key, no digest", Stage::Key},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RawClient> client;
    SocketFd tcp;
    int fd = -1;
    if (c.silent_after == Stage::Tcp) {
      tcp = connect_tcp(server_port(*server));
      fd = tcp.fd;
    } else {
      client = connect();
      ASSERT_TRUE(client) << c.name;
      fd = client->socket.fd;
      if (c.silent_after >= Stage::Token) {
        ASSERT_TRUE(raw_write(*client, test_token()));
        EXPECT_EQ(raw_read_once(*client, ReadyTokenWidth), test_token()) << c.name;
      }
      if (c.silent_after >= Stage::Version) {
        ASSERT_TRUE(raw_write(*client, padded("0.1.0", VersionWidth)));
        EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
      }
      if (c.silent_after >= Stage::Key) {
        ASSERT_TRUE(raw_write(*client, KeyWithSolves));
        EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
      }
    }
    ASSERT_GE(fd, 0) << c.name;
    let_the_service_catch_up();
    advance_manual_clock(9);
    EXPECT_FALSE(closed_by_server(fd, 100)) << c.name << ": closed before its deadline";
    advance_manual_clock(2);
    EXPECT_TRUE(closed_by_server(fd, 5000)) << c.name << ": still open after its deadline";
  }
}

TEST_F(ServiceServer, TheStagesUpToTheKeyMustAllEndWithin20SecondsOfTheAccept) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  let_the_service_catch_up();
  advance_manual_clock(9);
  ASSERT_TRUE(raw_write(*client, test_token()));
  EXPECT_EQ(raw_read_once(*client, ReadyTokenWidth), test_token());
  let_the_service_catch_up();
  advance_manual_clock(9);
  ASSERT_TRUE(raw_write(*client, padded("0.1.0", VersionWidth)));
  EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  let_the_service_catch_up();
  // 19 s after the accept, 1 s into the key's stage: still open.
  advance_manual_clock(1);
  EXPECT_FALSE(closed_by_server(client->socket.fd, 100));
  advance_manual_clock(2);
  EXPECT_TRUE(closed_by_server(client->socket.fd, 5000)) << "each stage in time, all too slow";
}

TEST_F(ServiceServer, ADrippingPeerIsCutOffAtTheDeadlineNotAtItsLastByte) {
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  // One byte every 3 s: each one would restart a time-out that counts silence.
  std::string token = test_token();
  let_the_service_catch_up();
  for (int second = 0; second < 9; second += 3) {
    ASSERT_TRUE(raw_write(*client, token.substr(static_cast<std::size_t>(second / 3), 1)));
    advance_manual_clock(3);
    EXPECT_FALSE(closed_by_server(client->socket.fd, 50)) << second;
  }
  ASSERT_TRUE(raw_write(*client, token.substr(3, 1)));
  advance_manual_clock(2);
  EXPECT_TRUE(closed_by_server(client->socket.fd, 5000));
}

TEST_F(ServiceServer, TheUploadMustKeepUpAMinimumRate) {
  std::string packed = pack(incompressible_model(100'000));
  ASSERT_GT(packed.size(), 60'000u);
  // Allowed: 10 s, plus 1 s per 8192 bytes received.
  std::unique_ptr<RawClient> steady = connect();
  ASSERT_TRUE(steady);
  authenticate(*steady);
  ASSERT_TRUE(raw_write(*steady, test_md5_hex(packed)));
  ASSERT_TRUE(raw_write(*steady, packed.substr(0, 16384)));
  let_the_service_catch_up();
  advance_manual_clock(11);  // of the 12 s that 16384 bytes allow
  ASSERT_TRUE(raw_write(*steady, packed.substr(16384, 16384)));
  let_the_service_catch_up();
  advance_manual_clock(2);  // 13 s of 14
  for (std::size_t at = 32768; at < packed.size(); at += 16384) {
    ASSERT_TRUE(raw_write(*steady, packed.substr(at, 16384)));
  }
  EXPECT_EQ(read_result(*steady).first, "1 nosolver");

  std::unique_ptr<RawClient> slow = connect();
  ASSERT_TRUE(slow);
  authenticate(*slow);
  ASSERT_TRUE(raw_write(*slow, test_md5_hex(packed)));
  ASSERT_TRUE(raw_write(*slow, packed.substr(0, 8192)));
  let_the_service_catch_up();
  advance_manual_clock(10);
  EXPECT_FALSE(closed_by_server(slow->socket.fd, 100)) << "within 10 s + 1 s";
  advance_manual_clock(2);
  EXPECT_TRUE(closed_by_server(slow->socket.fd, 5000)) << "8192 bytes in 12 s is too slow";
}

TEST_F(ServiceServer, TheUploadRateIsCountedFromTheUploadsStart) {
  std::string packed = pack(incompressible_model(100'000));
  // A peer that sends 8192 bytes every 9 s, each piece in time for a
  // deadline counted from the piece before, but not for one counted from
  // the start: 16384 bytes allow 10 s + 2 s.
  std::unique_ptr<RawClient> dripping = connect();
  ASSERT_TRUE(dripping);
  authenticate(*dripping);
  ASSERT_TRUE(raw_write(*dripping, test_md5_hex(packed)));
  ASSERT_TRUE(raw_write(*dripping, packed.substr(0, 8192)));
  let_the_service_catch_up();
  advance_manual_clock(9);
  ASSERT_TRUE(raw_write(*dripping, packed.substr(8192, 8192)));
  let_the_service_catch_up();
  EXPECT_FALSE(closed_by_server(dripping->socket.fd, 100)) << "9 s of 12";
  advance_manual_clock(9);
  EXPECT_TRUE(closed_by_server(dripping->socket.fd, 5000)) << "16384 bytes in 18 s is too slow";
}

TEST_F(ServiceServer, ConnectionsPastTheLimitWaitInTheListenQueue) {
  stop_server(server);
  config.max_connections = 2;
  config.startups = StartupLimits{1, 100, 1, 32};
  start();
  // Both past their key, so that no startup limit closes what comes next.
  std::unique_ptr<RawClient> one = connect();
  ASSERT_TRUE(one);
  authenticate(*one);
  std::unique_ptr<RawClient> two = connect();
  ASSERT_TRUE(two);
  authenticate(*two);
  const int idle_one_fd = one->socket.fd;
  let_the_service_catch_up();
  std::atomic<bool> connected{false};
  std::unique_ptr<RawClient> third;
  std::thread connecting([&] {
    third = connect();
    connected = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(connected) << "served although both connections are taken";
  advance_manual_clock(11);
  connecting.join();
  ASSERT_TRUE(third) << "closed instead of waiting for its turn";
  EXPECT_TRUE(greet(*third));
  EXPECT_TRUE(closed_by_server(idle_one_fd, 5000));
}

TEST_F(ServiceServer, KeysWaitForAJobSlotBeforeTheyAreCharged) {
  stop_server(server);
  config.max_jobs = 1;
  start();
  std::unique_ptr<RawClient> first = connect();
  ASSERT_TRUE(first);
  EXPECT_EQ(authenticate(*first), "4");
  std::unique_ptr<RawClient> second = connect();
  ASSERT_TRUE(second);
  ASSERT_TRUE(greet(*second));
  ASSERT_TRUE(raw_write(*second, KeyWithSolves));
  pollfd reply{second->socket.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&reply, 1, 300), 0) << "answered while the only slot is taken";
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 4) + hashed_line(KeyExhausted, 0));

  std::string packed = pack(Model);
  EXPECT_EQ(submit(*first, packed, test_md5_hex(packed)).first, "1 nosolver");
  EXPECT_EQ(raw_read_once(*second, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  EXPECT_EQ(raw_read_once(*second, RemainingWidth), spaced("3", RemainingWidth));
}

// Wrong keys while the only job slot is taken and another process holds
// the accounts lock: each is answered at once, from the accounts as read,
// and the file is not rewritten.
TEST_F(ServiceServer, WrongKeysAreRefusedWithoutASlotOrTheAccountsLock) {
  stop_server(server);
  const std::string key_disabled(64, 'd');
  const std::string accounts = hashed_line(KeyWithSolves, 5) + hashed_line(KeyExhausted, 0) +
                               "sha256:" + test_sha256_hex(key_disabled) + " disabled 3\n";
  write_test_file(dir.file("accounts"), accounts);
  config.max_jobs = 1;
  start();
  std::unique_ptr<RawClient> first = connect();
  ASSERT_TRUE(first);
  EXPECT_EQ(authenticate(*first), "4");
  const std::string charged = read_text_file(dir.file("accounts"));
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("accounts").c_str(), &before), 0);
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  for (const std::string& key : {KeyUnknown, KeyWithSolves.substr(0, 63) + "A", key_disabled}) {
    std::unique_ptr<RawClient> wrong = connect();
    ASSERT_TRUE(wrong);
    ASSERT_TRUE(greet(*wrong));
    ASSERT_TRUE(raw_write(*wrong, key));
    pollfd reply{wrong->socket.fd, POLLIN, 0};
    bool answered = ::poll(&reply, 1, 10000) == 1;
    EXPECT_TRUE(answered) << key.substr(60) << ": not answered at once";
    if (!answered) continue;
    EXPECT_EQ(raw_read_once(*wrong, ReplyCodeWidth), padded("2", ReplyCodeWidth))
        << key.substr(60);
  }
  ::close(folder);
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("accounts").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a wrong key rewrote the file";
  EXPECT_EQ(read_text_file(dir.file("accounts")), charged);
  std::string packed = pack(Model);
  EXPECT_EQ(submit(*first, packed, test_md5_hex(packed)).first, "1 nosolver");
}

// The fields of each line of text, split at tabs.
std::vector<std::vector<std::string>> tab_fields(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : split_lines(text)) {
    std::vector<std::string> fields{""};
    for (char c : line) {
      if (c == '\t') {
        fields.emplace_back();
      } else {
        fields.back().push_back(c);
      }
    }
    lines.push_back(fields);
  }
  return lines;
}

TEST_F(ServiceServer, TheUsageLogRecordsEachAnsweredSolveAndAccountChangeButNoKey) {
  stop_server(server);
  config.usage_log_path = dir.file("usage.log");
  start();
  // The account commands take the folder for a service folder by these files.
  write_test_file(dir.file("server.pem"), ca.certificate);
  const std::string hash = test_sha256_hex(KeyWithSolves);
  const std::string name = "sha256:" + hash.substr(0, 12);
  const std::string since = utc_time_text(std::time(nullptr));
  StderrCapture err;

  // Connection 1: a key refused, no solve.
  {
    std::unique_ptr<RawClient> refused = connect();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(greet(*refused));
    ASSERT_TRUE(raw_write(*refused, KeyUnknown));
    EXPECT_EQ(raw_read_once(*refused, ReplyCodeWidth), padded("2", ReplyCodeWidth));
  }
  // Connection 2: a solve charged, 3 s on the clock from its key's acceptance to its answer.
  std::string packed = pack(Model);
  {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(authenticate(*client), "4");
    let_the_service_catch_up();
    advance_manual_clock(3);
    EXPECT_EQ(submit(*client, packed, test_md5_hex(packed)).first, "1 nosolver");
  }
  std::string log = err.take();
  EXPECT_NE(log.find("job 1: nosolver, "), std::string::npos) << log;
  std::regex job_line("; result [0-9]+ bytes sent; account " + name +
                      ", [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z, queued 0\\.0 s, "
                      "3\\.0 s from key to answer\n");
  EXPECT_TRUE(std::regex_search(log, job_line)) << log;

  ProcessResult added = run_process(SOLVE_SERVICE_PATH,
                                    {SOLVE_SERVICE_PATH, "account", "add", dir.path(), "--name",
                                     "alice", "--solves", "7"});
  ASSERT_EQ(added.status, 0) << added.err;
  std::string alice_key = added.out.substr(0, 64);

  // A solver that cannot be started: alice's solve is given back.
  stop_server(server);
  config.solver = SolverCommand{{dir.file("removed-solver")}, 30};
  start();
  {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(greet(*client));
    ASSERT_TRUE(raw_write(*client, alice_key));
    EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
    EXPECT_EQ(raw_read_once(*client, RemainingWidth), spaced("6", RemainingWidth));
    EXPECT_EQ(submit(*client, packed, test_md5_hex(packed)).first, "1 failed");
  }
  ProcessResult more = run_process(SOLVE_SERVICE_PATH, {SOLVE_SERVICE_PATH, "account",
                                                        "add-solves", dir.path(), name, "2"});
  ASSERT_EQ(more.status, 0) << more.err;
  // An account removed while its job runs cannot get the solve back: it stays charged.
  {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(authenticate(*client), "5");
    std::string kept;
    for (const std::string& line : split_lines(read_text_file(dir.file("accounts")))) {
      if (line.find(hash) == std::string::npos) kept += line + "\n";
    }
    write_test_file(dir.file("accounts"), kept);
    EXPECT_EQ(submit(*client, packed, test_md5_hex(packed)).first, "2 failed");
  }
  const std::string until = utc_time_text(std::time(nullptr));

  std::string usage = read_text_file(dir.file("usage.log"));
  std::vector<std::vector<std::string>> lines = tab_fields(usage);
  ASSERT_EQ(lines.size(), 5u) << usage;
  const std::vector<std::string> want[] = {
      {"solve", "2", "1", name, std::to_string(packed.size()), "0.0", "3.0", "500", "nosolver",
       "charged"},
      {"account", "add", "alice", "-", "7"},
      {"solve", "1", "1", "alice", std::to_string(packed.size()), "0.0", "0.0", "513", "failed",
       "given back"},
      {"account", "add-solves", name, "4", "6"},
      {"solve", "2", "2", name, std::to_string(packed.size()), "0.0", "0.0", "513", "failed",
       "charged"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_FALSE(lines[i].empty());
    const std::string& time = lines[i][0];
    EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                  "[0-9]{2}Z")))
        << time;
    EXPECT_TRUE(time >= since && time <= until) << time;
    EXPECT_EQ(std::vector<std::string>(lines[i].begin() + 1, lines[i].end()), want[i]) << usage;
  }
  for (const std::string& secret : {KeyWithSolves, alice_key, hash.substr(0, 13),
                                    test_sha256_hex(alice_key).substr(0, 12)}) {
    EXPECT_EQ(usage.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ServiceServer, AUsageLogThatCannotBeWrittenIsOneLogLineAndTheJobsGoOn) {
  stop_server(server);
  const std::string full = std::string(5000, '#') + "\n";
  config.usage_log_path = dir.write("usage.log", full);
  start();
  StderrCapture err;
  {
    FileSizeLimit full_disk(4096);
    EXPECT_EQ(run_one_job(), "1 nosolver");
    EXPECT_EQ(run_one_job(), "2 nosolver");
  }
  EXPECT_EQ(read_text_file(dir.file("usage.log")), full);
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 3) + hashed_line(KeyExhausted, 0));
  std::size_t failures = 0;
  std::string log = err.take();
  for (const std::string& line : split_lines(log)) {
    failures += line == "ERROR: usage.log could not be written: " + dir.file("usage.log") +
                            ": File too large";
  }
  EXPECT_EQ(failures, 2u) << log;
}

// The stub.nl files under base, by folder: what the job folders hold now.
std::map<std::string, std::uintmax_t> models_on_disk(const std::string& base) {
  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    std::filesystem::path model = entry.path() / "stub.nl";
    if (entry.path().filename().string().rfind("solve-service-job-", 0) == 0) {
      std::error_code ec;
      sizes[entry.path().string()] = std::filesystem::file_size(model, ec);
    }
  }
  return sizes;
}

// A runner that holds each job in its run until released, its folders
// under a test's folder; the built-in answer then.
class HeldRunner : public JobRunner {
 public:
  explicit HeldRunner(std::string base) : base_(std::move(base)) {}
  std::string folder_base() const override { return base_; }
  SolveOutcome run(const JobContext& job) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++running_;
    changed_.notify_all();
    // Bounded, so that a test that fails cannot hang.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
    --running_;
    return solve_builtin(job.model);
  }
  std::string description() const override { return "a runner that holds its jobs"; }
  // Waits (at most 10 s) until n jobs are in their run; false if they are not.
  bool wait_until_running(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return running_ == n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::string base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool released_ = false;
};

const std::string KeyOther(64, 'd');

class ServiceServerLimits : public ServiceServer {
 protected:
  // The service again with the held runner and KeyOther's account too.
  void restart_held() {
    stop_server(server);
    write_test_file(dir.file("accounts"), hashed_line(KeyWithSolves, 5) +
                                              hashed_line(KeyExhausted, 0) +
                                              hashed_line(KeyOther, 5));
    std::filesystem::create_directories(dir.file("jobs"));
    runner = std::make_shared<HeldRunner>(dir.file("jobs"));
    config.runner = runner;
    start();
  }

  // Fields 1 to 6 with key; the reply code, or "" when none came within wait_ms.
  std::string send_key(RawClient& client, const std::string& key, int wait_ms) {
    EXPECT_TRUE(greet(client));
    EXPECT_TRUE(raw_write(client, key));
    pollfd reply{client.socket.fd, POLLIN, 0};
    if (::poll(&reply, 1, wait_ms) != 1) return "";
    std::string code = raw_read_once(client, ReplyCodeWidth);
    return code.substr(0, code.find('\0'));
  }

  // A job of key, past its key and with its upload sent; "" when its key was
  // not accepted at once.
  std::unique_ptr<RawClient> held_job(const std::string& key, const std::string& packed) {
    std::unique_ptr<RawClient> client = connect();
    if (!client || send_key(*client, key, 5000) != "0") return nullptr;
    raw_read_once(*client, RemainingWidth);
    send_upload(*client, packed, test_md5_hex(packed));
    return client;
  }

  void TearDown() override {
    if (runner) runner->release();
  }

  std::shared_ptr<HeldRunner> runner;
};

TEST_F(ServiceServerLimits, OneAccountAtItsLimitHoldsUpNeitherAnotherAccountNorAWrongKey) {
  config.max_jobs = 3;
  config.account_jobs = 2;
  restart_held();
  std::string packed = pack(Model);
  std::unique_ptr<RawClient> first = held_job(KeyWithSolves, packed);
  std::unique_ptr<RawClient> second = held_job(KeyWithSolves, packed);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(runner->wait_until_running(2));
  // The account has its two: its third waits, another account is served at once.
  std::unique_ptr<RawClient> third = connect();
  ASSERT_TRUE(third);
  EXPECT_EQ(send_key(*third, KeyWithSolves, 300), "") << "past its account's limit, not waiting";
  std::unique_ptr<RawClient> other = held_job(KeyOther, packed);
  ASSERT_TRUE(other) << "another account waited behind the first";
  ASSERT_TRUE(runner->wait_until_running(3));
  // Every slot held: a wrong key and an account with no solves are still answered at once.
  const struct {
    const std::string& key;
    const char* want;
  } refused[] = {{KeyUnknown, "2"}, {KeyExhausted, "3"}};
  for (const auto& r : refused) {
    std::unique_ptr<RawClient> client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(send_key(*client, r.key, 5000), r.want) << r.want;
  }
  // The other account's next job waits for a slot, not for its account's share.
  std::unique_ptr<RawClient> fourth = connect();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(send_key(*fourth, KeyOther, 300), "");
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 3) + hashed_line(KeyExhausted, 0) +
                hashed_line(KeyOther, 4));
  runner->release();
  EXPECT_EQ(read_result(*first).first, "1 nosolver");
  EXPECT_EQ(read_result(*second).first, "2 nosolver");
  EXPECT_EQ(read_result(*other).first, "3 nosolver");
}

TEST_F(ServiceServerLimits, AKeyThatGetsNoSlotWithinTheSlotWaitIsAnsweredBusyUncharged) {
  config.max_jobs = 3;
  config.account_jobs = 2;
  config.slot_wait_seconds = 30;
  restart_held();
  std::string packed = pack(Model);
  std::vector<std::unique_ptr<RawClient>> held;
  for (const std::string* key : {&KeyWithSolves, &KeyWithSolves, &KeyOther}) {
    held.push_back(held_job(*key, packed));
    ASSERT_TRUE(held.back());
  }
  ASSERT_TRUE(runner->wait_until_running(3));
  const struct {
    const char* name;
    const std::string& key;
    std::string want_reason;
    std::string want_remaining;
  } cases[] = {
      {"past its account's limit", KeyWithSolves,
       "the account had its 2 jobs at once running or waiting, and none ended within 30 s", "3"},
      {"no slot free", KeyOther, "all 3 job slots were taken, and none came free within 30 s",
       "4"},
  };
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (const auto& c : cases) {
    waiting.push_back(connect());
    ASSERT_TRUE(waiting.back());
    EXPECT_EQ(send_key(*waiting.back(), c.key, 300), "") << c.name;
  }
  let_the_service_catch_up();
  advance_manual_clock(29);
  for (auto& client : waiting) {
    pollfd reply{client->socket.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&reply, 1, 300), 0) << "answered before the slot wait ran out";
  }
  advance_manual_clock(2);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    RawClient& client = *waiting[i];
    EXPECT_EQ(raw_read_once(client, ReplyCodeWidth), padded("0", ReplyCodeWidth)) << cases[i].name;
    EXPECT_EQ(raw_read_once(client, RemainingWidth),
              spaced(cases[i].want_remaining, RemainingWidth))
        << cases[i].name << ": the solves left, none charged";
    auto [header, solution] = submit(client, packed, test_md5_hex(packed));
    EXPECT_EQ(header, "0 busy") << cases[i].name;
    EXPECT_EQ(solution.rfind("solve-service: the service is busy: " + cases[i].want_reason +
                                 "; nothing was charged; try again later\n",
                             0),
              0u)
        << solution;
    EXPECT_NE(solution.find("\nobjno 0 543\n"), std::string::npos) << solution;
  }
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 3) + hashed_line(KeyExhausted, 0) +
                hashed_line(KeyOther, 4));
  runner->release();
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(read_result(*held[i]).first, std::to_string(i + 1) + " nosolver");
  }
}

// The status gives each job's age in whole seconds on the service's clock,
// from its key (waiting for a slot) or its charge (running); the job's log
// line, its wait for the slot in seconds.
TEST_F(ServiceServerLimits, TheStatusGivesEachJobsAgeInSecondsSinceItsState) {
  config.max_jobs = 1;
  restart_held();
  StderrCapture err;
  std::string packed = pack(Model);
  std::unique_ptr<RawClient> running = held_job(KeyWithSolves, packed);
  ASSERT_TRUE(running);
  ASSERT_TRUE(runner->wait_until_running(1));
  std::unique_ptr<RawClient> waiting = connect();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(send_key(*waiting, KeyOther, 300), "") << "a slot was free";
  const std::string runs = "sha256:" + test_sha256_hex(KeyWithSolves).substr(0, 12);
  const std::string waits = "sha256:" + test_sha256_hex(KeyOther).substr(0, 12);
  const struct {
    std::int64_t advance_ms;
    int seconds;  // both jobs' age after the advance
  } moments[] = {{0, 0}, {999, 0}, {1, 1}, {11'000, 12}, {900, 12}, {100, 13}};
  for (const auto& m : moments) {
    advance_manual_clock_ms(m.advance_ms);
    const std::string age = std::to_string(m.seconds);
    const std::string text = status_text(*server);
    EXPECT_NE(text.find("\njobs: 1 running, 1 waiting\n  job 1 running: " + runs + " for " + age +
                        " s\n  waiting for a job slot: " + waits + " for " + age + " s\n"),
              std::string::npos)
        << "after " << m.advance_ms << " ms more:\n" << text;
    const std::string json = status_json(*server);
    EXPECT_NE(json.find("\"jobs\": [{\"job\": 1, \"state\": \"running\", \"account\": \"" + runs +
                        "\", \"seconds\": " + age + ", \"where\": null}, {\"job\": null, "
                        "\"state\": \"waiting for a job slot\", \"account\": \"" + waits +
                        "\", \"seconds\": " + age + ", \"where\": null}]"),
              std::string::npos)
        << "after " << m.advance_ms << " ms more:\n" << json;
  }
  runner->release();
  EXPECT_EQ(read_result(*running).first, "1 nosolver");
  EXPECT_EQ(raw_read_once(*waiting, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  raw_read_once(*waiting, RemainingWidth);
  EXPECT_EQ(submit(*waiting, packed, test_md5_hex(packed)).first, "2 nosolver");
  const std::string log = err.take();
  EXPECT_TRUE(std::regex_search(log, std::regex("job 2: .*; account " + waits +
                                                ", [0-9TZ:-]+, queued 13\\.0 s, 0\\.0 s from key "
                                                "to answer\n")))
      << log;
}

TEST_F(ServiceServerLimits, TheJobDiskBoundRefusesTheModelThatWouldPassItAndGivesItsSolveBack) {
  config.max_model_bytes = 1'000'000;
  config.job_disk_bytes = 1'000'000;
  restart_held();
  // Two bombs of a few kilobytes, each 700,000 bytes decoded: one fits, not both.
  const std::string model = Header + std::string(700'000 - Header.size() - 1, ' ') + "\n";
  std::string bomb = pack(model);
  ASSERT_LT(bomb.size(), 10'000u);
  std::unique_ptr<RawClient> first = held_job(KeyWithSolves, bomb);
  ASSERT_TRUE(first);
  ASSERT_TRUE(runner->wait_until_running(1));
  std::unique_ptr<RawClient> second = held_job(KeyWithSolves, bomb);
  ASSERT_TRUE(second);
  auto [header, solution] = read_result(*second);
  EXPECT_EQ(header, "2 busy");
  EXPECT_EQ(solution.rfind("solve-service: the service is busy: the models of the jobs in "
                           "progress fill the 1000000 bytes the service keeps for them (--job-disk); "
                           "the solve is given back; try again later\n",
                           0),
            0u)
      << solution;
  EXPECT_NE(solution.find("\nobjno 0 544\n"), std::string::npos) << solution;
  // The first job's model is whole and alone on disk; the second's solve came back.
  std::map<std::string, std::uintmax_t> on_disk = models_on_disk(dir.file("jobs"));
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk.begin()->second, model.size());
  EXPECT_EQ(without_charge_times(read_text_file(dir.file("accounts"))),
            hashed_line(KeyWithSolves, 4) + hashed_line(KeyExhausted, 0) +
                hashed_line(KeyOther, 5));
  runner->release();
  EXPECT_EQ(read_result(*first).first, "1 nosolver");
  // Its share went with its folder: the same model fits again.
  std::unique_ptr<RawClient> third = held_job(KeyWithSolves, bomb);
  ASSERT_TRUE(third);
  EXPECT_EQ(read_result(*third).first, "3 nosolver");
  EXPECT_TRUE(models_on_disk(dir.file("jobs")).empty()) << "a job folder was left behind";
}

TEST_F(ServiceServer, ConnectionsPastThePerAddressCapAreClosedAtOnceAndCountedInTheLog) {
  stop_server(server);
  config.startups.per_address = 3;
  start();
  StderrCapture err;
  std::vector<SocketFd> open;
  for (int i = 0; i < 3; ++i) open.push_back(connect_tcp(server_port(*server)));
  SocketFd past = connect_tcp(server_port(*server));
  ASSERT_GE(past.fd, 0);
  EXPECT_TRUE(closed_by_server(past.fd, 5000)) << "the fourth from 127.0.0.1 was kept";
  for (const SocketFd& socket : open) {
    ASSERT_GE(socket.fd, 0);
    EXPECT_FALSE(closed_by_server(socket.fd, 100)) << "one of the first three was closed";
  }
  SocketFd elsewhere = connect_tcp(server_port(*server), "127.0.0.2");
  ASSERT_GE(elsewhere.fd, 0);
  EXPECT_FALSE(closed_by_server(elsewhere.fd, 300)) << "another address shares the cap";
  let_the_service_catch_up();
  std::string first_line = "dropped 1 connection at their accept, before TLS: 1 past 3 "
                           "connections from one address (--max-per-address), 0 past "
                           "--max-startups 100:30:300";
  EXPECT_NE(err.take().find(first_line), std::string::npos) << "the first drop is logged at once";
  // Two more within the minute: one line for both, once the minute is over.
  for (int i = 0; i < 2; ++i) {
    SocketFd again = connect_tcp(server_port(*server));
    EXPECT_TRUE(closed_by_server(again.fd, 5000));
  }
  // One of the three gone, the address has room again.
  open.pop_back();
  let_the_service_catch_up();
  SocketFd room = connect_tcp(server_port(*server));
  EXPECT_FALSE(closed_by_server(room.fd, 300));
  EXPECT_EQ(err.take().find("dropped"), std::string::npos) << "a second line within the minute";
  advance_manual_clock(61);
  let_the_service_catch_up();
  EXPECT_NE(err.take().find("dropped 2 connections since the last such line at their accept, "
                            "before TLS: 2 past 3"),
            std::string::npos);
}

TEST_F(ServiceServer, AConnectionLeavesTheStartupsAtItsKeySoIdleOnesCannotStarveIt) {
  stop_server(server);
  // Every connection past two not yet past their key is dropped.
  config.startups = StartupLimits{2, 100, 2, 32};
  config.max_connections = 4;
  start();
  std::unique_ptr<RawClient> client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(authenticate(*client), "4");
  let_the_service_catch_up();
  SocketFd idle_one = connect_tcp(server_port(*server));
  SocketFd idle_two = connect_tcp(server_port(*server));
  EXPECT_FALSE(closed_by_server(idle_one.fd, 300)) << "the client past its key still counts";
  EXPECT_FALSE(closed_by_server(idle_two.fd, 300));
  SocketFd third = connect_tcp(server_port(*server));
  EXPECT_TRUE(closed_by_server(third.fd, 5000)) << "a third startup was kept";
  // The idle ones take no thread the client needs.
  std::string packed = pack(Model);
  EXPECT_EQ(submit(*client, packed, test_md5_hex(packed)).first, "1 nosolver");
}

TEST_F(ServiceServer, AnHonestClientGetsThroughAFloodOfIdleConnectionsAtTenTimesTheStart) {
  stop_server(server);
  config.startups = StartupLimits{10, 30, 40, 8};
  config.max_connections = 50;
  start();
  // 100 idle connections from 25 loopback addresses, four each.
  std::vector<SocketFd> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back(connect_tcp(server_port(*server), "127.0.0." + std::to_string(2 + i / 4)));
    ASSERT_GE(flood.back().fd, 0) << i;
  }
  let_the_service_catch_up();
  std::size_t kept = 0;
  for (const SocketFd& socket : flood) kept += closed_by_server(socket.fd, 0) ? 0 : 1;
  EXPECT_GE(kept, 10u) << "the first ten are never dropped";
  EXPECT_LE(kept, 40u) << "more startups kept than FULL";
  // The client's own way: up to 7 attempts, 10 s apart. Each attempt is
  // handshaken or closed at once, never left in the listen queue.
  std::optional<std::string> header;
  for (int attempt = 0; attempt < 7 && !header; ++attempt) {
    std::future<std::unique_ptr<RawClient>> connecting = std::async(std::launch::async, [&] {
      std::string error;
      return connect_raw_client(server_port(*server), ca.certificate, &error);
    });
    bool at_once = connecting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(at_once) << "attempt " << attempt << " was left waiting";
    if (!at_once) advance_manual_clock(11);
    std::unique_ptr<RawClient> client = connecting.get();
    if (client) {
      authenticate(*client);
      std::string packed = pack(Model);
      header = submit(*client, packed, test_md5_hex(packed)).first;
    } else {
      advance_manual_clock(10);
      let_the_service_catch_up();
    }
  }
  EXPECT_EQ(header, std::optional<std::string>("1 nosolver"));
}

TEST(ServiceServerRealTime, AnIdleConnectionIsClosedAtTheHandshakeLimit) {
  std::optional<PemPair> ca = make_certificate_authority("test CA", -Hour, Hour);
  ASSERT_TRUE(ca);
  std::optional<PemPair> pem = make_server_certificate(*ca, "127.0.0.1", -Hour, Hour);
  ASSERT_TRUE(pem);
  TempDir dir;
  ServerConfig config;
  config.port = 0;
  config.ready_token = test_token();
  config.pem = *pem;
  config.accounts_path = dir.write("accounts", "");
  config.limits.handshake_seconds = 1;
  std::string error;
  ServerHandle server = start_server(config, &error);
  ASSERT_TRUE(server) << error;
  SocketFd idle = connect_tcp(server_port(*server));
  ASSERT_GE(idle.fd, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(closed_by_server(idle.fd, 500));
  EXPECT_TRUE(closed_by_server(idle.fd, 5000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.9);
}

}  // namespace

}  // namespace service
