/*
 * Exercises the accounts store: key hashing, the line reader and writer, label checks, and an
 * AccountBook whose charge_one_solve, give_back_one_solve and look_up_key read and rewrite one
 * file on disk. The expected file contents are built here with test_sha256_hex and fixed strings,
 * not with the service's own writer. A change to the hashing or the line layout therefore fails
 * these tests instead of agreeing with itself. Book tests start from two hashed accounts and a
 * clock fixed at ChargeTime. Some of them swap the file between calls to show the book rereads it.
 * Full disks are staged with FileSizeLimit, and files_in_dir then shows that no temporary file is
 * left behind.
 */
#include "service/accounts/accounts.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/service/support/raw_client.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// Each key is 64 characters and is accepted as a key in clear. KeyB holds uppercase letters, so
// keys in clear are shown to accept either case, while a hash must be lowercase.
const std::string KeyA(64, 'a');
const std::string KeyB = std::string(63, 'B') + "0";
const std::string KeyC(64, '7');

// The line the accounts file holds for a key, as written here without the service's code.
std::string hashed_line(const std::string& key, int solves) {
  // The hash prefix, one space and the count. format_accounts writes this form for an account with
  // no label, no charge time and no disabled word.
  return "sha256:" + test_sha256_hex(key) + " " + std::to_string(solves) + "\n";
}

// The time the book's clock gives in these tests, and as the file writes it.
constexpr std::time_t ChargeTime = 1700000000;
const std::string ChargeTimeText = "2023-11-14T22:13:20Z";

// The line of an account charged at ChargeTime.
std::string charged_line(const std::string& key, int solves) {
  // charged= comes before the count, which is where format_accounts puts it.
  return "sha256:" + test_sha256_hex(key) + " charged=" + ChargeTimeText + " " +
         std::to_string(solves) + "\n";
}

// A key of its own for each number: 64 hexadecimal characters.
std::string numbered_key(std::size_t number) {
  // 65 bytes hold 64 digits plus the terminator. %064zx pads with zeros, so 0 becomes 64 zeros and
  // 10 ends in "a", and no two numbers share a key.
  char text[65];
  std::snprintf(text, sizeof text, "%064zx", number);
  return text;
}

// Puts text in place of the file at path as every writer of the accounts
// file does: a new file renamed over the old one.
void replace_test_file(const std::string& path, const std::string& text) {
  // The rename gives the path a new inode. Tests that compare inodes need this, and so do tests
  // that count on the book noticing a change of the same size.
  write_test_file(path + ".new", text);
  std::filesystem::rename(path + ".new", path);
}

TEST(ServiceAccounts, HashesKeysWithSha256) {
  // A fixed digest checks the algorithm itself. The next two checks show it agrees with the test
  // helper and that one changed character changes the hash.
  EXPECT_EQ(hash_api_key("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_api_key(KeyA), test_sha256_hex(KeyA));
  EXPECT_NE(hash_api_key(KeyA), hash_api_key(std::string(63, 'a') + "A"));
}

TEST(ServiceAccounts, ReadsHashedAndClearLinesAndWritesOnlyHashes) {
  std::string error;
  // Starts at 99, so the check below proves that parse_accounts stores the count of lines in clear
  // and does not leave the value alone.
  std::size_t clear = 99;
  std::optional<std::vector<Account>> accounts =
      parse_accounts(hashed_line(KeyA, 5) + "\n" + KeyB + "\t0\r\n", &error, &clear);
  ASSERT_TRUE(accounts) << error;
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].key_hash, test_sha256_hex(KeyA));
  EXPECT_EQ((*accounts)[0].solves_left, 5);
  EXPECT_EQ((*accounts)[1].key_hash, test_sha256_hex(KeyB));
  EXPECT_EQ((*accounts)[1].solves_left, 0);
  // Only the KeyB line was in clear; the hashed KeyA line is not counted.
  EXPECT_EQ(clear, 1u);
  std::string text = format_accounts(*accounts);
  EXPECT_EQ(text, hashed_line(KeyA, 5) + hashed_line(KeyB, 0));
  // Writing back turns the key in clear into its hash, and the key itself never reaches the text.
  EXPECT_EQ(text.find(KeyB), std::string::npos) << text;
}

