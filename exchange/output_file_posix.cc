#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "exchange/output_file.h"

PendingFile::~PendingFile() {
  if (fd >= 0) ::close(fd);
  if (!path.empty()) ::unlink(path.c_str());
}

bool create_pending_file(const std::string& target, PendingFile* file) {
  static std::atomic<unsigned> counter{0};
  // The name does not grow with target's, so any name that fits works.
  const std::string directory = target.substr(0, target.rfind('/') + 1);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = directory + ".solve-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file->path = path;
      file->fd = fd;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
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

bool commit_pending_file(PendingFile& file, const std::string& target) {
  if (::fsync(file.fd) != 0) return false;
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return false;
  if (std::rename(file.path.c_str(), target.c_str()) != 0) return false;
  file.path.clear();
  return true;
}
