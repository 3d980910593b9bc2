/*
 * Tests the usage log: one tab-separated line per solve or account change, with formatting and
 * parsing that round-trip. The reader skips torn or malformed lines and counts them. Further tests
 * cover per-account sums from a given day on, day validation and the result number taken from a
 * solution's text. The last ones cover appends that create a mode-0600 file, follow a rename,
 * survive a write cut short and, when run as root, give the log to the folder's owner.
 */
#include "service/accounts/usage_log.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/exchange/solution.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// queue_ms 1249 and run_ms 61950 show the rounding to tenths: they print as 1.2 and 62.0.
UsageLine solve_record(std::string account, bool given_back) {
  UsageLine line;
  line.time = "2026-12-17T20:54:48Z";
  line.connection = 7;
  line.job = 3;
  line.account = std::move(account);
  line.model_bytes = 21767;
  line.queue_ms = 1249;
  line.run_ms = 61950;
  line.solve_result_num = 0;
  line.status_word = "solved";
  line.given_back = given_back;
  return line;
}

// Records are compared by their formatted text.
bool same(const UsageLine& a, const UsageLine& b) {
  return format_usage_line(a) == format_usage_line(b);
}

TEST(UsageLog, WritesEachRecordAsOneLineOfTabSeparatedFields) {
  UsageLine failed = solve_record("sha256:0123456789ab", true);
  failed.solve_result_num.reset();
  failed.status_word = "failed";
  failed.queue_ms = 0;
  failed.run_ms = 49;
  // A solve line holds time, "solve", connection, job, account, model bytes, queue and run
  // seconds, result number, status and charged or "given back". A change line holds time,
  // "account", command, account, before and after. An absent number prints "-", and 49 ms prints
  // 0.0.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {format_usage_line(solve_record("alice", false)),
       "2026-12-17T20:54:48Z\tsolve\t7\t3\talice\t21767\t1.2\t62.0\t0\tsolved\tcharged"},
      {format_usage_line(failed),
       "2026-12-17T20:54:48Z\tsolve\t7\t3\tsha256:0123456789ab\t21767\t0.0\t0.0\t-\tfailed\t"
       "given back"},
      {format_account_change_line({"2026-12-17T21:00:00Z", "add", "bob", std::nullopt, 100}),
       "2026-12-17T21:00:00Z\taccount\tadd\tbob\t-\t100"},
      {format_account_change_line({"2026-12-17T21:00:00Z", "remove", "bob", 4, std::nullopt}),
       "2026-12-17T21:00:00Z\taccount\tremove\tbob\t4\t-"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(UsageLog, ReadsBackWhatItWrites) {
  // An account holding a quote must round-trip too.
  for (const UsageLine& line : {solve_record("alice", false), solve_record("x\"y", true)}) {
    std::optional<UsageLine> read = parse_usage_line(format_usage_line(line));
    ASSERT_TRUE(read) << format_usage_line(line);
    // Durations are kept to the tenth of a second.
    UsageLine rounded = line;
    // After rounding to tenths, 1249 ms reads back as 1200 and 61950 as 62000.
    rounded.queue_ms = 1200;
    rounded.run_ms = 62000;
    EXPECT_TRUE(same(*read, rounded)) << format_usage_line(*read);
    EXPECT_EQ(read->run_ms, 62000);
  }
  AccountChangeLine change{"2026-12-17T21:00:00Z", "add-solves", "sha256:0123456789ab", 3, 10};
  std::optional<AccountChangeLine> read =
      parse_account_change_line(format_account_change_line(change));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->command, "add-solves");
  EXPECT_EQ(read->account, "sha256:0123456789ab");
  EXPECT_EQ(read->before, std::optional<long long>(3));
  EXPECT_EQ(read->after, std::optional<long long>(10));
}

