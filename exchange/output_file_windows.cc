#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "exchange/output_file.h"

int create_new_file(const std::string& path, bool* taken) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  *taken = fd < 0 && errno == EEXIST;
  return fd;
}

unsigned long current_process_id() { return static_cast<unsigned long>(_getpid()); }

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

bool sync_and_close_file(int fd) {
  const bool synced = _commit(fd) == 0;
  return _close(fd) == 0 && synced;
}

void close_file(int fd) { _close(fd); }

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

bool replace_file(const std::string& from, const std::string& to) {
  // rename() will not replace an existing file on Windows.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
