/*
 * Builds the command lines of Slurm's sbatch, salloc, srun, scontrol, scancel and squeue, runs
 * each through run_program with a time limit, and reads their output into records. batch_script
 * writes a job's script and batch_script_words reads it back. The script's first line names the
 * launcher with run-job, and srun_command runs the launcher with run-job --step on the same
 * script. Job records are read from scontrol's one-line form through field_of, and holders are
 * found with squeue under the name holder_name derives from the spool path. A failed command
 * yields nullopt, false, an empty list or an error text, and a timeout is named with limit_text.
 */
#include "service/jobs/slurm.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "service/jobs/program.h"

namespace service {

namespace {

// What Linux reads of a script's "#!" line (BINPRM_BUF_SIZE).
constexpr std::size_t MaxInterpreterLine = 255;
// Both the "#!" line of batch_script and the tail of srun_command use this word, so the launcher
// is started the same way under sbatch and under srun.
const char* const RunJobWord = "run-job";

// The text of "Name=value" in a record of space-separated fields.
std::string field_of(const std::string& record, const std::string& name) {
  // Both the key and the record get a leading space, so a match always starts at a field boundary:
  // "Reason=" cannot match inside "XReason=", and the record's first field still matches. Example:
  // record "JobId=7 JobState=RUNNING\n" with name "JobState" gives "RUNNING", which ends at the
  // newline.
  std::string key = " " + name + "=";
  std::string padded = " " + record;
  std::size_t at = padded.find(key);
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size();
  std::size_t end = padded.find_first_of(" \n", start);
  return padded.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// from_chars leaves value at 0 when the text is empty or starts with no digit, so a missing field
// reads as 0; any characters after the digits are ignored.
int number_of(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Only trailing newlines and spaces are removed, so one-line output from a command compares and
// logs without its line end.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// "30 s", or "200 ms" for a limit of no whole seconds.
std::string limit_text(int time_limit_ms) {
  // 30000 gives "30 s" and 1500 gives "1500 ms".
  if (time_limit_ms % 1000 == 0) return std::to_string(time_limit_ms / 1000) + " s";
  return std::to_string(time_limit_ms) + " ms";
}

// The service's environment, as sbatch and srun pass it on by default, and
// the solver's time in it.
std::string exported_time_limit(const SolverCommand& command) {
  // A limit of 60 s gives "--export=ALL,SOLVE_TIME_LIMIT=60".
  return "--export=ALL," + time_limit_setting(command);
}

}  // namespace

std::optional<std::string> batch_script(const std::string& launcher,
                                        const std::vector<std::string>& words) {
  std::string first = "#!" + launcher + " " + RunJobWord;
  // The kernel splits a "#!" line at the first whitespace into interpreter and argument, so a
  // launcher path with a space, tab or newline would not be run as written. A line longer than the
  // kernel reads would be cut short.
  if (first.size() > MaxInterpreterLine || launcher.find_first_of(" \t\n") != std::string::npos) {
    return std::nullopt;
  }
  std::string text = first + "\n";
  for (const std::string& word : words) {
    // A line break inside a word would split it into lines that batch_script_words rejects or
    // misreads.
    if (word.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // The '>' prefix gives even an empty word its own line, and batch_script_words reads that line
    // back as "".
    text += ">" + word + "\n";
  }
  return text;
}

int slurm_job_memory_mb(int slurm_memory_mb, std::uint64_t solver_memory_bytes) {
  if (slurm_memory_mb > 0) return slurm_memory_mb;
  const std::uint64_t mebibyte = 1u << 20;
  // Rounds up to whole MiB: 1 byte gives 1, 1048577 bytes give 2, and 0 bytes give 0 (the
  // cluster's default). The cap at 2^30 keeps the result within int.
  std::uint64_t megabytes = solver_memory_bytes / mebibyte + (solver_memory_bytes % mebibyte != 0);
  return static_cast<int>(std::min<std::uint64_t>(megabytes, 1u << 30));
}

std::optional<std::vector<std::string>> batch_script_words(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  // Only the "#!" prefix of the first line is checked. Since the text ends in "\n", getline yields
  // no empty last line, so any empty or unprefixed line after the first rejects the whole text.
  if (!std::getline(lines, line) || line.rfind("#!", 0) != 0) return std::nullopt;
  std::vector<std::string> words;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '>') return std::nullopt;
    words.push_back(line.substr(1));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

std::vector<std::string> sbatch_command(const SlurmSettings& settings, const std::string& folder,
                                        const std::string& job_name, const SolverCommand& command) {
  // With a 60 s limit, a 10 s grace and 5 s of slack, run_seconds is 75. (75 + 59) / 60 gives
  // --time=2, which is in minutes.
  const int run_seconds =
      command.time_limit_seconds + command.kill_grace_seconds + JobStartSlackSeconds;
  std::vector<std::string> argv = {"sbatch",
                                   "--parsable",
                                   "--job-name=" + job_name,
                                   "--chdir=" + folder,
                                   "--output=" + folder + "/solver.log",
                                   "--nodes=1",
                                   "--ntasks=1",
                                   "--cpus-per-task=" + std::to_string(settings.cpus),
                                   "--time=" + std::to_string((run_seconds + 59) / 60),
                                   "--requeue",
                                   exported_time_limit(command)};
  if (settings.memory_mb > 0) argv.push_back("--mem=" + std::to_string(settings.memory_mb));
  if (!settings.partition.empty()) argv.push_back("--partition=" + settings.partition);
  // The script path goes last, after every option, as sbatch's argument.
  argv.push_back(folder + "/job.sbatch");
  return argv;
}

std::optional<SlurmJob> parse_job_record(const std::string& text) {
  SlurmJob job;
  job.state = field_of(text, "JobState");
  if (job.state.empty()) return std::nullopt;
  job.reason = field_of(text, "Reason");
  job.node = field_of(text, "BatchHost");
  // BatchHost is preferred. When it is absent or "(null)", NodeList is used instead, and a pending
  // job's "(null)" becomes "".
  if (job.node.empty() || job.node == "(null)") job.node = field_of(text, "NodeList");
  if (job.node == "(null)") job.node.clear();
  job.restarts = number_of(field_of(text, "Restarts"));
  // "0:15" gives status 0 and signal 15. Text with no colon is read whole as the status, with the
  // signal left at 0. An absent ExitCode gives 0 for both.
  std::string exit_code = field_of(text, "ExitCode");  // "STATUS:SIGNAL"
  std::size_t colon = exit_code.find(':');
  job.exit_status = number_of(exit_code.substr(0, colon));
  if (colon != std::string::npos) job.exit_signal = number_of(exit_code.substr(colon + 1));
  return job;
}

SlurmAnswer submit_job(const std::vector<std::string>& sbatch, int time_limit_ms) {
  ProgramRun run = run_program(sbatch, time_limit_ms);
  SlurmAnswer answer;
  answer.text = trimmed(run.output);
  // The order matters: a timeout message replaces any partial output, and the status message
  // applies only when nothing else is left to show.
  if (run.timed_out) answer.text = "sbatch did not answer within " + limit_text(time_limit_ms);
  if (answer.text.empty()) answer.text = "sbatch exited with status " + std::to_string(run.status);
  // --parsable prints "ID" or "ID;CLUSTER".
  answer.ok = run.status == 0 &&
              answer.text.find_first_not_of("0123456789;") == std::string::npos &&
              answer.text.find_first_not_of("0123456789") != 0;
  if (answer.ok) answer.text = answer.text.substr(0, answer.text.find(';'));
  return answer;
}

std::optional<SlurmJob> query_job(const std::string& id, std::string* error,
                                  int time_limit_ms) {
  ProgramRun run = run_program({"scontrol", "-o", "show", "job", id}, time_limit_ms);
  std::optional<SlurmJob> job;
  // A nonzero exit and a record with no JobState both fail the same way. error must then be
  // non-null, since it is written.
  if (run.status == 0) job = parse_job_record(run.output);
  if (!job) {
    *error = run.timed_out ? "scontrol did not answer within " + limit_text(time_limit_ms)
                           : trimmed(run.output);
  }
  return job;
}

bool cancel_job(const std::string& id, int time_limit_ms) {
  return run_program({"scancel", id}, time_limit_ms).status == 0;
}

bool signal_job(const std::string& id, const std::string& signal_name, int time_limit_ms) {
  return run_program({"scancel", "--signal=" + signal_name, "--full", id}, time_limit_ms)
             .status == 0;
}

bool release_job(const std::string& id, int time_limit_ms) {
  return run_program({"scontrol", "update", "JobId=" + id, "StartTime=now"}, time_limit_ms)
             .status == 0;
}

std::string slurm_terms(const SlurmSettings& settings, const SolverCommand& command) {
  return "partition " + (settings.partition.empty() ? "(the default)" : settings.partition) +
         ", " + std::to_string(settings.cpus) + " CPUs" +
         (settings.memory_mb > 0 ? ", " + std::to_string(settings.memory_mb) + " MB" : "") +
         ", time limit " + std::to_string(command.time_limit_seconds) + " s, kill grace " +
         std::to_string(command.kill_grace_seconds) + " s, queue limit " +
         std::to_string(settings.queue_limit_seconds) + " s, spool " + settings.spool;
}

std::string seconds_text(std::int64_t ns) {
  char text[32];
  // 400000000 ns gives "0.4".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / NanosPerSecond);
  return text;
}

SolveOutcome given_back(SolveOutcome outcome) {
  outcome.give_back = true;
  return outcome;
}

// With max_requeues 2, restarts of 0, 1 or 2 may run again, and a third restart may not.
bool may_run_again(int restarts, int max_requeues) { return restarts <= max_requeues; }

bool job_is_live(const std::string& state) {
  // Any state not on this list, including "" or one Slurm adds, counts as ended.
  for (const char* live :
       {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_HOLD",
        "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD"}) {
    if (state == live) return true;
  }
  return false;
}

std::string holder_name(const std::string& spool) {
  // FNV-1a: short, and the same in every build.
  std::uint32_t hash = 2166136261u;
  // The same spool path always gives the same name, in this process and after a restart.
  for (unsigned char c : spool) hash = (hash ^ c) * 16777619u;
  char hex[9];
  // Eight hex digits and the terminator fill hex exactly.
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return std::string("solve-service-holder-") + hex;
}

std::vector<std::string> salloc_command(const SlurmSettings& settings) {
  std::vector<std::string> argv = {"salloc",
                                   "--no-shell",
                                   "--job-name=" + holder_name(settings.spool),
                                   "--nodes=1",
                                   "--ntasks=1",
                                   "--cpus-per-task=" + std::to_string(settings.cpus),
                                   "--time=" + std::to_string(settings.hold_minutes)};
  if (settings.memory_mb > 0) argv.push_back("--mem=" + std::to_string(settings.memory_mb));
  if (!settings.partition.empty()) argv.push_back("--partition=" + settings.partition);
  return argv;
}

std::string allocation_of(const std::string& salloc_output) {
  const std::string key = "job allocation ";
  // Takes the first match, so output holding both "Pending job allocation 12" and "Granted job
  // allocation 12" gives "12". Reading stops at the first non-digit.
  std::size_t at = salloc_output.find(key);
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size();
  std::size_t end = salloc_output.find_first_not_of("0123456789", start);
  return salloc_output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int step_run_seconds(const SolverCommand& command) {
  return command.time_limit_seconds + command.kill_grace_seconds + JobStartSlackSeconds;
}

std::vector<std::string> srun_command(const SlurmSettings& settings, const std::string& holder,
                                      const std::string& folder, const SolverCommand& command) {
  int seconds = step_run_seconds(command);
  char limit[32];
  // 75 s gives "1:15".
  std::snprintf(limit, sizeof limit, "%d:%02d", seconds / 60, seconds % 60);
  std::vector<std::string> argv = {"srun",
                                   "--jobid=" + holder,
                                   "--nodes=1",
                                   "--ntasks=1",
                                   "--exclusive",
                                   "--cpus-per-task=" + std::to_string(settings.cpus),
                                   std::string("--time=") + limit,
                                   "--chdir=" + folder,
                                   "--output=" + folder + "/solver.log",
                                   exported_time_limit(command)};
  if (settings.memory_mb > 0) argv.push_back("--mem=" + std::to_string(settings.memory_mb));
  argv.insert(argv.end(), {settings.launcher, RunJobWord, "--step", folder + "/job.sbatch"});
  return argv;
}

std::vector<SlurmHolder> parse_holder_lines(const std::string& text) {
  std::vector<SlurmHolder> holders;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    SlurmHolder holder;
    // Lines with fewer than two fields, or with an id that is not all digits, are skipped. A
    // missing node leaves node as "".
    if (!(fields >> holder.id >> holder.state)) continue;
    if (holder.id.find_first_not_of("0123456789") != std::string::npos) continue;
    fields >> holder.node;
    holders.push_back(holder);
  }
  return holders;
}

std::optional<std::vector<SlurmHolder>> list_holders(const std::string& name, std::string* error,
                                                     int time_limit_ms) {
  ProgramRun run =
      run_program({"squeue", "-h", "--me", "-n", name, "-o", "%i %T %N"}, time_limit_ms);
  if (run.status != 0) {
    *error = run.timed_out ? "squeue did not answer within " + limit_text(time_limit_ms)
                           : trimmed(run.output);
    return std::nullopt;
  }
  return parse_holder_lines(run.output);
}

std::vector<std::string> list_steps(const std::string& id, int time_limit_ms) {
  ProgramRun run = run_program({"squeue", "-h", "-s", "-j", id, "-o", "%i"}, time_limit_ms);
  std::vector<std::string> steps;
  // When squeue fails, the result is an empty list, the same as a job with no steps.
  std::istringstream lines(run.status == 0 ? run.output : "");
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t dot = line.find('.');
    // Lines of other jobs are skipped. "12.0" gives "12.0", while "12.extern" and "12.batch" fail
    // the all-digits test.
    if (dot == std::string::npos || line.substr(0, dot) != id) continue;
    std::string step = trimmed(line.substr(dot + 1));
    if (!step.empty() && step.find_first_not_of("0123456789") == std::string::npos) {
      steps.push_back(id + "." + step);
    }
  }
  return steps;
}

bool controller_unreachable(const std::string& words) {
  // A plain substring test on Slurm's message text, so it holds only while Slurm prints these
  // exact words.
  return words.find("Unable to contact slurm controller") != std::string::npos;
}

}  // namespace service