TEST(ServiceAccounts, ReportsMalformedLinesWithoutQuotingThem) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {KeyA + "\n", "line 1: expected a key and a count"},
      {KeyA + " 1\n" + KeyA.substr(1) + " 1\n", "line 2: the key is not 64 hexadecimal"},
      {std::string(64, 'g') + " 1\n", "line 1: the key is not 64 hexadecimal"},
      {"sha256:" + KeyA.substr(1) + " 1\n", "line 1: the hash is not 64 lowercase"},
      {"sha256:" + std::string(64, 'A') + " 1\n", "line 1: the hash is not 64 lowercase"},
      {KeyA + " -1\n", "line 1: the count is not a whole number"},
      {KeyA + " 3x\n", "line 1: the count is not a whole number"},
      {"\n" + KeyA + " 1\n" + KeyA + " 2\n", "line 3: the key appears on an earlier line"},
      {hashed_line(KeyA, 1) + KeyA + " 2\n", "line 2: the key appears on an earlier line"},
      {KeyA + " label=x label=y 1\n", "line 1: the label is given twice"},
      {KeyA + " label= 1\n", "line 1: a label has 1 to 64"},
      {KeyA + " label=" + std::string(65, 'x') + " 1\n", "line 1: a label has 1 to 64"},
      {KeyA + " label=a\x01" + "b 1\n", "line 1: a label has no spaces, control"},
      {KeyA + " label=caf\xc3\xa9 1\n", "line 1: a label has no spaces, control"},
      {KeyA + " label=-x 1\n", "line 1: a label does not start with - or sha256:"},
      {KeyA + " label=sha256:ab 1\n", "line 1: a label does not start with - or sha256:"},
      {KeyA + " charged=2024-01-02 1\n", "line 1: the time of the last charge is not"},
      {KeyA + " charged=2024-01-02T03:04:05Z charged=2024-01-02T03:04:05Z 1\n",
       "line 1: the time of the last charge is not"},
      {KeyA + " owner=x 1\n", "line 1: a field before the count is neither"},
      {KeyA + " 1 label=x\n", "line 1: the count is not a whole number"},
      {KeyA + " disabled disabled 1\n", "line 1: disabled is given twice"},
      {KeyA + " 1 disabled\n", "line 1: the count is not a whole number"},
      {KeyA + " Disabled 1\n", "line 1: a field before the count is neither"},
      {KeyA + " disabled=yes 1\n", "line 1: a field before the count is neither"},
      {KeyA + " label=x 1\n" + KeyB + " label=x 2\n", "line 2: the label appears on an earlier"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_accounts(c.text, &error)) << c.text;
    // rfind(want, 0) == 0 means the error starts with want, so only the start of each message is
    // pinned.
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
    // No message may quote the line: the first eight characters of KeyA must not appear in any
    // error.
    EXPECT_EQ(error.find(KeyA.substr(0, 8)), std::string::npos) << error;
  }
}

