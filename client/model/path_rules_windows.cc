#include "client/model/path_rules.h"

#include <windows.h>

std::size_t file_name_start(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return separator + 1;
  // "D:model" names model in the current directory of drive D.
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return has_drive ? 2 : 0;
}

std::size_t file_name_end(const std::string& path) {
  const std::size_t colon = path.find(':', file_name_start(path));
  return colon == std::string::npos ? path.size() : colon;
}

std::string join_directory_and_name(const std::string& directory, const std::string& name) {
  return directory + '\\' + name;
}

std::optional<std::string> absolute_path(const std::string& path, std::string* reason) {
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    *reason = "system error " + std::to_string(GetLastError());
    return std::nullopt;
  }
  std::string absolute(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, absolute.data(), nullptr);
  if (length == 0 || length >= needed) {
    *reason = "system error " + std::to_string(GetLastError());
    return std::nullopt;
  }
  absolute.resize(length);
  return absolute;
}
