// The temporary file beside a target: created late, put in place whole,
// removed on every other path, signals included.
#include "client/exchange/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif

namespace {

TEST(PendingFile, CommitReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const std::string target = dir.write("m.sol", "earlier\n");
  PendingFile file;
  ASSERT_TRUE(create_pending_file(target, &file));
  EXPECT_EQ(file_names_in(dir.path()).size(), 2u);
  // Until the commit, the earlier file is there as it was.
  ASSERT_TRUE(write_pending_file(file, "new solution\n"));
  EXPECT_EQ(read_text_file(target), "earlier\n");
  ASSERT_TRUE(commit_pending_file(file, target));
  EXPECT_EQ(read_text_file(target), "new solution\n");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"});
}

// On Windows a file still open keeps its name after the delete, so there the
// empty folder also shows that both files were closed.
TEST(PendingFile, UncommittedFileIsRemoved) {
  TempDir dir;
  const std::string target = dir.file("m.sol");
  {
    PendingFile file;
    ASSERT_TRUE(create_pending_file(target, &file));
    ASSERT_TRUE(write_pending_file(file, "half"));
  }
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(can_create_beside(target));
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(can_create_beside(dir.file("missing/m.sol")));
}

#ifndef _WIN32
// The descriptors this process has open (the one that lists them included).
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A pending file given up closes its descriptor as it removes its name: the
// folder probe made before connecting, and a file whose write failed (the
// disk full, for real). On Windows an open file's name would stay.
TEST(PendingFile, AbandonedFileClosesItsDescriptor) {
  TempDir dir;
  const std::string target = dir.write("m.sol", "earlier\n");
  const std::size_t before = open_descriptors();
  EXPECT_TRUE(can_create_beside(target));
  EXPECT_EQ(open_descriptors(), before) << "after the folder probe";
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"});
  for (const std::size_t limit : {0, 4}) {
    {
      FileSizeLimit small_disk(limit);
      PendingFile file;
      ASSERT_TRUE(create_pending_file(target, &file)) << limit;
      EXPECT_FALSE(write_pending_file(file, "longer than the disk takes\n")) << limit;
    }
    EXPECT_EQ(open_descriptors(), before) << "after a failed write, limit " << limit;
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"}) << limit;
    EXPECT_EQ(read_text_file(target), "earlier\n") << limit;
  }
}
#endif

// Makes the flush the platform's sync_and_close_file calls fail with
// flush_errno while it lives, and notes the descriptor it was asked to flush.
class FailingFlush {
 public:
  explicit FailingFlush(int error) : saved_(flush_call()) {
    flush_errno = error;
    flushed_fd = -1;
    flush_call() = [](int fd) {
      flushed_fd = fd;
      errno = flush_errno;
      return -1;
    };
  }
  ~FailingFlush() { flush_call() = saved_; }
  FailingFlush(const FailingFlush&) = delete;
  FailingFlush& operator=(const FailingFlush&) = delete;

  static inline int flush_errno = 0;
  static inline int flushed_fd = -1;

 private:
  FlushCall saved_;
};

TEST(PendingFile, FailedFlushStopsTheCommitAndKeepsTheEarlierFile) {
  for (const int error : {EIO, ENOSPC}) {
    TempDir dir;
    const std::string target = dir.write("m.sol", "earlier\n");
    {
      PendingFile file;
      ASSERT_TRUE(create_pending_file(target, &file)) << error;
      ASSERT_TRUE(write_pending_file(file, "new solution\n")) << error;
      const int fd = file.fd;
      FailingFlush failing(error);
      EXPECT_FALSE(commit_pending_file(file, target)) << error;
      EXPECT_EQ(FailingFlush::flushed_fd, fd) << error;
      EXPECT_EQ(read_text_file(target), "earlier\n") << error;
      EXPECT_EQ(file_names_in(dir.path()).size(), 2u) << error;
      EXPECT_EQ(file.fd, -1) << error;
#ifndef _WIN32
      // Closed although the flush failed: nothing is left open.
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << error;
      EXPECT_EQ(errno, EBADF) << error;
#endif
    }
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"}) << error;
    EXPECT_EQ(read_text_file(target), "earlier\n") << error;
  }
}

#ifndef _WIN32
// In a child process: handlers installed, a pending file created, then
// signal_number raised; the child's wait status comes back.
int wait_status_of_signalled_child(const std::string& target, int signal_number) {
  const pid_t pid = fork();
  if (pid == 0) {
    remove_pending_file_on_signals();
    PendingFile file;
    if (!create_pending_file(target, &file) || !write_pending_file(file, "partial")) _exit(90);
    ::kill(::getpid(), signal_number);
    _exit(91);  // only when the signal did not end the process
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(PendingFile, TerminationSignalsRemoveItAndEndTheProcessAsTheyWould) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const std::string target = dir.write("m.sol", "earlier\n");
    const int status = wait_status_of_signalled_child(target, signal_number);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal_number << " exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"}) << signal_number;
    EXPECT_EQ(read_text_file(target), "earlier\n") << signal_number;
  }
}

TEST(PendingFile, SignalAfterTheCommitRemovesNothing) {
  TempDir dir;
  const std::string target = dir.file("m.sol");
  const pid_t pid = fork();
  if (pid == 0) {
    remove_pending_file_on_signals();
    PendingFile file;
    if (!create_pending_file(target, &file) || !write_pending_file(file, "whole") ||
        !commit_pending_file(file, target)) {
      _exit(90);
    }
    ::kill(::getpid(), SIGTERM);
    _exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_text_file(target), "whole");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.sol"});
}
#endif

}  // namespace
