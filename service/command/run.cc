/*
 * Entry point for every solve-service command line. run_service dispatches on the first word:
 * --help and --version, the run-job forms used inside Slurm jobs, the account, status and cancel
 * commands, and otherwise init or serve. For init and serve, parse_command_line turns the words
 * into Options and checks that they fit together. serve settles the address, builds a
 * ServerConfig, locks the folder and blocks INT, TERM and HUP before starting the server. It then
 * waits for signals, reloading the certificate and token on HUP and stopping on the others. An
 * exception ends in one error line and status 1.
 */
#include "service/command/run.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <unistd.h>

#include "service/base/files.h"
#include "service/base/log.h"
#include "service/command/account_command.h"
#include "service/command/help.h"
#include "service/command/init.h"
#include "service/command/status_command.h"
#include "service/jobs/launch.h"
#include "service/jobs/program.h"
#include "service/jobs/slurm.h"
#include "service/network/server.h"

namespace service {

namespace {

constexpr std::uint16_t DefaultPort = 8080;
// Laid out the way usage_of parses it: "usage: " or seven spaces, then "solve-service ", with more
// deeply indented continuation lines belonging to the command above them.
constexpr const char* Usage =
    "usage: solve-service init DIR [--address A]\n"
    "       solve-service serve DIR [--address A] [--port P] [--time-limit S]\n"
    "                               [--kill-grace S] [--solver-memory BYTES]\n"
    "                               [--token-file PATH]\n"
    "                               [--max-startups START:RATE:FULL] [--max-per-address N]\n"
    "                               [--slot-wait S] [--account-jobs N] [--job-disk BYTES]\n"
    "                               [--slurm --slurm-spool DIR [--slurm-partition NAME]\n"
    "                                [--slurm-cpus N] [--slurm-memory MB]\n"
    "                                [--slurm-queue-limit S] [--slurm-requeues N]\n"
    "                                [--slurm-batch | [--slurm-nodes N] [--slurm-min-holders N]\n"
    "                                 [--slurm-idle-release S] [--slurm-hold-time MIN]]]\n"
    "                               [--solver PROGRAM [ARGS...]]";

// The usage of every command: init and serve above, then the operator's.
std::string usage_text() {
  // init and serve come first, then the account and status usages; the last line is the top-level
  // --version and --help.
  return std::string(Usage) + "\n" + AccountUsage + "\n" + StatusUsage + "\n" +
         "       solve-service --version | --help";
}

// Filled by parse_command_line. A field it does not touch keeps the default shown, which serve and
// the Slurm checks then use.
struct Options {
  std::string command;
  std::string dir;
  std::optional<std::string> address;  // --address
  std::uint16_t port = DefaultPort;
  int time_limit_seconds = DefaultTimeLimitSeconds;
  int kill_grace_seconds = DefaultKillGraceSeconds;
  std::uint64_t solver_memory_bytes = 0;  // --solver-memory; 0 = not given
  std::string token_file;
  StartupLimits startups;                // --max-startups, --max-per-address
  int slot_wait_seconds = 30;            // --slot-wait
  std::size_t account_jobs = 8;          // --account-jobs
  // 4 << 30 bytes, that is 4 GiB.
  std::size_t job_disk_bytes = std::size_t{4} << 30;  // --job-disk
  std::vector<std::string> solver;
  bool slurm = false;
  bool slurm_options = false;  // any --slurm-* option
  bool holder_options = false;  // any option of held allocations
  bool nodes_given = false;     // --slurm-nodes; else one holder per node of the partition
  SlurmSettings slurm_settings;
};

// The smallest --solver-memory: less does not even load a solver's libraries.
constexpr std::uint64_t MinSolverMemoryBytes = 1 << 20;

template <typename Number>
bool parse_number(const std::string& text, Number min, Number max, Number* out) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars refuses empty text, a leading '+' or space, and a '-' for unsigned types, and it
  // reports overflow instead of wrapping. With the end check, "10s" fails too. Worked: "70000" for
  // a uint16_t fails, and "0" for --time-limit fails the minimum of 1.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  *out = value;
  return true;
}

// A count of bytes: digits, optionally followed by K, M or G (KiB, MiB, GiB).
bool parse_bytes(const std::string& text, std::size_t* out) {
  std::string digits = text;
  int shift = 0;
  if (!digits.empty()) {
    const std::string suffixes = "KMG";
    // Worked: for "512M", 'M' is at index 1, so shift is 20 and digits is "512". The limit is 2^50
    // >> 20 = 2^30, and the result is 512 << 20 = 536,870,912 bytes. The bound keeps the shift
    // from overflowing. "0" and "0K" fail the minimum of 1, and a lowercase suffix fails as a
    // non-digit.
    std::size_t at = suffixes.find(digits.back());
    if (at != std::string::npos) {
      shift = 10 * static_cast<int>(at + 1);
      digits.pop_back();
    }
  }
  std::size_t value = 0;
  constexpr std::size_t Most = std::size_t{1} << 50;  // 1 PiB
  if (!parse_number<std::size_t>(digits, 1, Most >> shift, &value)) return false;
  *out = value << shift;
  return true;
}

// BYTES of --solver-memory, as parse_bytes reads them, and at least
// MinSolverMemoryBytes.
bool parse_memory_size(const std::string& text, std::uint64_t* bytes) {
  std::size_t value = 0;
  // The minimum is checked after the suffix is applied, so "1M" passes and "1023K" does not.
  if (!parse_bytes(text, &value) || value < MinSolverMemoryBytes) return false;
  *bytes = value;
  return true;
}

// The options that keep one peer or account from shutting the others out.
bool parse_limit_option(const std::string& name, const std::string& value, Options* options,
                        bool* ok) {
  // Returns false only for a name that is none of these, leaving *ok as it was. A bad value
  // returns true with *ok false, so the caller tells an unknown option from a malformed one.
  if (name == "--max-startups") {
    *ok = parse_max_startups(value, &options->startups);
  } else if (name == "--max-per-address") {
    *ok = parse_number<std::size_t>(value, 1, 100000, &options->startups.per_address);
  } else if (name == "--slot-wait") {
    *ok = parse_number<int>(value, 0, 3600, &options->slot_wait_seconds);
  } else if (name == "--account-jobs") {
    *ok = parse_number<std::size_t>(value, 1, 100000, &options->account_jobs);
  } else if (name == "--job-disk") {
    *ok = parse_bytes(value, &options->job_disk_bytes);
  } else {
    return false;
  }
  return true;
}

bool parse_slurm_option(const std::string& name, const std::string& value, Options* options,
                        std::string* error) {
  SlurmSettings& slurm = options->slurm_settings;
  // Set for every --slurm-* name, so parse_command_line can refuse any of them given without
  // --slurm.
  options->slurm_options = true;
  bool ok = true;
  if (name == "--slurm-spool") {
    slurm.spool = value;
    ok = !value.empty();
  } else if (name == "--slurm-partition") {
    slurm.partition = value;
    // A partition name that is empty, or that holds a space, tab, line break or comma, is refused.
    ok = !value.empty() && value.find_first_of(" \t\n,") == std::string::npos;
  } else if (name == "--slurm-cpus") {
    ok = parse_number<int>(value, 1, 4096, &slurm.cpus);
  } else if (name == "--slurm-memory") {
    ok = parse_number<int>(value, 1, 1 << 30, &slurm.memory_mb);
  } else if (name == "--slurm-queue-limit") {
    ok = parse_number<int>(value, 1, 7 * 24 * 3600, &slurm.queue_limit_seconds);
  } else if (name == "--slurm-requeues") {
    ok = parse_number<int>(value, 0, 100, &slurm.max_requeues);
  } else if (name == "--slurm-nodes") {
    ok = parse_number<int>(value, 1, 100000, &slurm.max_holders);
    // Only --slurm-nodes sets nodes_given. Without it, make_server_config counts the partition's
    // nodes instead.
    options->holder_options = options->nodes_given = true;
  } else if (name == "--slurm-min-holders") {
    ok = parse_number<int>(value, 0, 100000, &slurm.min_holders);
    options->holder_options = true;
  } else if (name == "--slurm-idle-release") {
    ok = parse_number<int>(value, 1, 7 * 24 * 3600, &slurm.idle_release_seconds);
    options->holder_options = true;
  } else if (name == "--slurm-hold-time") {
    ok = parse_number<int>(value, 1, 365 * 24 * 60, &slurm.hold_minutes);
    options->holder_options = true;
  } else {
    *error = "unknown option " + name;
    return false;
  }
  if (!ok) *error = "bad value for " + name + ": " + value;
  return ok;
}

// Takes the value of option args[*i]; false when it is missing or malformed.
bool parse_option(const std::vector<std::string>& args, std::size_t* i, Options* options,
                  std::string* error) {
  const std::string& name = args[*i];
  if (name == "--solver") {
    // Everything after --solver is the solver command, its own options included. *i moves to the
    // end, so the caller's loop stops. Worked: "serve D --solver prog -x" gives solver {"prog",
    // "-x"}.
    options->solver.assign(args.begin() + static_cast<long>(*i) + 1, args.end());
    *i = args.size();
    if (options->solver.empty()) *error = "--solver needs a program";
    return !options->solver.empty();
  }
  if (name == "--slurm-batch") {
    // --slurm-batch and --slurm take no value, so they are handled before a value is fetched.
    options->slurm_settings.batch = options->slurm_options = true;
    if (options->command != "serve") *error = "--slurm-batch is an option of serve only";
    return options->command == "serve";
  }
  if (name == "--slurm") {
    options->slurm = true;
    if (options->command != "serve") *error = "--slurm is an option of serve only";
    return options->command == "serve";
  }
  // Every other option takes the next word as its value, even one starting with "--". So "--port
  // --slot-wait 5" fails as a bad value for --port.
  if (*i + 1 >= args.size()) {
    *error = name + " needs a value";
    return false;
  }
  const std::string& value = args[++*i];
  // Only --address goes with init, so "init DIR --port 1" fails here.
  bool serve_only = name != "--address";
  if (serve_only && options->command != "serve") {
    *error = name + " is an option of serve only";
    return false;
  }
  bool ok = true;
  if (name == "--address") {
    options->address = value;
  } else if (name == "--port") {
    ok = parse_number<std::uint16_t>(value, 0, 65535, &options->port);
  } else if (name == "--time-limit") {
    ok = parse_number<int>(value, 1, 24 * 3600, &options->time_limit_seconds);
  } else if (name == "--kill-grace") {
    ok = parse_number<int>(value, 0, 3600, &options->kill_grace_seconds);
  } else if (name == "--solver-memory") {
    ok = parse_memory_size(value, &options->solver_memory_bytes);
  } else if (name == "--token-file") {
    options->token_file = value;
  } else if (name.rfind("--slurm-", 0) == 0) {
    return parse_slurm_option(name, value, options, error);
  } else if (!parse_limit_option(name, value, options, &ok)) {
    *error = "unknown option " + name;
    return false;
  }
  if (!ok) *error = "bad value for " + name + ": " + value;
  return ok;
}

std::optional<Options> parse_command_line(const std::vector<std::string>& args,
                                          std::string* error) {
  // account, status and cancel are dispatched by run_service before this and never reach here. The
  // message names them for a first word that is none of these.
  if (args.size() < 2 || (args[0] != "init" && args[0] != "serve")) {
    *error = "expected init, serve, account, status or cancel and a directory";
    return std::nullopt;
  }
  Options options;
  options.command = args[0];
  options.dir = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    // Checked here, because parse_option would otherwise take every word after --solver, whatever
    // the command.
    if (options.command == "init" && args[i] == "--solver") {
      *error = "--solver is an option of serve only";
      return std::nullopt;
    }
    if (!parse_option(args, &i, &options, error)) return std::nullopt;
  }
  if (options.slurm_options && !options.slurm) {
    *error = "the --slurm-* options need --slurm";
    return std::nullopt;
  }
  // A Slurm job needs a spool folder and a solver command to run.
  if (options.slurm && (options.slurm_settings.spool.empty() || options.solver.empty())) {
    *error = "--slurm needs --slurm-spool DIR and --solver PROGRAM";
    return std::nullopt;
  }
  if (options.holder_options && options.slurm_settings.batch) {
    *error = "--slurm-batch runs no held allocations: --slurm-nodes, --slurm-min-holders, "
             "--slurm-idle-release and --slurm-hold-time do not go with it";
    return std::nullopt;
  }
  const SlurmSettings& slurm = options.slurm_settings;
  // Applies only when --slurm-nodes is given; otherwise make_server_config raises the count to at
  // least min_holders.
  if (options.nodes_given && slurm.min_holders > slurm.max_holders) {
    *error = "--slurm-min-holders is more than --slurm-nodes";
    return std::nullopt;
  }
  SolverCommand command{options.solver, options.time_limit_seconds, options.kill_grace_seconds};
  // Held allocations must outlast one whole step. A hold of H minutes is compared in seconds with
  // step_run_seconds, and a hold equal to it is refused too.
  if (options.slurm && !slurm.batch && slurm.hold_minutes * 60 <= step_run_seconds(command)) {
    *error = "--slurm-hold-time is too short for a whole solve (the time limit, the kill "
             "grace and " + std::to_string(JobStartSlackSeconds) + " s)";
    return std::nullopt;
  }
  return options;
}

