// Packing against its goals, in one run.
//
// Memory: each model is packed by a child process of its own (this program
// with --peak), which reports its peak resident size from getrusage; the
// client itself is run on the model refused at the ceiling. Children are
// started before this process holds any model, since a forked child starts
// with its parent's resident pages counted.
//
// Time: the packing step (read, two compression passes, ceiling, digest)
// beside its floor, two bare compress() calls and one MD5 on the same bytes
// already in memory, alternating, best of N, in wall time (the goal) and in
// this thread's CPU time (what to trust when the machine is shared).
//
//   pack_bench                       everything below
//   pack_bench --peak FILE           pack FILE once, print "<payload bytes> <peak KiB>"
//   pack_bench --near-ceiling FILE   write a generated model whose payload is just
//                                    under the ceiling
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/generated_nl.h"
#include "client/console/console.h"
#include "client/model/packing.h"
#include "tests/support/zero_bomb.h"

namespace {

constexpr double MiB = 1048576.0;
// The memory goals' allowance: 16 MB of 10^6 bytes.
constexpr double AllowanceBytes = 16e6;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The floor: the work packing cannot avoid, on bytes already in memory.
std::size_t floor_work(const std::string& content) {
  const std::string twice = zlib_compress(zlib_compress(content));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(twice.data(), twice.size(), digest, &length, EVP_md5(), nullptr);
  return twice.size() + digest[0];
}

// Wall time, and the CPU time of this thread, which other programs on a
// loaded machine do not stretch.
struct Times {
  double wall = 1e9;
  double cpu = 1e9;
};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs work and lowers *best to its times where they are better.
void keep_best_times(const std::function<void()>& work, Times* best) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  work();
  best->cpu = std::min(best->cpu, thread_cpu_seconds() - cpu_start);
  best->wall = std::min(
      best->wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Alternates the two so that drift in machine speed hits both alike, and
// keeps the fastest run of each.
void compare_time(const std::string& label, const std::string& path, int rounds) {
  const std::string content = read_file(path);
  Times pack, floor;
  std::size_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    keep_best_times([&] {
      std::optional<PackedModel> packed = pack_model(path);
      sink += packed ? packed->payload.size() : 0;
    }, &pack);
    keep_best_times([&] { sink += floor_work(content); }, &floor);
  }
  std::printf("%-22s %11zu %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f %8s  (%zu)\n", label.c_str(),
              content.size(), pack.wall * 1e3, floor.wall * 1e3, pack.wall / floor.wall,
              pack.cpu * 1e3, floor.cpu * 1e3, pack.cpu / floor.cpu,
              pack.wall / floor.wall <= 1.05 ? "yes" : "NO", sink % 7);
}

struct ChildRun {
  int status = -1;
  long peak_kib = 0;   // from wait4
  std::string out;     // its standard output
};

// Runs args[0] with args, standard output read back, standard error dropped.
ChildRun run_child(const std::vector<std::string>& args) {
  std::fflush(stdout);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    std::freopen("/dev/null", "w", stderr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, got);
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// One row of the memory table: the peak against payload + the allowance.
void print_peak(const std::string& label, const std::string& path, std::size_t payload_bytes,
                long peak_kib) {
  const double peak = static_cast<double>(peak_kib) * 1024.0;
  const double bound = static_cast<double>(payload_bytes) + AllowanceBytes;
  std::printf("%-30s %11ju %11zu %9.1f %9.1f %7.3f %8s\n", label.c_str(),
              std::filesystem::file_size(path), payload_bytes, peak / MiB, bound / MiB,
              peak / bound, peak <= bound ? "yes" : "NO");
}

// Packs path in a child of its own and prints its row.
void measure_peak(const std::string& self, const std::string& label, const std::string& path) {
  const ChildRun run = run_child({self, "--peak", path});
  std::size_t payload = 0;
  long peak_kib = 0;
  if (std::sscanf(run.out.c_str(), "%zu %ld", &payload, &peak_kib) != 2) {
    std::printf("%-30s child failed (status %d)\n", label.c_str(), run.status);
    return;
  }
  print_peak(label, path, payload, peak_kib);
}

int report_peak(const std::string& path) {
  std::optional<PackedModel> packed;
  {
    std::ostringstream discard;
    ConsoleRedirect quiet(discard, discard);
    packed = pack_model(path);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu %ld\n", packed ? packed->payload.size() : 0, usage.ru_maxrss);
  return 0;
}

// Scales the generated model until its payload lands between 4.9 and 5.0
// million bytes.
int write_near_ceiling(const std::string& path) {
  std::ostringstream discard;
  ConsoleRedirect quiet(discard, discard);
  std::size_t bytes = 16'000'000;
  for (int step = 0; step < 8; ++step) {
    if (!write_generated_nl_model(path, bytes)) return 1;
    std::optional<PackedModel> packed = pack_model(path);
    // Refused: over the ceiling, of a size the ERROR line gave; aim lower.
    const double payload = packed ? static_cast<double>(packed->payload.size()) : 5.3e6;
    if (payload > 4.9e6 && payload <= 5.0e6) return 0;
    bytes = static_cast<std::size_t>(static_cast<double>(bytes) * 4.95e6 / payload);
  }
  return 1;
}

std::string largest_corpus_file() {
  std::string largest;
  std::uintmax_t largest_size = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() == ".nl" && entry.file_size() > largest_size) {
      largest_size = entry.file_size();
      largest = entry.path().string();
    }
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return report_peak(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--near-ceiling") return write_near_ceiling(argv[2]);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string dir = (std::filesystem::temp_directory_path() / "pack_bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tiny = dir + "/tiny.nl";
  const std::string near = dir + "/near_ceiling.nl";
  const std::string refused = dir + "/refused_60mb.nl";
  if (!write_generated_nl_model(tiny, 2000) || !write_generated_nl_model(refused, 60'000'000) ||
      run_child({self, "--near-ceiling", near}).status != 0) {
    std::fprintf(stderr, "cannot write the models in %s\n", dir.c_str());
    return 1;
  }

  std::printf("peak resident memory, bound = payload kept + 16 MB\n");
  std::printf("%-30s %11s %11s %9s %9s %7s %8s\n", "run", "file bytes", "payload", "peak MiB",
              "bound MiB", "ratio", "in goal");
  measure_peak(self, "packing, tiny model", tiny);
  measure_peak(self, "packing, near the ceiling", near);
  measure_peak(self, "packing, 60 MB refused", refused);
  const std::string key(64, 'a');
  setenv("SOLVE_API_KEY", key.c_str(), 1);
  const ChildRun client = run_child({SOLVE_CLIENT_PATH, refused});
  print_peak(client.status == 1 ? "solve-client, 60 MB refused" : "solve-client: unexpected status",
             refused, 0, client.peak_kib);

  std::printf("\npacking time against two bare compress() calls and one MD5, best of N\n");
  std::printf("%-22s %11s %9s %9s %7s %9s %9s %7s %8s\n", "model", "file bytes", "pack ms",
              "floor ms", "ratio", "pack cpu", "floor cpu", "ratio", "<= 1.05");
  std::ostringstream discard;
  ConsoleRedirect quiet(discard, discard);
  compare_time("largest corpus file", largest_corpus_file(), 15);
  compare_time("near the ceiling", near, 5);
  compare_time("60 MB, refused", refused, 3);
  std::filesystem::remove_all(dir);
  return 0;
}
