// The exchange's own cost on loopback, measured inside one run: the client
// executable against the local solve service on 127.0.0.1:8080, for a small
// model and for one whose payload is just under the 5 MB ceiling.
//
// Each round runs the client twice on the same model: in full, against the
// service; and stopped right after packing, with nothing listening, killed at
// its first "Failed to connect to the server." line. The rounds alternate
// and the best of each is kept; their difference is what the exchange costs
// (connect, TLS, the fields, the upload, the service's work, the result's way
// back and the solution file), and the ratios say how much of the run it is.
// The service's double inflate of the same payload is timed beside, as a
// share of the exchange.
//
//   exchange_bench [ROUNDS]        hold 127.0.0.1:8080 while it runs
#include <signal.h>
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

#include "bench/generated_nl.h"
#include "client/console/console.h"
#include "client/model/codec.h"
#include "client/model/packing.h"

namespace {

const std::string Client = SOLVE_CLIENT_PATH;
const std::string Service = SOLVE_SERVICE_PATH;
constexpr std::string_view StopLine = "ERROR: Failed to connect to the server.";

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peak_kib = 0;
};

pid_t start_child(const std::vector<std::string>& args, const std::string& out_path, int err_fd) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out_path.c_str(), "a", stdout);
    if (err_fd >= 0) {
      dup2(err_fd, STDERR_FILENO);
    } else {
      std::freopen(out_path.c_str(), "a", stderr);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs to the end; output to log_path.
ChildRun run_child(const std::vector<std::string>& args, const std::string& log_path) {
  const auto start = SteadyClock::now();
  const pid_t pid = start_child(args, log_path, -1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = seconds_since(start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// Runs the client until it writes StopLine on standard error, then kills it.
// Nothing when it ends without writing it.
std::optional<double> run_client_to_stop_line(const std::string& model, const std::string& log_path) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const auto start = SteadyClock::now();
  const pid_t pid = start_child({Client, model}, log_path, pipe_ends[1]);
  close(pipe_ends[1]);
  std::string err;
  std::optional<double> seconds;
  char buffer[512];
  for (ssize_t got; !seconds && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(got));
    if (err.find(StopLine) != std::string::npos) seconds = seconds_since(start);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipe_ends[0]);
  return seconds;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The service, serving state; nothing when it does not start listening.
std::optional<pid_t> start_service(const std::string& state, const std::string& log_path) {
  std::filesystem::remove(log_path);
  const pid_t pid = start_child({Service, "serve", state}, log_path, -1);
  for (int i = 0; i < 400; ++i) {
    if (read_file(log_path).find("listening on") != std::string::npos) return pid;
    usleep(5'000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

void stop_service(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A generated model whose payload lands just under the ceiling.
std::optional<PackedModel> write_near_ceiling_model(const std::string& path) {
  std::size_t bytes = 16'000'000;
  for (int step = 0; step < 8; ++step) {
    if (!write_generated_nl_model(path, bytes)) return std::nullopt;
    std::optional<PackedModel> packed = pack_model(path);
    const double payload = packed ? static_cast<double>(packed->payload.size()) : 5.3e6;
    if (payload > 4.9e6 && payload <= 5.0e6) return packed;
    bytes = static_cast<std::size_t>(static_cast<double>(bytes) * 4.95e6 / payload);
  }
  return std::nullopt;
}

// The service has to undo both passes before it answers.
double best_unpack_seconds(const std::string& packed, int rounds) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = SteadyClock::now();
    Payload once, twice;
    // No limit: the model is ours and small enough.
    inflate_all(packed, &once, once.max_size());
    inflate_all(once, &twice, twice.max_size());
    best = std::min(best, seconds_since(start));
  }
  return best;
}

struct Measured {
  ChildRun full;                  // the best full run
  double to_packed = 1e9;         // the best run stopped after packing
};

// Alternates full and stopped runs on model. False when a run goes wrong.
bool measure(const std::string& model, const std::string& state, const std::string& dir, int rounds,
             Measured* measured) {
  measured->full.seconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const std::optional<pid_t> service = start_service(state, dir + "/service.log");
    if (!service) {
      std::fprintf(stderr, "the service did not start, see %s/service.log\n", dir.c_str());
      return false;
    }
    const ChildRun run = run_child({Client, model}, dir + "/client.log");
    stop_service(*service);
    if (run.status != 0) {
      std::fprintf(stderr, "client failed, see %s/client.log\n", dir.c_str());
      return false;
    }
    if (run.seconds < measured->full.seconds) measured->full = run;
    const std::optional<double> stopped = run_client_to_stop_line(model, dir + "/stopped.log");
    if (!stopped) {
      std::fprintf(stderr, "the stopped client went past its connection, see %s/stopped.log\n",
                   dir.c_str());
      return false;
    }
    measured->to_packed = std::min(measured->to_packed, *stopped);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string dir = (std::filesystem::temp_directory_path() / "exchange_bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string state = dir + "/service";
  if (run_child({Service, "init", state}, dir + "/init.log").status != 0) {
    std::fprintf(stderr, "solve-service init failed\n");
    return 1;
  }
  std::string key = read_file(state + "/demo.key");
  while (!key.empty() && key.back() == '\n') key.pop_back();
  // Enough solves for every round.
  std::ofstream(state + "/accounts") << key << " 100000\n";
  setenv("SOLVE_API_KEY", key.c_str(), 1);
  setenv("SSL_CERT_FILE", (state + "/ca.pem").c_str(), 1);

  std::ostringstream discard;
  ConsoleRedirect quiet(discard, discard);
  const std::string small = dir + "/small.nl";
  const std::string large = dir + "/near_ceiling.nl";
  std::optional<PackedModel> small_packed;
  if (write_generated_nl_model(small, 2000)) small_packed = pack_model(small);
  std::optional<PackedModel> large_packed = write_near_ceiling_model(large);
  if (!small_packed || !large_packed) {
    std::fprintf(stderr, "cannot write the models in %s\n", dir.c_str());
    return 1;
  }

  std::printf("best of %d alternating rounds; exchange = client - stopped after packing\n", rounds);
  std::printf("%-12s %10s %9s %10s %11s %11s %9s %9s %9s %9s\n", "model", "file bytes", "payload",
              "client ms", "packed ms", "exchange ms", "exch/cli", "unpack ms", "unp/exch",
              "peak MiB");
  const std::pair<std::string, const PackedModel*> models[] = {{small, &*small_packed},
                                                               {large, &*large_packed}};
  for (const auto& [model, packed] : models) {
    Measured measured;
    if (!measure(model, state, dir, rounds, &measured)) return 1;
    const double exchange = measured.full.seconds - measured.to_packed;
    const double unpack = best_unpack_seconds(packed->payload, rounds);
    std::printf("%-12s %10ju %9zu %10.1f %11.1f %11.1f %9.3f %9.1f %9.3f %9.1f\n",
                model == small ? "small" : "near 5 MB", std::filesystem::file_size(model),
                packed->payload.size(), measured.full.seconds * 1e3, measured.to_packed * 1e3,
                exchange * 1e3, exchange / measured.full.seconds, unpack * 1e3, unpack / exchange,
                static_cast<double>(measured.full.peak_kib) / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