// The nodes of the partition ("" = the default one) as sinfo lists them;
// 0 when sinfo cannot tell.
int count_nodes(const std::string& partition) {
  // sinfo -h -N -o %N prints one node name per line with no header. A node in several partitions
  // can be listed more than once, hence the duplicate check below.
  std::vector<std::string> argv = {"sinfo", "-h", "-N", "-o", "%N"};
  if (!partition.empty()) argv.insert(argv.end(), {"-p", partition});
  ProgramRun run = run_program(argv, SlurmCommandTimeLimitMs);
  // A nonzero status counts as unknown: 0, which make_server_config turns into one holder at most.
  if (run.status != 0) return 0;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < run.output.size()) {
    std::size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string name = run.output.substr(start, end - start);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    start = end + 1;
  }
  return static_cast<int>(names.size());
}

int run_init(const Options& options) {
  std::vector<std::string> report;
  std::string error;
  bool ok = init_service_directory(options.dir, options.address, &report, &error);
  // The report is printed even when init fails, so what was done before the failure is shown with
  // the error.
  for (const std::string& line : report) print_line(line);
  if (!ok) {
    log_error(error);
    return 1;
  }
  return 0;
}

std::optional<std::string> read_token_file(const std::string& path, std::string* error) {
  std::string text;
  if (!read_whole_file(path, &text, error)) return std::nullopt;
  std::string token = text.substr(0, text.find_first_of(" \t\r\n"));
  // Exactly 256 characters of 0-9 and a-f; an uppercase letter or a shorter token is refused.
  bool hex = token.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (token.size() != 256 || !hex) {
    *error = path + " does not hold 256 lowercase hexadecimal characters";
    return std::nullopt;
  }
  return token;
}

