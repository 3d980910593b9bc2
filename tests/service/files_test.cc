#include "service/base/files.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

TEST(ServiceFiles, AtomicWriteReplacesTheFileWithANewOne) {
  TempDir dir;
  std::string path = dir.write("state", "old text\n");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(write_file_atomically(path, "new text\n", 0600, &error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_text_file(path), "new text\n");
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ServiceFiles, AFailedWriteLeavesTheFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir.write("state", "old text\n");
  std::string error;
  {
    FileSizeLimit full_disk(16);
    EXPECT_FALSE(write_file_atomically(path, std::string(100, 'n'), 0600, &error));
  }
  EXPECT_NE(error.find("cannot write " + path), std::string::npos) << error;
  EXPECT_EQ(read_text_file(path), "old text\n");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ServiceFiles, AFailedFlushLeavesTheFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir.write("accounts", "old keys\n");
  std::string error;
  auto failing_sync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(write_file_atomically(path, "new keys\n", 0600, &error, failing_sync));
  EXPECT_NE(error.find("cannot write " + path + ": Input/output error"), std::string::npos)
      << error;
  EXPECT_EQ(read_text_file(path), "old keys\n");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"accounts"});
}

TEST(ServiceFiles, RemovesOnlyTheTemporaryCopiesOfThatFile) {
  TempDir dir;
  std::string path = dir.write("accounts", "current\n");
  for (const char* name : {".accounts.Ab3xYz", ".accounts.000000"}) dir.write(name, "stale keys\n");
  for (const char* name : {".accounts.Ab3xY", ".accounts.Ab3xYz1", ".accounts.Ab-xYz",
                           ".other.Ab3xYz", "accounts.Ab3xYz", ".accounts.Ab3xYz~"}) {
    dir.write(name, "not ours\n");
  }
  std::filesystem::create_directory(dir.file(".accounts.dir123"));
  std::size_t removed = 0;
  std::string error;
  ASSERT_TRUE(remove_stale_temporaries(path, &removed, &error)) << error;
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(file_names_in(dir.path()),
            (std::vector<std::string>{".accounts.Ab-xYz", ".accounts.Ab3xY", ".accounts.Ab3xYz1",
                                      ".accounts.Ab3xYz~", ".accounts.dir123", ".other.Ab3xYz",
                                      "accounts", "accounts.Ab3xYz"}));
  EXPECT_EQ(read_text_file(path), "current\n");
}

}  // namespace

}  // namespace service
