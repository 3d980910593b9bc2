#include "client/exchange/output_file.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "client/model/path_rules.h"

namespace {

// The pending file's name as a signal handler reads it: written whole
// before the flag is set, and the flag cleared before the name changes.
// The client has one pending file at a time.
char signal_path[4096];
volatile std::sig_atomic_t signal_path_set = 0;

void forget_for_signals() {
  signal_path_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool remember_for_signals(const std::string& path) {
  if (path.size() >= sizeof signal_path) return false;
  forget_for_signals();
  std::memcpy(signal_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signal_path_set = 1;
  return true;
}

void end_on_signal(int signal_number) {
  if (signal_path_set) remove_file_from_signal_handler(signal_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

CommitCalls platform_commit_calls{sync_and_close_file, replace_file};

}  // namespace

PendingFile::~PendingFile() {
  if (fd >= 0) close_file(fd);
  if (!path.empty()) {
    remove_file(path);
    forget_for_signals();
  }
}

bool create_pending_file(const std::string& target, PendingFile* file) {
  static std::atomic<unsigned> counter{0};
  // The name does not grow with target's, so any name that fits works.
  const std::string directory = target.substr(0, file_name_start(target));
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = directory + ".solve-" + std::to_string(current_process_id()) + "-" +
                             std::to_string(counter++) + ".tmp";
    // Named before it exists, so no moment passes with the file there and
    // a signal not knowing it.
    if (!remember_for_signals(path)) return false;
    bool taken = false;
    const int fd = create_new_file(path, &taken);
    if (fd >= 0) {
      file->path = path;
      file->fd = fd;
      // A user who restricted the earlier file keeps it restricted.
      return keep_mode_of(target, fd);
    }
    forget_for_signals();
    if (!taken) return false;
  }
  return false;
}

bool can_create_beside(const std::string& target) {
  PendingFile probe;
  return create_pending_file(target, &probe);
}

bool commit_pending_file(PendingFile& file, const std::string& target) {
  const int fd = file.fd;
  file.fd = -1;
  const CommitCalls& calls = commit_calls();
  if (!calls.sync_and_close(fd)) return false;
  if (!calls.replace(file.path, target)) return false;
  forget_for_signals();
  file.path.clear();
  return true;
}

void remove_pending_file_on_signals() {
  std::signal(SIGINT, end_on_signal);
  std::signal(SIGTERM, end_on_signal);
#ifdef SIGHUP
  std::signal(SIGHUP, end_on_signal);
#endif
}

CommitCalls& commit_calls() { return platform_commit_calls; }