// Checks what Slurm jobs need before the first one: Slurm's commands, a
// spool folder the service can write, a solver command that fits in a
// batch script; the launcher is this program.
bool prepare_slurm(SlurmSettings* slurm, const std::vector<std::string>& solver,
                   std::string* error) {
  std::error_code ec;
  // The spool path is made absolute and stored that way in the settings. Writing files there needs
  // both write and search permission.
  std::filesystem::path spool = std::filesystem::absolute(slurm->spool, ec);
  if (ec || !std::filesystem::is_directory(spool, ec) ||
      ::access(spool.c_str(), W_OK | X_OK) != 0) {
    *error = "the spool folder " + slurm->spool + " is not a folder the service can write";
    return false;
  }
  std::vector<const char*> commands = {"scontrol", "scancel"};
  // Batch mode submits jobs with sbatch, while held allocations use salloc, srun and squeue. Both
  // modes need scontrol and scancel.
  if (slurm->batch) {
    commands.push_back("sbatch");
  } else {
    commands.insert(commands.end(), {"salloc", "srun", "squeue"});
  }
  for (const char* command : commands) {
    if (!is_executable_program(command)) {
      *error = std::string("--slurm needs Slurm's ") + command +
               " on the PATH (Debian's package slurm-client)";
      return false;
    }
  }
  slurm->spool = spool.string();
  // On Linux, /proc/self/exe links to this program's executable, which becomes the launcher that
  // batch_script is tried with. A failed read leaves ec set and gives the error below.
  slurm->launcher = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || !batch_script(slurm->launcher, solver)) {
    *error = "the solver command cannot go in a Slurm batch script (a word with a line "
             "break, or the path of " + slurm->launcher + " is too long)";
    return false;
  }
  return true;
}

