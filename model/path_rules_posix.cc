#include "model/path_rules.h"

std::size_t file_name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::size_t file_name_end(const std::string& path) { return path.size(); }

std::string join_directory_and_name(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + '/' + name;
}
