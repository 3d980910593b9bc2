/*
 * Gives each test a private directory under the system temporary directory, removed with its
 * contents, plus helpers that write a file (optionally executable) and read one back whole.
 */
#include "tests/service/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace service {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "service-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so on success the pattern itself is the new path. On
  // failure path stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  EXPECT_FALSE(path.empty()) << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::file(const std::string& name) const { return path + "/" + name; }

void write_test_file(const std::string& path, const std::string& content, bool executable) {
  {
    // The inner scope closes the stream before permissions change. ASSERT_TRUE in a void function
    // fails the test and returns at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
  }
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  }
}

std::string read_test_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace service
