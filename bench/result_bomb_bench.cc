// The client executable against a result bomb: a result of about 600 bytes
// that inflates through three passes to 20 GB of zeros, sent by a scripted
// service on 127.0.0.1:8080. Beside it, in the same run and alternating
// with it, the same client receiving an ordinary small solution. Reported
// for each: the exit status, the ERROR line, the peak resident memory
// (wait4) and the wall time, the largest and slowest of the rounds, and
// the bomb's figures as ratios of the ordinary run's.
//
// Goal: on the bomb, a peak of at most 1.5 GB and exit status 1 within 60 s.
//
//   result_bomb_bench [ROUNDS]      hold 127.0.0.1:8080 while it runs
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_peer.h"
#include "tests/support/zero_bomb.h"

namespace {

const std::string Client = SOLVE_CLIENT_PATH;
constexpr std::uint64_t BombZeros = 20'000'000'000;
constexpr double GoalPeakBytes = 1.5e9;
constexpr double GoalSeconds = 60;

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peak_kib = 0;
  std::string error_line;  // the last line on standard error, unstamped
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The client on model in dir, trusting ca_file; its standard error read back.
ChildRun run_client(const std::string& dir, const std::string& ca_file) {
  const std::string err_path = dir + "/client.err";
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("SOLVE_API_KEY", std::string(64, 'a').c_str(), 1);
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    execl(Client.c_str(), Client.c_str(), "m.nl", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  std::istringstream lines(read_file(err_path));
  for (std::string line; std::getline(lines, line);) run.error_line = line;
  // Without its "[N.Ns] " stamp, so that rounds compare.
  const std::size_t stamp_end = run.error_line.find("] ");
  if (stamp_end != std::string::npos) run.error_line.erase(0, stamp_end + 2);
  return run;
}

// One client run against a peer on 8080 that answers with result_payload
// (nothing: an ordinary solution).
ChildRun run_against(const TestPki& pki, const std::optional<std::string>& result_payload,
                     const std::string& dir, const std::string& ca_file) {
  PeerLog log;
  TestPeer peer(pki.server, {scripted_service({.result_payload = result_payload}, &log)}, 8080);
  ChildRun run = run_client(dir, ca_file);
  peer.finish();
  return run;
}

struct Worst {
  ChildRun run;  // the last round's status and line
  long peak_kib = 0;
  double seconds = 0;
  bool same_outcome = true;
};

void record(Worst* worst, const ChildRun& run, int round) {
  if (round > 0 && (run.status != worst->run.status || run.error_line != worst->run.error_line)) {
    worst->same_outcome = false;
  }
  worst->run = run;
  worst->peak_kib = std::max(worst->peak_kib, run.peak_kib);
  worst->seconds = std::max(worst->seconds, run.seconds);
}

void print_row(const char* label, const Worst& worst) {
  std::printf("%-9s %6d %10.1f %9.2f  %s%s\n", label, worst.run.status,
              static_cast<double>(worst.peak_kib) / 1024.0, worst.seconds,
              worst.run.error_line.c_str(), worst.same_outcome ? "" : "  (outcomes differ)");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string dir = (std::filesystem::temp_directory_path() / "result_bomb_bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const TestPki pki = make_test_pki();
  const std::string ca_file = dir + "/ca.pem";
  std::ofstream(ca_file) << pki.ca.certificate;
  std::filesystem::copy_file(std::string(SOLVE_NL_CORPUS) + "/hs015.nl", dir + "/m.nl");

  const auto made = std::chrono::steady_clock::now();
  const std::string bomb = zero_bomb(BombZeros, 3);
  std::printf("bomb: %zu bytes, inflating through 3 passes to %.0f GB (made in %.1f s)\n",
              bomb.size(), static_cast<double>(BombZeros) / 1e9,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  Worst ordinary, bombed;
  for (int round = 0; round < rounds; ++round) {
    record(&ordinary, run_against(pki, std::nullopt, dir, ca_file), round);
    record(&bombed, run_against(pki, bomb, dir, ca_file), round);
  }
  std::printf("largest peak and slowest run of %d alternating rounds\n", rounds);
  std::printf("%-9s %6s %10s %9s  %s\n", "result", "status", "peak MiB", "seconds", "last ERROR line");
  print_row("ordinary", ordinary);
  print_row("bomb", bombed);
  std::printf("bomb / ordinary: peak %.1f, time %.1f\n",
              static_cast<double>(bombed.peak_kib) / static_cast<double>(ordinary.peak_kib),
              bombed.seconds / ordinary.seconds);
  const bool met = bombed.run.status == 1 && bombed.same_outcome &&
                   static_cast<double>(bombed.peak_kib) * 1024.0 <= GoalPeakBytes &&
                   bombed.seconds <= GoalSeconds;
  std::printf("goal (bomb: peak <= 1.5 GB, status 1 within 60 s): %s\n", met ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return met ? 0 : 1;
}
