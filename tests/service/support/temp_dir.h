#pragma once

#include <string>

namespace service {

// A fresh directory under the system temporary directory, removed with all
// its contents when the object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // path + "/" + name
  std::string file(const std::string& name) const;

  std::string path;
};

// Writes content to path (mode 0755 when executable), or fails the test.
void write_test_file(const std::string& path, const std::string& content,
                     bool executable = false);

// The content of path; empty when it cannot be read.
std::string read_test_file(const std::string& path);

}  // namespace service