// 20,000 accounts, one line changed or added: each fault far from the
// line it repeats is found, with its own line's number.
TEST(ServiceAccounts, FindsRepeatsAndMalformedLinesFarApartInALargeFile) {
  constexpr std::size_t Count = 20000;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < Count; ++i) {
    // Each line has its own hash, its own label userN and a count of i % 7. The unchanged file
    // therefore has Count entries in both indexes.
    lines.push_back("sha256:" + test_sha256_hex(numbered_key(i)) + " label=user" +
                    std::to_string(i) + " " + std::to_string(i % 7) + "\n");
  }
  const std::string first_hash = test_sha256_hex(numbered_key(0));
  struct Case {
    const char* name;
    std::size_t line;  // the line set, 1 to Count, or Count + 1 for one more
    std::string text;
    std::string want;  // "" for a file read whole
  } cases[] = {
      {"nothing changed", 1, lines[0], ""},
      {"the first hash again on the last line", Count,
       "sha256:" + first_hash + " label=last 1\n",
       "line 20000: the key appears on an earlier line"},
      {"the first key in clear, one more line", Count + 1, numbered_key(0) + " 1\n",
       "line 20001: the key appears on an earlier line"},
      {"a hash once, then in clear", Count, numbered_key(10) + " label=again 1\n",
       "line 20000: the key appears on an earlier line"},
      {"the first label again", 15000,
       "sha256:" + test_sha256_hex("another") + " label=user0 1\n",
       "line 15000: the label appears on an earlier line"},
      {"a malformed count on the last line", Count,
       "sha256:" + test_sha256_hex(numbered_key(Count)) + " many\n",
       "line 20000: the count is not a whole number >= 0"},
      {"a blank line counted", Count + 1, "\n" + numbered_key(3) + " 1\n",
       "line 20002: the key appears on an earlier line"},
  };
  // Each case starts from a fresh copy of lines, so one case's change never carries into the next.
  for (const Case& c : cases) {
    std::vector<std::string> changed = lines;
    // A line above Count appends one line. Any other value replaces line c.line, counted from 1.
    if (c.line > Count) {
      changed.push_back(c.text);
    } else {
      changed[c.line - 1] = c.text;
    }
    std::string text;
    for (const std::string& line : changed) text += line;
    std::string error;
    std::optional<AccountTable> table = parse_account_table(text, &error);
    // An empty want means the file must parse. The lookups through both indexes then confirm that
    // they point at the right entries, even at the far end of the file.
    if (c.want.empty()) {
      ASSERT_TRUE(table) << c.name << ": " << error;
      EXPECT_EQ(table->accounts.size(), Count) << c.name;
      EXPECT_EQ(table->index->by_hash.size(), Count) << c.name;
      EXPECT_EQ(table->index->by_label.size(), Count) << c.name;
      const Account* last = find_by_hash(*table, test_sha256_hex(numbered_key(Count - 1)));
      ASSERT_NE(last, nullptr) << c.name;
      EXPECT_EQ(last->label, "user19999") << c.name;
      // by_label maps a label to a position in accounts, so its value is used as a subscript.
      EXPECT_EQ(table->accounts[table->index->by_label.at("user123")].key_hash,
                test_sha256_hex(numbered_key(123)))
          << c.name;
      continue;
    }
    EXPECT_FALSE(table) << c.name;
    // The whole error is compared here, so parse_account_table's messages carry only the line
    // number and the reason, not a file name.
    EXPECT_EQ(error, c.want) << c.name;
  }
}

TEST(ServiceAccounts, ReadsTheOptionalWordsInAnyOrderAndWritesThemBack) {
  const std::string hash = "sha256:" + test_sha256_hex(KeyA);
  const std::string time = "2024-02-29T23:59:59Z";
  struct Case {
    std::string line;
    std::string label, last_charge;
    bool disabled;
    long long solves;
    std::string written;
  } cases[] = {
      {hash + " 7", "", "", false, 7, hash + " 7\n"},
      {hash + " label=alice 7", "alice", "", false, 7, hash + " label=alice 7\n"},
      {hash + "\tcharged=" + time + "  0 ", "", time, false, 0,
       hash + " charged=" + time + " 0\n"},
      {hash + " charged=" + time + " label=a.b@c_d-e 12", "a.b@c_d-e", time, false, 12,
       hash + " label=a.b@c_d-e charged=" + time + " 12\n"},
      {KeyA + " label=clear 3", "clear", "", false, 3, hash + " label=clear 3\n"},
      {hash + " disabled 4", "", "", true, 4, hash + " disabled 4\n"},
      {hash + " disabled charged=" + time + " label=bob 2", "bob", time, true, 2,
       hash + " label=bob charged=" + time + " disabled 2\n"},
      {hash + " label=carol disabled 0", "carol", "", true, 0,
       hash + " label=carol disabled 0\n"},
  };
  // However the words were ordered or spaced on input (a tab, double spaces, a trailing space, a
  // key in clear), the written line is normalized. It is the hash, then label, charged, disabled
  // and the count, with single spaces.
  for (const Case& c : cases) {
    std::string error;
    std::optional<std::vector<Account>> accounts = parse_accounts(c.line + "\n", &error);
    ASSERT_TRUE(accounts) << c.line << ": " << error;
    ASSERT_EQ(accounts->size(), 1u) << c.line;
    EXPECT_EQ((*accounts)[0].key_hash, test_sha256_hex(KeyA)) << c.line;
    EXPECT_EQ((*accounts)[0].label, c.label) << c.line;
    EXPECT_EQ((*accounts)[0].last_charge, c.last_charge) << c.line;
    EXPECT_EQ((*accounts)[0].disabled, c.disabled) << c.line;
    EXPECT_EQ((*accounts)[0].solves_left, c.solves) << c.line;
    EXPECT_EQ(format_accounts(*accounts), c.written) << c.line;
  }
}