TEST(UsageLog, TheReaderSkipsTornAndMalformedLines) {
  const std::string solve = "2026-12-17T20:54:48Z\tsolve\t7\t3\talice\t21767\t1.2\t62.0\t0\tsolved\tcharged";
  const std::string change = "2026-12-17T21:00:00Z\taccount\tset\talice\t3\t10";
  // Each line below is skipped: a torn or unterminated line, an empty line, an extra field, a time
  // with a space or an impossible date, an empty account or one with a space, two decimals, a
  // negative connection, an unknown charge word, a non-numeric result, a short or non-numeric
  // change. Run-together lines lose only the first.
  const struct {
    std::string text;
    std::size_t solves, changes, skipped;
  } cases[] = {
      {"", 0, 0, 0},
      {solve + "\n" + change + "\n", 1, 1, 0},
      {solve + "\n" + solve.substr(0, 30), 1, 0, 1},  // a torn last line
      {solve, 0, 0, 1},                               // a whole line without its newline
      {solve + "\n\n", 1, 0, 1},
      {solve + "\textra\n", 0, 0, 1},
      {"2026-12-17 20:54:48Z" + solve.substr(20) + "\n", 0, 0, 1},
      {"2026-02-30T20:54:48Z" + solve.substr(20) + "\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t7\t3\t\t21767\t1.2\t62.0\t0\tsolved\tcharged\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t7\t3\tal ice\t21767\t1.2\t62.0\t0\tsolved\tcharged\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t7\t3\talice\t21767\t1.25\t62.0\t0\tsolved\tcharged\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t-7\t3\talice\t21767\t1.2\t62.0\t0\tsolved\tcharged\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t7\t3\talice\t21767\t1.2\t62.0\t0\tsolved\trefunded\n", 0, 0, 1},
      {"2026-12-17T20:54:48Z\tsolve\t7\t3\talice\t21767\t1.2\t62.0\tx\tsolved\tcharged\n", 0, 0, 1},
      {"2026-12-17T21:00:00Z\taccount\tset\talice\t3\n", 0, 0, 1},
      {"2026-12-17T21:00:00Z\taccount\tset\talice\tthree\t10\n", 0, 0, 1},
      // Two lines run together, as a torn one and the next would be.
      {solve.substr(0, 30) + solve + "\n" + change + "\n", 0, 1, 1},
  };
  for (const auto& c : cases) {
    UsageRecords records = parse_usage_text(c.text);
    EXPECT_EQ(records.solves.size(), c.solves) << c.text;
    EXPECT_EQ(records.changes.size(), c.changes) << c.text;
    EXPECT_EQ(records.skipped, c.skipped) << c.text;
  }
}

TEST(UsageLog, SumsEachAccountsSolvesFromADayOn) {
  std::vector<UsageLine> solves;
  // Bob's solve lies one second before the day used below and alice's first one at its very start.
  // The last entry is out of time order, and one solve is given back.
  for (const auto& [time, account, given_back] :
       {std::tuple{"2026-12-15T23:59:59Z", "bob", false},
        std::tuple{"2026-12-16T00:00:00Z", "alice", false},
        std::tuple{"2026-12-17T10:00:00Z", "alice", true},
        std::tuple{"2026-12-16T12:00:00Z", "alice", false}}) {
    UsageLine line = solve_record(account, given_back);
    line.time = time;
    line.run_ms = 1500;
    solves.push_back(line);
  }
  // An empty day sums everything. Alice has two charged and one given back, 3 × 1500 = 4500 ms
  // run, and her latest time rather than her last entry as last_solve.
  std::vector<AccountUsageSum> all = sum_usage(solves, "");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].account, "alice");
  EXPECT_EQ(all[0].charged, 2u);
  EXPECT_EQ(all[0].given_back, 1u);
  EXPECT_EQ(all[0].run_ms, 4500);
  EXPECT_EQ(all[0].last_solve, "2026-12-17T10:00:00Z");
  EXPECT_EQ(all[1].account, "bob");
  // From a day on includes its first second: bob's solve drops out, and all three of alice's stay.
  std::vector<AccountUsageSum> since = sum_usage(solves, "2026-12-16");
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].account, "alice");
  EXPECT_EQ(since[0].charged + since[0].given_back, 3u);
  EXPECT_TRUE(sum_usage(solves, "2026-12-18").empty());
}

TEST(UsageLog, DaysAreCalendarDates) {
  // The day must be zero-padded and must exist: a leap day passes only in a leap year, and month
  // 13, day 32, a trailing T, an empty string or a word fail.
  const struct {
    const char* day;
    bool valid;
  } cases[] = {{"2026-12-17", true}, {"2024-02-29", true}, {"2026-02-29", false},
               {"2026-13-01", false}, {"2026-12-32", false}, {"2026-1-17", false},
               {"2026-12-17T", false}, {"", false},         {"yesterday", false}};
  for (const auto& c : cases) EXPECT_EQ(is_utc_day(c.day), c.valid) << c.day;
}

