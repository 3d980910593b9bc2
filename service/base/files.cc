#include "service/base/files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {

namespace {

std::string errno_text() { return std::strerror(errno); }

bool write_all(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The replacement keeps the owner of the file it replaces, so that root
// changing a service's file (an account command, say) leaves it the
// service's. True when there is nothing to replace or nothing to change.
bool keep_owner(int fd, const std::string& path) {
  struct stat old_file {};
  if (::stat(path.c_str(), &old_file) != 0) return true;
  struct stat new_file {};
  if (::fstat(fd, &new_file) != 0) return false;
  if (old_file.st_uid == new_file.st_uid && old_file.st_gid == new_file.st_gid) return true;
  return ::fchown(fd, old_file.st_uid, old_file.st_gid) == 0;
}

std::string directory_of(const std::string& path) {
  std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

std::string temporary_prefix(const std::string& path) {
  std::string prefix(".");
  prefix.append(std::filesystem::path(path).filename().string()).append(".");
  return prefix;
}

// What mkstemp puts in place of its XXXXXX.
constexpr std::size_t TemporarySuffixLength = 6;

}  // namespace

bool sync_directory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool is_temporary_name_for(const std::string& path, const std::string& name) {
  std::string prefix = temporary_prefix(path);
  if (name.size() != prefix.size() + TemporarySuffixLength ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

bool remove_stale_temporaries(const std::string& path, std::size_t* removed,
                              std::string* error) {
  *removed = 0;
  std::string directory = directory_of(path);
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_temporary_name_for(path, name) || !it->is_regular_file(ec)) continue;
    if (!std::filesystem::remove(it->path(), ec)) break;
    ++*removed;
  }
  if (ec) {
    *error = "cannot remove temporary copies of " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& path, std::string* out, std::string* error,
                     std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + errno_text();
    return false;
  }
  out->clear();
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) <= max_bytes) {
    out->reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + errno_text();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out->size()) {
      *error = path + " holds more than " + std::to_string(max_bytes) + " bytes";
      ::close(fd);
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_file_atomically(const std::string& path, const std::string& content,
                           mode_t mode, std::string* error, FileSyncCall sync) {
  std::string directory = directory_of(path);
  std::string temporary =
      (std::filesystem::path(directory) / temporary_prefix(path)).string() + "XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + path + ": " + errno_text();
    return false;
  }
  bool ok = keep_owner(fd, path) && ::fchmod(fd, mode) == 0 && write_all(fd, content) &&
            sync(fd) == 0;
  std::string reason = ok ? std::string() : errno_text();
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno_text();
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno_text();
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    *error = "cannot write " + path + ": " + reason;
    return false;
  }
  if (!sync_directory(directory)) {
    *error = "cannot flush directory " + directory + ": " + errno_text();
    return false;
  }
  return true;
}

}  // namespace service