TEST(ServiceAccounts, LabelsAreVisibleAsciiWithoutSpaces) {
  struct Case {
    std::string label;
    bool ok;
  } cases[] = {
      {"alice", true},          {"group-7.b@lab", true}, {std::string(64, 'z'), true},
      {"", false},              {std::string(65, 'z'), false}, {"a b", false},
      {"a\tb", false},          {"a\nb", false},         {"a\x7f", false},
      {"-alice", false},        {"sha256:abc", false},   {"\xe2\x82\xac", false},
  };
  // check_label accepts 1 to 64 visible ASCII characters without spaces. It rejects a leading '-',
  // the prefix "sha256:" and any byte above ASCII, such as the UTF-8 euro sign.
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(check_label(c.label, &reason), c.ok) << c.label;
    // The reason is filled in exactly when the label is refused.
    EXPECT_EQ(reason.empty(), c.ok) << c.label << ": " << reason;
  }
}

// Each test gets a fresh temporary directory holding an accounts file: KeyA with 2 solves and KeyB
// with 0, both hashed.
class ServiceAccountBook : public ::testing::Test {
 protected:
  void SetUp() override {
    book.path = dir.file("accounts");
    // A fixed clock makes every charged= field read ChargeTimeText.
    book.now = [] { return ChargeTime; };
    write_test_file(book.path, hashed_line(KeyA, 2) + hashed_line(KeyB, 0));
  }
  // Reads through load_accounts rather than the book, so it reports what is on disk. It returns -1
  // when the key is absent or the file fails to load; a failed load also fails an expectation.
  long long left_in_file(const std::string& key) {
    std::string error;
    std::optional<std::vector<Account>> accounts = load_accounts(book.path, &error);
    EXPECT_TRUE(accounts) << error;
    for (const Account& account : accounts.value_or(std::vector<Account>{})) {
      if (account.key_hash == test_sha256_hex(key)) return account.solves_left;
    }
    return -1;
  }
  // A result of 1 means only the accounts file is present, with no temporary file from a rewrite.
  std::size_t files_in_dir() {
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
  }
  TempDir dir;
  AccountBook book;
};

TEST_F(ServiceAccountBook, ChargesUntilExhaustedAndKeepsTheFileCurrent) {
  Charge first = charge_one_solve(book, KeyA);
  EXPECT_EQ(first.result, ChargeResult::Charged);
  EXPECT_EQ(first.remaining, 1);
  // The charge is on disk as soon as charge_one_solve returns.
  EXPECT_EQ(left_in_file(KeyA), 1);

  Charge second = charge_one_solve(book, KeyA);
  EXPECT_EQ(second.result, ChargeResult::Charged);
  EXPECT_EQ(second.remaining, 0);

  // At zero, further charges are refused with NoSolvesLeft, not an error.
  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::NoSolvesLeft);
  EXPECT_EQ(charge_one_solve(book, KeyB).result, ChargeResult::NoSolvesLeft);
  EXPECT_EQ(charge_one_solve(book, KeyC).result, ChargeResult::UnknownKey);
  EXPECT_EQ(charge_one_solve(book, "").result, ChargeResult::UnknownKey);
  // The hash itself is not a key.
  EXPECT_EQ(charge_one_solve(book, test_sha256_hex(KeyA)).result, ChargeResult::UnknownKey);
  // Only the two successful charges wrote to the file. The refusals left KeyB without a charged=
  // time, and KeyA's last count of 0 carries the stamp.
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyA, 0) + hashed_line(KeyB, 0));
  // The rewrite leaves exactly one entry in the directory.
  EXPECT_EQ(files_in_dir(), 1u) << "the rewrite leaves no temporary file behind";
}

