#include "service/jobs/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "service/base/files.h"
#include "service/jobs/slurm.h"

namespace service {

namespace {

constexpr int NotStarted = 127;
constexpr std::size_t MaxScriptBytes = 1 << 20;

int not_started(const std::string& what, int error_number) {
  std::string error;
  write_file_atomically("launch.error", std::to_string(error_number) + "\n", 0600, &error);
  std::fprintf(stderr, "solve-service run-job: %s: %s\n", what.c_str(),
               std::strerror(error_number));
  return NotStarted;
}

// The script's words and "stub -AMPL"; nothing (with launch.error
// written) when the script cannot be read.
std::optional<std::vector<std::string>> solver_words(const std::string& script_path) {
  std::string text, error;
  if (!read_whole_file(script_path, &text, &error, MaxScriptBytes)) {
    not_started("cannot read " + script_path, errno != 0 ? errno : EIO);
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> words = batch_script_words(text);
  if (!words) {
    not_started(script_path + " is not a job script", ENOEXEC);
    return std::nullopt;
  }
  words->push_back("stub");
  words->push_back("-AMPL");
  return words;
}

int exec_words(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return not_started("cannot start " + words[0], errno);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int run_job_script(const std::string& script_path) {
  std::optional<std::vector<std::string>> words = solver_words(script_path);
  if (!words) return NotStarted;
  return exec_words(*words);
}

int run_job_step(const std::string& script_path) {
  std::string error;
  write_file_atomically("step.id",
                        environment("SLURM_JOB_ID") + "." + environment("SLURM_STEP_ID") + " " +
                            environment("SLURMD_NODENAME") + "\n",
                        0600, &error);
  std::optional<std::vector<std::string>> words = solver_words(script_path);
  if (!words) return NotStarted;
  // Ignored before the fork, so no SIGTERM can end this process in between.
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  pid_t pid = ::fork();
  if (pid < 0) return not_started("cannot start " + (*words)[0], errno);
  if (pid == 0) {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    ::_exit(exec_words(*words));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return NotStarted;
  }
  bool signalled = WIFSIGNALED(status);
  int code = signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  write_file_atomically("solver.end",
                        std::string(signalled ? "signalled " : "exited ") + std::to_string(code) +
                            "\n",
                        0600, &error);
  return signalled ? 128 + code : code;
}

bool parse_solver_end(const std::string& text, bool* signalled, int* code) {
  for (const char* word : {"exited ", "signalled "}) {
    std::string prefix = word;
    if (text.rfind(prefix, 0) != 0) continue;
    std::string number = text.substr(prefix.size());
    while (!number.empty() && number.back() == '\n') number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *signalled = prefix == "signalled ";
    *code = std::atoi(number.c_str());
    return true;
  }
  return false;
}

}  // namespace service
