/*
 * Lowers the soft file-size limit for a scope; the destructor restores the limit and the earlier
 * SIGXFSZ handler.
 */
#include "tests/support/file_size_limit.h"

#include <csignal>
#include <stdexcept>

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  // SIGXFSZ is ignored first, so a write past the limit returns an error instead of ending the
  // process.
  handler_before_ = std::signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit limit = before_;
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &before_);
  std::signal(SIGXFSZ, handler_before_);
}
