#include "model/path_rules.h"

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