// The address serve listens on: the one init recorded in the folder (a
// --address that differs is refused), else --address, else the default.
// *origin says where it came from, for the log.
std::optional<std::string> served_address(const Options& options, std::string* origin,
                                          std::string* error) {
  // The record is read first, so a bad or unreadable record stops serve even when --address is
  // given.
  std::optional<std::string> recorded = read_recorded_address(options.dir, error);
  if (!recorded && !error->empty()) return std::nullopt;
  if (options.address && !check_service_address(*options.address, error)) {
    *error = "--address " + *error;
    return std::nullopt;
  }
  std::string record = options.dir + "/address";
  if (recorded && options.address && *options.address != *recorded) {
    *error = "--address " + *options.address + " differs from " + *recorded +
             ", the address " + record + " records (the folder was made for that one; "
             "serve it without --address)";
    return std::nullopt;
  }
  if (recorded) {
    *origin = "recorded in " + record + " by init";
    return recorded;
  }
  *origin = (options.address ? "from --address (" : "the default (") + options.dir +
            " has no address record; init --address A makes one)";
  return options.address.value_or(DefaultServiceAddress);
}

// This machine's memory, as sysconf counts it; 0 when it cannot tell.
std::uint64_t physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Multiplied in 64 bits. Worked: 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes, which
  // is 16 GiB.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<ServerConfig> make_server_config(const Options& options,
                                               const std::string& address,
                                               std::string_view default_token,
                                               std::string* error) {
  ServerConfig config;
  config.address = address;
  config.port = options.port;
  // default_token is what main passes in. A --token-file replaces it here, and on SIGHUP later.
  config.ready_token = std::string(default_token);
  if (!options.token_file.empty()) {
    std::optional<std::string> token = read_token_file(options.token_file, error);
    if (!token) return std::nullopt;
    config.ready_token = *token;
  }
  config.certificate_path = options.dir + "/server.pem";
  config.private_key_path = options.dir + "/server.key";
  config.accounts_path = options.dir + "/accounts";
  config.usage_log_path = usage_log_path(options.dir);
  config.status_socket_path = status_socket_path(options.dir);
  config.unanswered_folder = options.dir + "/unanswered";
  config.startups = options.startups;
  config.slot_wait_seconds = options.slot_wait_seconds;
  config.account_jobs = options.account_jobs;
  config.job_disk_bytes = options.job_disk_bytes;
  config.solver =
      SolverCommand{options.solver, options.time_limit_seconds, options.kill_grace_seconds};
  // Without --solver-memory, each job gets an equal share of this machine: were max_jobs 8, 16 GiB
  // would give 2 GiB each. When sysconf cannot tell the memory, the share is 0.
  config.solver.memory_limit_bytes = options.solver_memory_bytes > 0
                                         ? options.solver_memory_bytes
                                         : physical_memory_bytes() / config.max_jobs;
  config.solver.confined = true;
  // Only the first word of the solver is checked; no --solver skips the check.
  if (!options.solver.empty() && !is_executable_program(options.solver[0])) {
    *error = "the solver " + options.solver[0] + " is not an executable file";
    return std::nullopt;
  }
  if (options.slurm) {
    config.slurm = options.slurm_settings;
    // The default of --solver-memory, a share of this machine, says nothing of the nodes'.
    config.slurm->memory_mb =
        slurm_job_memory_mb(config.slurm->memory_mb, options.solver_memory_bytes);
    if (!prepare_slurm(&*config.slurm, options.solver, error)) return std::nullopt;
    if (!config.slurm->batch && !options.nodes_given) {
      int nodes = count_nodes(config.slurm->partition);
      // Worked: 5 nodes with --slurm-min-holders 2 give 5 holders, and a failed count with
      // --slurm-min-holders 3 gives 3.
      config.slurm->max_holders = std::max({nodes, config.slurm->min_holders, 1});
      if (nodes == 0) log_event("sinfo could not count the nodes: one holder at most");
    }
  }
  return config;
}

