#pragma once

// What the checks and the codec need from the file system, for each platform
// (platform_files_posix.cc, platform_files_windows.cc).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for reading, in the platform's text mode when text is true
// (on Windows CRLF then reads as one line end). Null when it cannot be
// opened or is not a regular file (a directory, a FIFO, a device), without
// waiting on a FIFO that has no writer.
InputFile open_input_file(const std::string& path, bool text);

// The size of an open regular file; nothing for anything else.
std::optional<std::uint64_t> regular_file_size(std::FILE* file);

enum class Presence { Present, Absent, Unknown };

struct PresenceAnswer {
  Presence presence = Presence::Unknown;
  std::string reason;  // the system's words, when Unknown
};

// Asks what is at path, following symbolic links. Absent only for the
// platform's answers that mean nothing is there (POSIX: ENOENT, ENOTDIR;
// Windows: file not found, path not found, bad network path, invalid name).
PresenceAnswer query_presence(const std::string& path);
