#pragma once

// POSIX only.

#include <sys/resource.h>

#include <cstddef>

// While it lives, no file this process writes may grow past `bytes`: a
// write past it fails with EFBIG, SIGXFSZ being ignored meanwhile. A full
// disk, for real, in one test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*handler_before_)(int) = nullptr;
};
