#include "client/model/model_path.h"

#include "client/console/console.h"
#include "client/model/path_rules.h"
#include "client/model/platform_files.h"

namespace {

std::string file_name_of(const std::string& path) {
  const std::size_t start = file_name_start(path);
  return path.substr(start, file_name_end(path) - start);
}

// Where the extension of a file name starts; npos when it has none.
std::size_t extension_start(const std::string& name) {
  if (name == "." || name == "..") return std::string::npos;
  const std::size_t dot = name.rfind('.');
  // A dot that only starts the name (".profile", ".nl") makes no extension.
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  return dot;
}

}  // namespace

std::string path_extension(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::size_t dot = extension_start(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string path_stem(const std::string& path) {
  const std::string name = file_name_of(path);
  return name.substr(0, extension_start(name));
}

bool normalize_model_path(ModelPath& path) {
  if (path_extension(path).empty()) {
    // An alternate stream name after the file name is dropped here.
    path = path.substr(0, file_name_end(path)) + ModelExtension;
  }
  if (path_extension(path) != ModelExtension) {
    log_error("File extension must be '.nl'.");
    return false;
  }
  return true;
}

bool model_exists(const ModelPath& path) {
  const PresenceAnswer answer = query_presence(path);
  if (answer.presence == Presence::Absent) {
    log_error("File " + path + " does not exist.");
    return false;
  }
  if (answer.presence == Presence::Unknown) {
    log_error("Cannot check file " + path + ": " + answer.reason + ".");
    return false;
  }
  return true;
}
