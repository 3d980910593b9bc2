#pragma once

#include <string>
#include <string_view>
#include <vector>

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;
  // Writes content to name (binary) and returns its full path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Writes content to path (binary), executable by its owner when asked;
// throws when it cannot.
void write_test_file(const std::string& path, std::string_view content, bool executable = false);

// The whole content of a file ("" when it cannot be read).
std::string read_text_file(const std::string& path);

// The names of the entries in directory, sorted.
std::vector<std::string> file_names_in(const std::string& directory);
