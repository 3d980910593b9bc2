#include <windows.h>

#include <sys/stat.h>

#include "client/model/platform_files.h"

namespace {

bool means_nothing_is_there(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_NETPATH || error == ERROR_INVALID_NAME;
}

std::string system_message(DWORD error) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : message;
}

}  // namespace

InputFile open_input_file(const std::string& path, bool text) {
  // Windows refuses to open a directory as a stream; a device (NUL, CON, a
  // pipe) opens, and is refused here.
  InputFile file(std::fopen(path.c_str(), text ? "r" : "rb"));
  if (!file) return nullptr;
  struct _stat64 info;
  if (_fstat64(_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return nullptr;
  }
  return file;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* file) {
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

PresenceAnswer query_presence(const std::string& path) {
  // Opening with no access right follows links and works on directories.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {Presence::Present, ""};
  }
  const DWORD error = GetLastError();
  if (means_nothing_is_there(error)) return {Presence::Absent, ""};
  return {Presence::Unknown, system_message(error)};
}
