// `solve-service status DIR`: the real executable asking a real service
// over its control socket, and the answer when no service runs.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "service/exchange/wire.h"
#include "service/jobs/confine.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

const std::string Program = SOLVE_SERVICE_PATH;
const std::string Token = SOLVE_TEST_READY_TOKEN;
const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 0 0\n 0 0\n 0 0 0\n";

std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

class StatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
    ProcessResult added =
        run_process(Program, {Program, "account", "add", service_dir, "--name", "alice"});
    ASSERT_EQ(added.status, 0) << added.err;
    key = added.out.substr(0, 64);
    // A solver that runs until the test lets it go (20 s at most).
    write_test_file(solver, "#!/bin/sh\ni=0\nwhile [ ! -e " + release +
                                " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done\n",
                    true);
  }

  // Starts serve; returns its port, 0 when it did not start.
  int serve() {
    service = std::make_unique<BackgroundProcess>(
        Program,
        std::vector<std::string>{Program, "serve", service_dir, "--port", "0", "--solver", solver},
        ProcessOptions{.stderr_path = dir.file("serve.err")});
    std::string listening = service->read_line(10000).value_or("");
    if (listening.rfind("listening on 127.0.0.1:", 0) != 0) return 0;
    return std::stoi(listening.substr(listening.rfind(':') + 1));
  }

  ProcessResult status(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {Program, "status", service_dir};
    args.insert(args.end(), more.begin(), more.end());
    return run_process(Program, args);
  }

  // One whole job with alice's key; the job header, once the solver ends.
  std::string run_job(int port) {
    std::string error;
    std::unique_ptr<RawClient> client = connect_raw_client(
        static_cast<std::uint16_t>(port), read_text_file(service_dir + "/ca.pem"), &error);
    if (!client) return error;
    raw_write(*client, Token);
    raw_read_once(*client, ReadyTokenWidth);
    raw_write(*client, padded("0.1.0", VersionWidth));
    raw_read_once(*client, ReplyCodeWidth);
    raw_write(*client, key);
    raw_read_once(*client, ReplyCodeWidth);
    raw_read_once(*client, RemainingWidth);
    std::string packed = test_compress(test_compress(Model));
    raw_write(*client, test_md5_hex(packed));
    raw_write(*client, packed);
    std::string header = raw_read_once(*client, JobHeaderWidth);
    return header.substr(0, header.find('\0'));
  }

  TempDir dir;
  std::string service_dir = dir.file("svc");
  std::string solver = dir.file("solver.sh");
  std::string release = dir.file("release");
  std::string key;
  std::unique_ptr<BackgroundProcess> service;
};

