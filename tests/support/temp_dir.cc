/*
 * Creates a uniquely named directory under the system temporary folder, open only to its owner,
 * and removes it with all its contents on destruction. The free functions write, read and list
 * files, both for TempDir::write and for tests working on any path.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::random_device random;
  // Random names are tried up to 100 times; create_directory returns false for an existing name,
  // so two live TempDirs never share one.
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("solve-test-" + std::to_string(random()));
    // create_directory is false when the name is taken.
    if (std::filesystem::create_directory(candidate)) {
      // owner_all with the default replace option drops all group and other access.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights are added back first in case a test made the directory unreadable or unwritable,
  // which would stop remove_all. Errors are only collected, so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Joins with "/", which Windows paths accept as well.
std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view content) const {
  const std::string full = file(name);
  write_test_file(full, content);
  return full;
}

void write_test_file(const std::string& path, std::string_view content, bool executable) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Checked after the write, so a failed open or a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
}

// A file that cannot be opened puts nothing into the stream, so the result is "".
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> file_names_in(const std::string& directory) {
  std::vector<std::string> names;
  // directory_iterator skips "." and ".."; it throws when the directory cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because the iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}
