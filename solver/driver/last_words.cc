#include "solver/driver/last_words.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "solver/driver/stop_answer.h"

namespace solver {

namespace {

const int FatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Set before the handler is installed and only read by it.
struct LastWords {
  std::string path, temporary, text, line;
};
LastWords* armed = nullptr;
struct sigaction before[sizeof FatalSignals / sizeof FatalSignals[0]];

extern "C" void say_last_words(int) {
  write_fully(STDERR_FILENO, armed->line.data(), armed->line.size());
  if (!claim_the_answer_for_last_words()) {
    // The run's answer is written, or being written: by the stop watch,
    // which ends the process itself, or by the solve, which has finished.
    if (stop_watch_answers_elsewhere()) wait_for_the_stop_watch();
    ::_exit(1);
  }
  int fd = armed->path.empty()
               ? -1
               : ::open(armed->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    write_fully(fd, armed->text.data(), armed->text.size());
    bool kept = ::fsync(fd) == 0;
    kept = ::close(fd) == 0 && kept;
    if (!kept || ::rename(armed->temporary.c_str(), armed->path.c_str()) != 0) {
      ::unlink(armed->temporary.c_str());
    }
  }
  ::_exit(1);
}

}  // namespace

bool write_fully(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t wrote = ::write(fd, p, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    p += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

void arm_last_words(const std::string& path, const std::string& text, const std::string& line) {
  static LastWords words;
  if (armed != nullptr) disarm_last_words();
  words = {path, path + ".failed-" + std::to_string(::getpid()), text, line + "\n"};
  armed = &words;
  struct sigaction action {};
  action.sa_handler = say_last_words;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    ::sigaction(FatalSignals[i], &action, &before[i]);
  }
}

void disarm_last_words() {
  if (armed == nullptr) return;
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    ::sigaction(FatalSignals[i], &before[i], nullptr);
  }
  armed = nullptr;
}

}  // namespace solver