TEST_F(StatusCommand, ListsARunningJobWithItsLabelAndNeverAKeyOrTheToken) {
  int port = serve();
  ASSERT_GT(port, 0) << read_text_file(dir.file("serve.err"));
  // Without --solver-memory, each solver's share is the machine's memory over the 32 slots.
  const std::uint64_t share = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                              static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 32;
  std::string why;
  const std::string confinement = solver_confinement_available(&why)
                                      ? "confined to its job folder by Landlock"
                                      : "not confined: " + why;
  const std::string head = "solve-service 0.1.0\nlistening on 127.0.0.1:" +
                           std::to_string(port) + "\nbackend: solver " + solver +
                           ", time limit 60 s, kill grace 10 s, memory limit " +
                           std::to_string(share) + " bytes, " + confinement +
                           "\nsolver command: " + solver + " stub -AMPL\n";
  ProcessResult idle = status();
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.out.rfind(head, 0), 0u) << idle.out;
  EXPECT_NE(idle.out.find("\njob slots: 0 of 32 in use\njobs: 0 running, 0 waiting\n"
                          "solves charged today (UTC): 0\n"),
            std::string::npos)
      << idle.out;
  EXPECT_EQ(std::filesystem::status(service_dir + "/status.sock").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::string header;
  const auto sent = std::chrono::steady_clock::now();
  std::thread job([&] { header = run_job(port); });
  ProcessResult busy;
  // The job reaches the solver within a few status calls; 400 bound the wait.
  for (int i = 0; i < 400; ++i) {
    busy = status();
    if (busy.out.find(", here as process ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Over a second later, the age is between 1 s and the seconds since the
  // job was sent: whole seconds, not milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ProcessResult aged = status();
  ProcessResult busy_json = status({"--json"});
  const auto since_sent = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - sent).count() + 1;
  write_test_file(release, "");
  job.join();
  std::smatch age;
  ASSERT_TRUE(std::regex_search(aged.out, age, std::regex("job 1 running: alice for ([0-9]+) s")))
      << aged.out;
  EXPECT_GE(std::stoll(age[1]), 1) << aged.out;
  EXPECT_LE(std::stoll(age[1]), since_sent) << aged.out;
  ASSERT_TRUE(std::regex_search(busy_json.out, age, std::regex("\"seconds\": ([0-9]+)")))
      << busy_json.out;
  EXPECT_GE(std::stoll(age[1]), 1) << busy_json.out;
  EXPECT_LE(std::stoll(age[1]), since_sent) << busy_json.out;
  EXPECT_EQ(busy_json.status, 0) << busy_json.err;
  EXPECT_TRUE(std::regex_match(
      busy_json.out,
      std::regex("\\{\"version\": \"0\\.1\\.0\", \"address\": \"127\\.0\\.0\\.1\", \"port\": " +
                 std::to_string(port) + ", \"backend\": \"solver [^\"]+\", \"solver_command\": "
                 "\\[\"[^\"]+solver\\.sh\", \"stub\", \"-AMPL\"\\], \"holders\": null, "
                 "\"job_slots\": \\{\"used\": 1, \"limit\": 32\\}, \"jobs\": \\[\\{\"job\": 1, "
                 "\"state\": \"running\", \"account\": \"alice\", \"seconds\": [0-9]+, "
                 "\"where\": \"here as process [0-9]+\"\\}\\], \"charged_today\": 1\\}\n")))
      << busy_json.out;
  EXPECT_EQ(busy.status, 0) << busy.err;
  EXPECT_EQ(busy.out.rfind(head, 0), 0u) << busy.out;
  EXPECT_TRUE(std::regex_search(
      busy.out, std::regex("\njob slots: 1 of 32 in use\njobs: 1 running, 0 waiting\n"
                           "  job 1 running: alice for [0-9] s, here as process [0-9]+\n"
                           "solves charged today \\(UTC\\): 1\n$")))
      << busy.out;
  EXPECT_EQ(busy.out.find(key.substr(0, 12)), std::string::npos) << busy.out;
  EXPECT_EQ(busy.out.find(Token.substr(0, 12)), std::string::npos) << busy.out;
  EXPECT_EQ(busy.err, "");
  EXPECT_EQ(header, "1 failed") << "the solver wrote no stub.sol";
  ProcessResult after = status();
  EXPECT_NE(after.out.find("jobs: 0 running, 0 waiting\n"), std::string::npos) << after.out;
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(dir.file("serve.err"));
  EXPECT_EQ(log.find(key.substr(0, 12)), std::string::npos) << log;
}

TEST_F(StatusCommand, SaysNoServiceRunsBeforeAfterAndWhenOneWasKilled) {
  const std::string not_running = "ERROR: no service is running in " + service_dir + "\n";
  struct Moment {
    const char* name;
    std::function<void()> step;
  } moments[] = {
      {"never started", [] {}},
      {"stopped by SIGTERM",
       [this] {
         ASSERT_GT(serve(), 0);
         ASSERT_EQ(status().status, 0);
         EXPECT_EQ(service->stop(), 0);
         EXPECT_FALSE(std::filesystem::exists(service_dir + "/status.sock"));
       }},
      {"killed, its socket left behind",
       [this] {
         ASSERT_GT(serve(), 0);
         EXPECT_EQ(service->end_with_signal(SIGKILL), std::optional<int>(SIGKILL));
         EXPECT_TRUE(std::filesystem::exists(service_dir + "/status.sock"));
       }},
  };
  for (const Moment& moment : moments) {
    moment.step();
    ProcessResult refused = status();
    EXPECT_EQ(refused.status, 1) << moment.name;
    EXPECT_EQ(refused.out, "") << moment.name;
    EXPECT_EQ(refused.err, not_running) << moment.name;
  }
  // The next service replaces the socket the killed one left.
  ASSERT_GT(serve(), 0);
  ProcessResult answered = status();
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.out.rfind("solve-service 0.1.0\n", 0), 0u) << answered.out;
}

}  // namespace

}  // namespace service
