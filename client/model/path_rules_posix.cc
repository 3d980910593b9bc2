#include "client/model/path_rules.h"

#include <filesystem>
#include <system_error>

std::size_t file_name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::size_t file_name_end(const std::string& path) { return path.size(); }

std::string join_directory_and_name(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + '/' + name;
}

std::optional<std::string> absolute_path(const std::string& path, std::string* reason) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    *reason = error.message();
    return std::nullopt;
  }
  return absolute.string();
}