TEST_F(ServiceAccountBook, AChargeRecordsItsTimeAndKeepsTheLabel) {
  write_test_file(book.path, "sha256:" + test_sha256_hex(KeyA) + " label=alice 3\n" +
                                 hashed_line(KeyB, 0));
  Charge charge = charge_one_solve(book, KeyA);
  EXPECT_EQ(charge.result, ChargeResult::Charged);
  EXPECT_EQ(charge.label, "alice");
  // An account without a label reports an empty one.
  EXPECT_EQ(charge_one_solve(book, KeyB).label, "");
  EXPECT_EQ(read_text_file(book.path), "sha256:" + test_sha256_hex(KeyA) +
                                           " label=alice charged=" + ChargeTimeText + " 2\n" +
                                           hashed_line(KeyB, 0));
  EXPECT_EQ(look_up_key(book, KeyA).label, "alice");
  // Lookup says Enabled for KeyB although it has 0 solves, so look_up_key does not weigh the
  // count.
  EXPECT_EQ(look_up_key(book, KeyB).result, KeyCheck::Enabled);
  EXPECT_EQ(look_up_key(book, KeyB).label, "");
  EXPECT_EQ(look_up_key(book, KeyC).result, KeyCheck::UnknownKey);
}

TEST_F(ServiceAccountBook, ADisabledAccountIsNotChargedAndKeepsItsSolves) {
  const std::string disabled = "sha256:" + test_sha256_hex(KeyA) + " label=alice disabled 2\n";
  write_test_file(book.path, disabled + hashed_line(KeyB, 0));
  Charge charge = charge_one_solve(book, KeyA);
  EXPECT_EQ(charge.result, ChargeResult::Disabled);
  EXPECT_EQ(charge.label, "alice");
  // The refused charge changed nothing: the count stays 2 and no time is stamped.
  EXPECT_EQ(read_text_file(book.path), disabled + hashed_line(KeyB, 0));
  // Disabled is the account's state, not the key's: the others are charged.
  replace_test_file(book.path, disabled + hashed_line(KeyC, 3));
  // KeyC is charged while the disabled account stays in the file.
  EXPECT_EQ(charge_one_solve(book, KeyC).result, ChargeResult::Charged);
  EXPECT_EQ(read_text_file(book.path), disabled + charged_line(KeyC, 2));
}

TEST_F(ServiceAccountBook, AChargeReplacesTheFileInsteadOfWritingIntoIt) {
  std::string before = read_text_file(book.path);
  // The descriptor is opened before the charge, so it keeps pointing at the old inode after any
  // rename.
  int old_file = ::open(book.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_file, 0);
  ASSERT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::Charged);
  char buffer[4096];
  // If the charge had written in place, this read would see the new text. Equal text here, plus a
  // different inode below, shows that the file was replaced.
  ssize_t got = ::pread(old_file, buffer, sizeof buffer, 0);
  struct stat old_info {};
  struct stat new_info {};
  ASSERT_EQ(::fstat(old_file, &old_info), 0);
  ::close(old_file);
  ASSERT_EQ(::stat(book.path.c_str(), &new_info), 0);
  // A failed or empty read is treated as empty text, so the comparison fails instead of building a
  // string from a negative length.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), before);
  EXPECT_NE(new_info.st_ino, old_info.st_ino);
  // The replacement file is readable and writable by its owner only.
  EXPECT_EQ(new_info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyA, 1) + hashed_line(KeyB, 0));
}

TEST_F(ServiceAccountBook, AFailedRewriteChargesNothing) {
  std::string before = read_text_file(book.path);
  Charge charge;
  {
    // The limit is half the file's size, so writing the new file fails partway. The block ends the
    // limit before the checks run.
    FileSizeLimit full_disk(before.size() / 2);
    charge = charge_one_solve(book, KeyA);
  }
  EXPECT_EQ(charge.result, ChargeResult::StoreFailed);
  EXPECT_NE(charge.error.find("cannot write"), std::string::npos) << charge.error;
  // The failed charge leaves the old text in place and removes its partial temporary file.
  EXPECT_EQ(read_text_file(book.path), before);
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ServiceAccountBook, AGivenBackSolveReturnsToItsAccountOnly) {
  std::string error;
  ASSERT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::Charged);
  // Give-back takes the key's hash, not the key, so it works from what a job recorded.
  EXPECT_TRUE(give_back_one_solve(book, test_sha256_hex(KeyA), &error)) << error;
  // The count returns from 1 to 2, and the charged= time stays.
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyA, 2) + hashed_line(KeyB, 0));
  // An account removed while its job ran gets nothing, and nothing changes.
  EXPECT_FALSE(give_back_one_solve(book, test_sha256_hex(KeyC), &error));
  EXPECT_NE(error.find("no longer in"), std::string::npos) << error;
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyA, 2) + hashed_line(KeyB, 0));
  // A failed rewrite leaves the file as it was.
  std::string before = read_text_file(book.path);
  {
    // Same staged full disk as for a charge: the give-back reports "cannot write" and the file is
    // unchanged.
    FileSizeLimit full_disk(before.size() / 2);
    EXPECT_FALSE(give_back_one_solve(book, test_sha256_hex(KeyB), &error));
  }
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(read_text_file(book.path), before);
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ServiceAccountBook, AGivenBackSolveLeavesTheTimeOfTheLastCharge) {
  ASSERT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::Charged);
  // An hour on, for a give-back that would stamp its own time.
  book.now = [] { return ChargeTime + 3600; };
  std::string error;
  EXPECT_TRUE(give_back_one_solve(book, test_sha256_hex(KeyA), &error)) << error;
  // An account never charged stays without a time.
  EXPECT_TRUE(give_back_one_solve(book, test_sha256_hex(KeyB), &error)) << error;
  // KeyA keeps the ChargeTime stamp. KeyB goes from 0 to 1 and still has no charged= field.
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyA, 2) + hashed_line(KeyB, 1));
}

