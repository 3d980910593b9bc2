#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "exchange/output_file.h"

PendingFile::~PendingFile() {
  if (fd >= 0) _close(fd);
  if (!path.empty()) DeleteFileA(path.c_str());
}

bool create_pending_file(const std::string& target, PendingFile* file) {
  static std::atomic<unsigned> counter{0};
  const std::string directory = target.substr(0, target.find_last_of("\\/") + 1);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = directory + ".solve-" + std::to_string(_getpid()) + "-" +
                             std::to_string(counter++) + ".tmp";
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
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
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, 1u << 30);
    const int written = _write(file.fd, data.data() + done, static_cast<unsigned>(chunk));
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool commit_pending_file(PendingFile& file, const std::string& target) {
  if (_commit(file.fd) != 0) return false;
  const int fd = file.fd;
  file.fd = -1;
  if (_close(fd) != 0) return false;
  // rename() will not replace an existing file on Windows.
  if (!MoveFileExA(file.path.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  file.path.clear();
  return true;
}
