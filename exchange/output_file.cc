#include "exchange/output_file.h"

#include <atomic>

#include "model/path_rules.h"

PendingFile::~PendingFile() {
  if (fd >= 0) close_file(fd);
  if (!path.empty()) remove_file(path);
}

bool create_pending_file(const std::string& target, PendingFile* file) {
  static std::atomic<unsigned> counter{0};
  // The name does not grow with target's, so any name that fits works.
  const std::string directory = target.substr(0, file_name_start(target));
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = directory + ".solve-" + std::to_string(current_process_id()) + "-" +
                             std::to_string(counter++) + ".tmp";
    bool taken = false;
    const int fd = create_new_file(path, &taken);
    if (fd >= 0) {
      file->path = path;
      file->fd = fd;
      return true;
    }
    if (!taken) return false;
  }
  return false;
}

bool commit_pending_file(PendingFile& file, const std::string& target) {
  const int fd = file.fd;
  file.fd = -1;
  if (!sync_and_close_file(fd)) return false;
  if (!replace_file(file.path, target)) return false;
  file.path.clear();
  return true;
}