TEST(UsageLog, TheResultNumberIsTheSolutionsLastObjnoLine) {
  // The number is the second field of the last objno line. A missing number, trailing words or no
  // objno line give none, and a failure solution yields the code it was built with.
  const struct {
    std::string solution;
    std::optional<int> want;
  } cases[] = {
      {failure_solution("refused", NlSummary{}, ResultBadModel), ResultBadModel},
      {"Optimal\n\nOptions\n3\n1\n1\n0\n1\n1\n1\n1\n0.5\n0.25\nobjno 0 0\n", 0},
      {"two\nobjno 0 100\nobjno 1 2\n", 2},
      {"no number\nobjno 0\n", std::nullopt},
      {"words after\nobjno 0 5 x\n", std::nullopt},
      {"solved by script: stub -AMPL\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(solve_result_num_of(c.solution), c.want) << c.solution;
}

TEST(UsageLog, AppendsWholeLinesToAFileOfMode0600AndFollowsARotation) {
  TempDir dir;
  std::string path = dir.file("usage.log");
  std::string error;
  ASSERT_TRUE(append_usage_line(path, solve_record("alice", false), &error)) << error;
  ASSERT_TRUE(append_account_change_line(path, {"2026-12-17T21:00:00Z", "set", "alice", 1, 2},
                                         &error))
      << error;
  // Both appends land in call order, each ending in a newline.
  EXPECT_EQ(read_text_file(path), format_usage_line(solve_record("alice", false)) + "\n" +
                                      "2026-12-17T21:00:00Z\taccount\tset\talice\t1\t2\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Renamed away, as a rotation does: the next line starts a new file.
  std::filesystem::rename(path, dir.file("usage.log.1"));
  ASSERT_TRUE(append_usage_line(path, solve_record("bob", true), &error)) << error;
  EXPECT_EQ(read_text_file(path), format_usage_line(solve_record("bob", true)) + "\n");
  EXPECT_EQ(parse_usage_text(read_text_file(dir.file("usage.log.1"))).solves.size(), 1u);
}

TEST(UsageLog, AWriteCutShortByAFullDiskFailsAndTheNextLineStartsItsOwn) {
  TempDir dir;
  std::string path = dir.file("usage.log");
  std::string first = format_usage_line(solve_record("alice", false)) + "\n";
  write_test_file(path, first);
  std::string error;
  {
    // Room for part of a line only.
    FileSizeLimit full_disk(first.size() + 20);
    // The limit leaves room for 20 more bytes, so the append writes 20 bytes of bob's line and
    // must report the short count.
    EXPECT_FALSE(append_usage_line(path, solve_record("bob", false), &error));
    EXPECT_NE(error.find(path + ": only 20 of "), std::string::npos) << error;
    // Full: nothing more goes in.
    EXPECT_FALSE(append_usage_line(path, solve_record("bob", false), &error));
    // With the limit reached, the error is the path followed by the system's text for EFBIG.
    EXPECT_EQ(error, path + ": File too large");
  }
  // The 20 torn bytes stay in the file.
  EXPECT_EQ(read_text_file(path).size(), first.size() + 20);
  ASSERT_TRUE(append_usage_line(path, solve_record("carol", false), &error)) << error;
  UsageRecords records = parse_usage_text(read_text_file(path));
  // The torn piece must read as one skipped line and carol's as a whole one, so this append must
  // not run on from the torn bytes.
  ASSERT_EQ(records.solves.size(), 2u) << read_text_file(path);
  EXPECT_EQ(records.solves[0].account, "alice");
  EXPECT_EQ(records.solves[1].account, "carol");
  EXPECT_EQ(records.skipped, 1u);
}

// An account command runs as root on the service's folder: the log it
// makes there stays writable by the service's user, the folder's owner.
TEST(UsageLog, ALogRootMakesInAnotherUsersFolderIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file for another user";
  TempDir dir;
  const std::string folder = dir.file("svc");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The folder is handed to another user and group, which only root can do.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  std::string error;
  ASSERT_TRUE(append_account_change_line(folder + "/usage.log",
                                         AccountChangeLine{"2026-12-17T21:00:00Z", "add", "alice",
                                                           std::nullopt, 3},
                                         &error))
      << error;
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/usage.log").c_str(), &info), 0);
  // The new log takes the folder's owner and group, not root's.
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

TEST(UsageLog, AFolderThatCannotBeWrittenInFailsTheAppend) {
  TempDir dir;
  std::string error;
  // The missing parent folder is not created; the error is the path followed by the system's text
  // for ENOENT.
  EXPECT_FALSE(append_usage_line(dir.file("missing/usage.log"), solve_record("a", false), &error));
  EXPECT_EQ(error, dir.file("missing/usage.log") + ": No such file or directory");
}

}  // namespace

}  // namespace service