// Takes DIR/serve.lock for as long as this process runs: one service per
// folder, since a second would take the first's unanswered solves for its
// own and give them back. False with the reason when another holds it.
bool lock_service_folder(const std::string& dir, std::string* error) {
  std::string path = dir + "/serve.lock";
  // O_CLOEXEC keeps the lock descriptor out of child processes such as solvers and Slurm commands.
  // Since an flock lock belongs to the open file description, a child that outlived the service
  // would otherwise keep the folder locked.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // held until the process ends
  *error = errno == EWOULDBLOCK ? "another service is serving " + dir
                                : "cannot lock " + path + ": " + std::strerror(errno);
  ::close(fd);
  return false;
}

// SIGHUP: the certificate and key, and the token of --token-file, read again
// for the connections from then on. A part that fails keeps what is in use.
void reload_on_hangup(RunningServer& server, const ServerConfig& config,
                      const Options& options) {
  std::vector<std::string> reloaded;
  std::string error;
  // The two parts are tried independently; a failed certificate reload does not stop the token
  // reload.
  if (reload_server_certificate(server, config, &error)) {
    reloaded.push_back("the certificate and key (" + config.certificate_path + ", " +
                       config.private_key_path + ")");
  } else {
    log_error("SIGHUP: " + error + "; the certificate and key in use are kept");
  }
  if (!options.token_file.empty()) {
    std::optional<std::string> token = read_token_file(options.token_file, &error);
    if (token) {
      set_server_ready_token(server, *token);
      reloaded.push_back("the ready token (" + options.token_file + ")");
    } else {
      log_error("SIGHUP: " + error + "; the ready token in use is kept");
    }
  }
  // Worked: when both succeed, the line reads "the certificate and key (...) and the ready token
  // (...)". There are at most two parts.
  std::string what = reloaded.empty() ? std::string("nothing") : reloaded[0];
  if (reloaded.size() > 1) what += " and " + reloaded[1];
  log_event("reloaded on SIGHUP: " + what + ", for the connections from now on");
  log_event("not reloaded on SIGHUP, a restart changes them: the address, the port, the "
            "backend and solver command, the limits");
}

