#include "model/model_path.h"

#include <filesystem>
#include <system_error>

#include "client/console.h"

std::string path_extension(const std::string& path) {
  return std::filesystem::path(path).extension().string();
}

std::string path_stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

bool normalize_model_path(ModelPath& path) {
  if (path_extension(path).empty()) path += ModelExtension;
  if (path_extension(path) != ModelExtension) {
    log_error("File extension must be '.nl'.");
    return false;
  }
  return true;
}

bool model_exists(const ModelPath& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // The library reports ENOENT and ENOTDIR as "not found"; every other
  // failure (a loop of links, no permission to search) is not an absence.
  if (status.type() == std::filesystem::file_type::not_found) {
    log_error("File " + path + " does not exist.");
    return false;
  }
  if (error) {
    log_error("Cannot check file " + path + ": " + error.message() + ".");
    return false;
  }
  return true;
}
