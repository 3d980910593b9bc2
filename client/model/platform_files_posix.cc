#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/model/platform_files.h"

InputFile open_input_file(const std::string& path, bool /*text: no text mode here*/) {
  // Opened without waiting, so a FIFO with no writer cannot hold the run;
  // it is refused below with everything else that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const int flags = ::fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  InputFile file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

PresenceAnswer query_presence(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return {Presence::Present, ""};
  if (errno == ENOENT || errno == ENOTDIR) return {Presence::Absent, ""};
  return {Presence::Unknown, std::strerror(errno)};
}