int run_serve(const Options& options, std::string_view default_token) {
  std::string error;
  // Checked before anything else, so a folder that init never set up gets a hint to run it.
  if (!std::filesystem::exists(options.dir + "/server.pem")) {
    log_error(options.dir + " has no server.pem; run: solve-service init " + options.dir);
    return 1;
  }
  std::string address_origin;
  std::optional<std::string> address = served_address(options, &address_origin, &error);
  std::optional<ServerConfig> config =
      address ? make_server_config(options, *address, default_token, &error) : std::nullopt;
  if (!config) {
    log_error(error);
    return 1;
  }
  // The lock is taken only after the configuration checks, so a bad option is reported even while
  // another service holds the folder.
  if (!lock_service_folder(options.dir, &error)) {
    log_error(error);
    return 1;
  }
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals reach only the sigwait below.
  sigset_t handled_signals;
  sigemptyset(&handled_signals);
  sigaddset(&handled_signals, SIGINT);
  sigaddset(&handled_signals, SIGTERM);
  sigaddset(&handled_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);
  ServerHandle server = start_server(*config, &error);
  if (!server) {
    log_error(error);
    return 1;
  }
  // The port comes from the running server rather than from options.port, so --port 0 prints the
  // port the server reports and not 0.
  print_line("listening on " + config->address + ":" + std::to_string(server_port(*server)));
  log_event("address " + config->address + ": " + address_origin);
  log_event("backend: " + backend_description(*server));
  int signal_number = 0;
  // sigwait returns when one of the blocked signals arrives. HUP reloads and waits again, while
  // INT, TERM or a failing sigwait leave the loop and stop the server.
  while (sigwait(&handled_signals, &signal_number) == 0 && signal_number == SIGHUP) {
    reload_on_hangup(*server, *config, options);
  }
  log_event("stopping on signal " + std::to_string(signal_number));
  stop_server(server);
  log_event("stopped");
  return 0;
}

}  // namespace

int run_service(int argc, char** argv, std::string_view default_token) {
  try {
    // argv[0] is skipped when present. With argc 0 the list is empty, and parse_command_line
    // rejects it.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A top-level --help counts only when it is the sole word; "init DIR --help" is handled by
    // asks_for_help below.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      print_line(usage_text());
      return 0;
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
      print_line(std::string("solve-service ") + SOLVE_SERVICE_VERSION);
      return 0;
    }
    // The "#!" line of a Slurm job's batch script names this command.
    if (args.size() == 2 && args[0] == "run-job") return run_job_script(args[1]);
    // A job step names it with --step (see srun_command).
    if (args.size() == 3 && args[0] == "run-job" && args[1] == "--step") {
      return run_job_step(args[2]);
    }
    if (!args.empty() && args[0] == "account") {
      return run_account_command(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "status") {
      return run_status_command(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "cancel") {
      return run_cancel_command(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    // Help is checked before parsing, so "serve DIR --port x --help" prints serve's usage instead
    // of a parse error.
    if (!args.empty() && (args[0] == "init" || args[0] == "serve") && asks_for_help(args)) {
      print_line(usage_of(Usage, args[0]));
      return 0;
    }
    std::string error;
    std::optional<Options> options = parse_command_line(args, &error);
    if (!options) {
      log_error(error);
      // After the error line, the whole usage of every command follows.
      print_error_line(usage_text());
      return 1;
    }
    if (options->command == "init") return run_init(*options);
    return run_serve(*options, default_token);
  } catch (const std::exception& e) {
    log_error(e.what());
    return 1;
  }
}

}  // namespace service
