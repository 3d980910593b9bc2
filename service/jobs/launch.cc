#include "service/jobs/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

}  // namespace

int run_job_script(const std::string& script_path) {
  std::string text, error;
  if (!read_whole_file(script_path, &text, &error, MaxScriptBytes)) {
    return not_started("cannot read " + script_path, errno != 0 ? errno : EIO);
  }
  std::optional<std::vector<std::string>> words = batch_script_words(text);
  if (!words) return not_started(script_path + " is not a job script", ENOEXEC);
  words->push_back("stub");
  words->push_back("-AMPL");
  std::vector<char*> argv;
  for (std::string& word : *words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return not_started("cannot start " + (*words)[0], errno);
}

}  // namespace service