// The book keeps the file as it read it; another writer's rename of a file
// of the same size, with the same time of change, is seen by its inode.
TEST_F(ServiceAccountBook, AKeyCheckSeesARewriteOfTheSameSizeAndTime) {
  EXPECT_EQ(look_up_key(book, KeyA).result, KeyCheck::Enabled);
  EXPECT_EQ(look_up_key(book, KeyC).result, KeyCheck::UnknownKey);
  struct stat before {};
  ASSERT_EQ(::stat(book.path.c_str(), &before), 0);
  std::string error;
  // KeyC with 2 solves takes KeyA's place, so each line keeps its length and the file keeps its
  // size.
  ASSERT_TRUE(save_accounts(book.path,
                            {Account{test_sha256_hex(KeyC), 2, "", ""},
                             Account{test_sha256_hex(KeyB), 0, "", ""}},
                            &error))
      << error;
  // Restoring the old access and change times leaves the inode as the only sign of the rewrite.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, book.path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(book.path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_NE(after.st_ino, before.st_ino);

  EXPECT_EQ(look_up_key(book, KeyC).result, KeyCheck::Enabled);
  EXPECT_EQ(look_up_key(book, KeyA).result, KeyCheck::UnknownKey);
  // KeyA is gone from the new file, so it cannot be charged even though the book last saw it with
  // solves left.
  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::UnknownKey);
  // KeyC is charged from the rewritten file: 2 becomes 1.
  EXPECT_EQ(charge_one_solve(book, KeyC).remaining, 1);
  // The book's own rewrite is what it checks against next.
  EXPECT_EQ(look_up_key(book, KeyC).result, KeyCheck::Enabled);
  EXPECT_EQ(read_text_file(book.path), charged_line(KeyC, 1) + hashed_line(KeyB, 0));
}

TEST_F(ServiceAccountBook, AKeyCheckTellsDisabledUnknownAndUnreadable) {
  const std::string disabled = "sha256:" + test_sha256_hex(KeyA) + " label=alice disabled 2\n";
  replace_test_file(book.path, disabled + hashed_line(KeyB, 0));
  KeyLookup alice = look_up_key(book, KeyA);
  EXPECT_EQ(alice.result, KeyCheck::Disabled);
  EXPECT_EQ(alice.label, "alice");
  // A hash passed as a key is unknown, even for a disabled account.
  EXPECT_EQ(look_up_key(book, test_sha256_hex(KeyA)).result, KeyCheck::UnknownKey);

  replace_test_file(book.path, hashed_line(KeyA, 1) + "garbage\n");
  KeyLookup malformed = look_up_key(book, KeyA);
  EXPECT_EQ(malformed.result, KeyCheck::Unreadable);
  // The error names the file, then the line and the reason. A charge reports the same text for the
  // same file.
  EXPECT_EQ(malformed.error, "accounts file " + book.path + ", line 2: expected a key and a count");
  EXPECT_EQ(charge_one_solve(book, KeyA).error, malformed.error);

  std::filesystem::remove(book.path);
  KeyLookup missing = look_up_key(book, KeyA);
  EXPECT_EQ(missing.result, KeyCheck::Unreadable);
  EXPECT_NE(missing.error.find(book.path), std::string::npos) << missing.error;
  // Putting the file back is seen on the next lookup, without a new book.
  replace_test_file(book.path, hashed_line(KeyA, 1));
  EXPECT_EQ(look_up_key(book, KeyA).result, KeyCheck::Enabled);
}

