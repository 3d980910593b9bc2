/*
 * POSIX calls behind the pending output file: an exclusive create, the target's permission bits
 * copied onto the open descriptor, a write loop, a flush through the replaceable flush_call
 * followed by close, and a rename over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "client/exchange/output_file.h"

int create_new_file(const std::string& path, bool* taken) {
  // O_EXCL turns an existing name into EEXIST, which *taken reports so the caller tries another
  // name; the umask narrows 0666 as for any create.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *taken = fd < 0 && errno == EEXIST;
  return fd;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool keep_mode_of(const std::string& target, int fd) {
  struct stat info;
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  return ::fchmod(fd, info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
}

bool write_pending_file(PendingFile& file, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(file.fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

FlushCall& flush_call() {
  static FlushCall call = ::fsync;
  return call;
}

bool sync_and_close_file(int fd) {
  const bool synced = flush_call()(fd) == 0;
  // The close runs even after a failed flush, so the descriptor is released either way and only
  // the combined result tells success.
  return ::close(fd) == 0 && synced;
}

void close_file(int fd) { ::close(fd); }

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void remove_file_from_signal_handler(const char* path) { ::unlink(path); }

bool replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
