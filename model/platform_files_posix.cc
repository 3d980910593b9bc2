#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "model/platform_files.h"

InputFile open_input_file(const std::string& path, bool /*text: no text mode here*/) {
  InputFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  // POSIX opens a directory for reading without complaint.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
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