TEST_F(ServiceAccountBook, ConcurrentChargesTakeEachSolveOnce) {
  constexpr int Solves = 40;
  write_test_file(book.path, hashed_line(KeyA, Solves));
  std::atomic<int> charged{0};
  std::vector<std::thread> threads;
  // Four threads make 60 attempts on 40 solves. Exactly 40 succeed and the file ends at 0, so no
  // two charges take the same solve and no rewrite overwrites another.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (charge_one_solve(book, KeyA).result == ChargeResult::Charged) ++charged;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(charged.load(), Solves);
  EXPECT_EQ(left_in_file(KeyA), 0);
}

TEST_F(ServiceAccountBook, SeesEditsMadeWhileRunningAndHashesKeysAddedInClear) {
  // The file is rewritten under the book with KeyC in clear and KeyB removed.
  write_test_file(book.path, hashed_line(KeyA, 2) + KeyC + " 7\n");
  Charge charge = charge_one_solve(book, KeyC);
  EXPECT_EQ(charge.result, ChargeResult::Charged);
  EXPECT_EQ(charge.remaining, 6);
  // The charge rewrites KeyC's line as a hash and leaves KeyA's line unchanged.
  EXPECT_EQ(read_text_file(book.path), hashed_line(KeyA, 2) + charged_line(KeyC, 6));
  // KeyB was dropped by the edit, so the book no longer knows it.
  EXPECT_EQ(charge_one_solve(book, KeyB).result, ChargeResult::UnknownKey);
}

TEST_F(ServiceAccountBook, MissingOrMalformedFileFailsTheCharge) {
  write_test_file(book.path, "not an account\n");
  Charge malformed = charge_one_solve(book, KeyA);
  EXPECT_EQ(malformed.result, ChargeResult::StoreFailed);
  // The parse error reaches the charge with its line number.
  EXPECT_NE(malformed.error.find("line 1"), std::string::npos) << malformed.error;

  std::filesystem::remove(book.path);
  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::StoreFailed);
}

TEST_F(ServiceAccountBook, ClearKeysAreConvertedOnceAndAtomically) {
  write_test_file(book.path, KeyA + " 2\n" + hashed_line(KeyB, 0) + KeyC + " 9\n");
  std::size_t converted = 0;
  std::string error;
  ASSERT_TRUE(hash_clear_keys(book.path, &converted, &error)) << error;
  // Only KeyA and KeyC were in clear; KeyB was already hashed.
  EXPECT_EQ(converted, 2u);
  std::string text = read_text_file(book.path);
  EXPECT_EQ(text, hashed_line(KeyA, 2) + hashed_line(KeyB, 0) + hashed_line(KeyC, 9));
  // A converted account is still charged by its key: 9 becomes 8.
  EXPECT_EQ(charge_one_solve(book, KeyC).remaining, 8);

  struct stat before {};
  ASSERT_EQ(::stat(book.path.c_str(), &before), 0);
  ASSERT_TRUE(hash_clear_keys(book.path, &converted, &error)) << error;
  EXPECT_EQ(converted, 0u);
  struct stat after {};
  ASSERT_EQ(::stat(book.path.c_str(), &after), 0);
  // The second run converts nothing and does not replace the file, so the inode is the same.
  EXPECT_EQ(after.st_ino, before.st_ino) << "a file with no key in clear is left alone";
}

TEST_F(ServiceAccountBook, AFailedConversionLeavesTheFileAsItWas) {
  std::string clear = KeyA + " 2\n" + KeyC + " 9\n";
  write_test_file(book.path, clear);
  std::size_t converted = 0;
  std::string error;
  {
    // The limit is half the text's size, so writing the hashed file fails.
    FileSizeLimit full_disk(clear.size() / 2);
    EXPECT_FALSE(hash_clear_keys(book.path, &converted, &error));
  }
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  // The file still holds the keys in clear, and no temporary file is left.
  EXPECT_EQ(read_text_file(book.path), clear);
  EXPECT_EQ(files_in_dir(), 1u);
}

}  // namespace

}  // namespace service
