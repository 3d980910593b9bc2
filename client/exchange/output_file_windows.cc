#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>

#include "client/exchange/output_file.h"

int create_new_file(const std::string& path, bool* taken) {
  // Shared for deletion, so that a console interrupt, whose handler runs on
  // a thread of its own while the file is open, can still remove it.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return -1;
  }
  *taken = false;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(path.c_str());
  }
  return fd;
}

unsigned long current_process_id() { return static_cast<unsigned long>(_getpid()); }

// Windows files carry no POSIX mode; what they inherit from the folder
// applies as for any new file.
bool keep_mode_of(const std::string& /*target*/, int /*fd*/) { return true; }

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

FlushCall& flush_call() {
  static FlushCall call = _commit;
  return call;
}

bool sync_and_close_file(int fd) {
  const bool synced = flush_call()(fd) == 0;
  return _close(fd) == 0 && synced;
}

void close_file(int fd) { _close(fd); }

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

void remove_file_from_signal_handler(const char* path) { DeleteFileA(path); }

bool replace_file(const std::string& from, const std::string& to) {
  // rename() will not replace an existing file on Windows.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
