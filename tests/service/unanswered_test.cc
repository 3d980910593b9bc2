// The records of charged solves not yet answered: their text, their
// writing, a write that fails, and what a start finds of them.

#include "service/accounts/unanswered.h"

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// Sixty-four lowercase characters, the hash shape the parser takes; the broken cases below show
// that 63 characters or uppercase ones are refused.
const std::string Hash(64, 'a');

UnansweredSolve alice_job(std::uint32_t number) {
  // The folder is only text stored in the record; nothing here creates it.
  return UnansweredSolve{Hash, "alice", number, "/tmp/solve-service-job-Ab12Cd"};
}

TEST(UnansweredRecord, OnlyAWholeRecordReadsBack) {
  const std::string whole = format_unanswered(alice_job(7));
  EXPECT_EQ(whole,
            "hash=" + Hash + "\naccount=alice\njob=7\nfolder=/tmp/solve-service-job-Ab12Cd\n");
  UnansweredSolve read;
  ASSERT_TRUE(parse_unanswered(whole, &read));
  // Formatting a parsed record gives back the same bytes, field order included.
  EXPECT_EQ(format_unanswered(read), whole);
  const std::string no_folder = "hash=" + Hash + "\naccount=sha256:0123456789ab\njob=1\nfolder=\n";
  ASSERT_TRUE(parse_unanswered(no_folder, &read));
  EXPECT_EQ(read.job_folder, "");
  EXPECT_EQ(read.account, "sha256:0123456789ab");
  // Each text must be refused: empty, missing its final newline, an extra field, a short or
  // uppercase hash, a non-numeric or negative job, or fields out of order.
  const std::string broken[] = {
      "",
      whole.substr(0, whole.size() - 1),  // cut before its last newline
      whole + "extra=1\n",
      "hash=" + std::string(63, 'a') + "\naccount=alice\njob=7\nfolder=\n",
      "hash=" + std::string(64, 'A') + "\naccount=alice\njob=7\nfolder=\n",
      "hash=" + Hash + "\naccount=alice\njob=7x\nfolder=\n",
      "hash=" + Hash + "\naccount=alice\njob=-1\nfolder=\n",
      "hash=" + Hash + "\njob=7\naccount=alice\nfolder=\n",
  };
  for (const std::string& text : broken) {
    EXPECT_FALSE(parse_unanswered(text, &read)) << text;
  }
}

TEST(UnansweredRecord, WrittenRecordsAreFoundAtStartAndForgottenOnceAnswered) {
  TempDir dir;
  const std::string folder = dir.file("unanswered");
  std::string first, second, error;
  ASSERT_TRUE(record_unanswered(folder, "run", alice_job(1), &first, &error)) << error;
  ASSERT_TRUE(record_unanswered(folder, "run", alice_job(2), &second, &error)) << error;
  EXPECT_NE(first, second);
  // A write killed before its rename, and a file that is no record.
  write_test_file(folder + "/.job-run-3.Xy12Zq", "hash=");
  write_test_file(folder + "/job-run-4", "not a record\n");

  std::vector<LeftRecord> left;
  ASSERT_TRUE(left_unanswered(folder, &left, &error)) << error;
  // The two written records plus job-run-4, listed as unreadable.
  ASSERT_EQ(left.size(), 3u);
  int readable = 0;
  for (const LeftRecord& record : left) {
    readable += record.readable;
    if (record.readable) {
      EXPECT_EQ(record.solve.key_hash, Hash) << record.path;
    } else {
      EXPECT_EQ(record.path, folder + "/job-run-4");
    }
  }
  EXPECT_EQ(readable, 2);
  EXPECT_EQ(file_names_in(folder), (std::vector<std::string>{"job-run-1", "job-run-2", "job-run-4"}))
      << "the temporary copy is removed";

  ASSERT_TRUE(forget_unanswered(first, &error)) << error;
  // Forgetting the same record twice succeeds both times.
  ASSERT_TRUE(forget_unanswered(first, &error)) << "a record already gone is no fault";
  ASSERT_TRUE(left_unanswered(folder, &left, &error)) << error;
  EXPECT_EQ(left.size(), 2u);

  // A folder that never existed is success with an empty list, not an error.
  ASSERT_TRUE(left_unanswered(dir.file("never-made"), &left, &error)) << error;
  EXPECT_TRUE(left.empty());
}

TEST(UnansweredRecord, AWriteThatFailsLeavesNoRecordAndSaysWhy) {
  TempDir dir;
  const std::string folder = dir.file("unanswered");
  std::string path, error;
  {
    FileSizeLimit full(0);
    // record_unanswered must fail while `full` lives. After the scope, the error must name the
    // final record path, and the folder must hold no file, temporary or final.
    EXPECT_FALSE(record_unanswered(folder, "run", alice_job(1), &path, &error));
  }
  EXPECT_NE(error.find("cannot write " + folder + "/job-run-1"), std::string::npos) << error;
  EXPECT_EQ(file_names_in(folder), std::vector<std::string>{});
}

}  // namespace

}  // namespace service
