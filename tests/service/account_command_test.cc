// `solve-service account ...`: the real executable on a service folder made
// by init, its output and the accounts file it leaves.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/accounts/usage_log.h"
#include "service/exchange/wire.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

const std::string Program = SOLVE_SERVICE_PATH;
// The token a client sends first and must get back unchanged, fixed when the tests are built.
const std::string Token = SOLVE_TEST_READY_TOKEN;

// Pads or cuts text to exactly width bytes, padding with NUL bytes, as the fixed-width fields of
// the exchange need.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

// Each argument followed by a space, for the messages of failing expectations.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

// Counts the lines of err that start with "ERROR: ", so a test can require exactly one error line.
std::size_t error_lines(const std::string& err) {
  std::size_t count = 0;
  for (const std::string& line : split_lines(err)) count += line.rfind("ERROR: ", 0) == 0;
  return count;
}

// A key as the program prints it: exactly 64 lower-case hexadecimal characters.
bool is_key(const std::string& text) {
  return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

// Each test gets a fresh service folder made by `solve-service init` in its own temporary
// directory; setup stops the test if init does not exit with 0.
class AccountCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult init = run_process(Program, {Program, "init", service_dir});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  // solve-service with args, the service folder's path put for "DIR".
  ProcessResult run(std::vector<std::string> args) {
    // "DIR" is replaced wherever it stands, so a case table can put the folder at any position, or
    // leave it out.
    for (std::string& arg : args) {
      if (arg == "DIR") arg = service_dir;
    }
    args.insert(args.begin(), Program);
    return run_process(Program, args);
  }

  // Runs `account WORDS...`, which must succeed, print nothing on standard
  // output and say exactly `said` on standard error.
  void expect_change(const std::vector<std::string>& words, const std::string& said) {
    std::vector<std::string> args{"account"};
    args.insert(args.end(), words.begin(), words.end());
    ProcessResult changed = run(args);
    EXPECT_EQ(changed.status, 0) << joined(args) << changed.err;
    EXPECT_EQ(changed.out, "") << joined(args);
    // Standard error must equal said exactly, so any extra warning line fails the step.
    EXPECT_EQ(changed.err, said) << joined(args);
  }

  // A new account's key, from `account add` with extra options.
  std::string add(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"account", "add", "DIR"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult added = run(args);
    EXPECT_EQ(added.status, 0) << added.err;
    // The key is the first line of standard output; further lines, if any, are not checked.
    std::string key = added.out.substr(0, added.out.find('\n'));
    EXPECT_TRUE(is_key(key)) << added.out;
    return key;
  }

  std::string accounts() const { return read_text_file(accounts_path); }

  // The solves left of the account with this label, as `account list --json` says.
  long long solves_of(const std::string& label) {
    // Reads list --json with a regular expression: the label's entry, its 12-character hash prefix
    // and its solves_left number. Gives -1 when no entry has the label, as after a remove.
    ProcessResult list = run({"account", "list", "DIR", "--json"});
    std::smatch match;
    std::regex entry("\\{\"label\": \"" + label + "\", \"hash\": \"sha256:[0-9a-f]{12}\", "
                     "\"solves_left\": ([0-9]+),");
    if (!std::regex_search(list.out, match, entry)) return -1;
    return std::stoll(match[1]);
  }

  // Every file of the service folder, for a key that must not be in any.
  std::string all_files() const {
    // All the folder's files joined into one text, so one find shows that a key is stored in none
    // of them.
    std::string text;
    for (const std::string& name : file_names_in(service_dir)) {
      text += read_text_file(service_dir + "/" + name);
    }
    return text;
  }

  // The port a service started on the folder listens on; 0 when it does not.
  static std::uint16_t listening_port(BackgroundProcess& service) {
    // The service's first line must give its address; the port is the number after the last colon.
    std::string listening = service.read_line(10000).value_or("");
    EXPECT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    if (listening.rfind("listening on 127.0.0.1:", 0) != 0) return 0;
    return static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
  }

  // The reply code the service at port gives key on a new connection; ""
  // when the exchange failed before it.
  std::string reply_to_key(std::uint16_t port, const std::string& key) const {
    std::string error;
    std::unique_ptr<RawClient> client =
        connect_raw_client(port, read_text_file(service_dir + "/ca.pem"), &error);
    // The exchange in order: the token sent and echoed back, the version sent as a VersionWidth
    // field and answered with code 0, then the key. Any step that fails gives "", so a failed
    // exchange cannot pass for a reply code.
    if (!client || !raw_write(*client, Token) ||
        raw_read_once(*client, ReadyTokenWidth) != Token ||
        !raw_write(*client, padded("0.1.0", VersionWidth)) ||
        raw_read_once(*client, ReplyCodeWidth) != padded("0", ReplyCodeWidth) ||
        !raw_write(*client, key)) {
      return "";
    }
    std::string code = raw_read_once(*client, ReplyCodeWidth);
    // The code field is padded with NUL bytes; the text before the first one is the code, such as
    // "0" or "2".
    return code.substr(0, code.find('\0'));
  }

  TempDir dir;
  // Paths under the temporary directory; the svc folder itself is made by init in SetUp.
  std::string service_dir = dir.file("svc");
  std::string accounts_path = service_dir + "/accounts";
};

TEST_F(AccountCommand, AddPrintsTheKeyOnceAndStoresOnlyItsHash) {
  ProcessResult added = run({"account", "add", "DIR", "--solves", "7", "--name", "alice"});
  ASSERT_EQ(added.status, 0) << added.err;
  // Standard output is the key and a newline, 65 bytes, and nothing more.
  ASSERT_EQ(added.out.size(), 65u) << added.out;
  std::string key = added.out.substr(0, 64);
  EXPECT_TRUE(is_key(key)) << added.out;
  EXPECT_EQ(added.out[64], '\n');
  // The message names the account by its label and the first 12 hexadecimal characters of the
  // key's SHA-256, never by the key.
  EXPECT_EQ(added.err, "solve-service: added account alice (sha256:" +
                           test_sha256_hex(key).substr(0, 12) +
                           ") with 7 solves; its key is on standard output\n");
  // The accounts file keeps the full SHA-256 of the key, then the label and the count.
  EXPECT_NE(accounts().find("sha256:" + test_sha256_hex(key) + " label=alice 7\n"),
            std::string::npos)
      << accounts();
  // The key itself is in no file of the folder.
  EXPECT_EQ(all_files().find(key), std::string::npos);
  // Another key each time, from a random source: never the same twice.
  std::string second = add({});
  EXPECT_NE(second, key);
  for (const std::vector<std::string>& shown :
       {std::vector<std::string>{"account", "list", "DIR"},
        std::vector<std::string>{"account", "list", "DIR", "--json"}}) {
    ProcessResult list = run(shown);
    EXPECT_EQ(list.status, 0) << list.err;
    for (const std::string& k : {key, second}) {
      // Neither listing shows even the first 16 characters of a key, on either stream.
      EXPECT_EQ(list.out.find(k.substr(0, 16)), std::string::npos) << list.out;
      EXPECT_EQ(list.err.find(k.substr(0, 16)), std::string::npos) << list.err;
    }
  }
  EXPECT_EQ(all_files().find(second), std::string::npos);
  // The accounts file may be read and written by its owner alone, mode 0600.
  EXPECT_EQ(std::filesystem::status(accounts_path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AccountCommand, ListShowsEachAccountByLabelOrHashPrefix) {
  // The first line has only a hash and a count, so its account has no label; the second has a
  // label, a charge time, the disabled word and 0 solves.
  std::string unlabelled = "sha256:" + std::string(64, 'c');
  write_test_file(accounts_path, unlabelled + " 5\n" + "sha256:" + std::string(64, 'd') +
                                     " label=bob charged=2024-03-01T10:00:00Z disabled 0\n");
  ProcessResult list = run({"account", "list", "DIR"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Columns are of fixed width; an account with no label shows its 12-character hash prefix under
  // ACCOUNT, and "never" where no charge is recorded.
  EXPECT_EQ(split_lines(list.out),
            (std::vector<std::string>{
                "ACCOUNT              HASH                 SOLVES LEFT  LAST CHARGE           STATE",
                "sha256:cccccccccccc  sha256:cccccccccccc  5            never                 enabled",
                "bob                  sha256:dddddddddddd  0            2024-03-01T10:00:00Z  "
                "disabled"}));
  ProcessResult json = run({"account", "list", "DIR", "--json"});
  // JSON gives null for a missing label or charge and true or false for disabled, one object per
  // line with commas between them.
  EXPECT_EQ(split_lines(json.out),
            (std::vector<std::string>{
                "[",
                "  {\"label\": null, \"hash\": \"sha256:cccccccccccc\", \"solves_left\": 5, "
                "\"last_charge\": null, \"disabled\": false},",
                "  {\"label\": \"bob\", \"hash\": \"sha256:dddddddddddd\", \"solves_left\": 0, "
                "\"last_charge\": \"2024-03-01T10:00:00Z\", \"disabled\": true}",
                "]"}));
  // The unlabelled account is named by the start of its hash.
  EXPECT_EQ(run({"account", "add-solves", "DIR", "sha256:cccccccc", "2"}).status, 0);
  // Adding 2 to 5 gives 7, and the line keeps its form with no label.
  EXPECT_NE(accounts().find(unlabelled + " 7\n"), std::string::npos) << accounts();
}

// A hash prefix names an account only when it has 8 or more characters
// and starts one account's hash alone; otherwise the change is refused,
// saying why, and the file is left as it was.
TEST_F(AccountCommand, AHashPrefixNamesOneAccountWithEightCharactersOrMore) {
  // Two hashes that share their first 10 characters, and a third.
  const std::string shared = "0123456789";
  // The first two hashes agree in 10 characters and differ at the 11th, so 11 characters is the
  // shortest prefix that names one of them alone; the third shares no start with them.
  const std::string first = shared + std::string(54, 'a');
  const std::string second = shared + std::string(54, 'b');
  const std::string third = std::string(64, 'e');
  const std::string before = "sha256:" + first + " 1\n" + "sha256:" + second + " 2\n" +
                             "sha256:" + third + " 3\n";
  write_test_file(accounts_path, before);
  // The 10- and 8-character shared prefixes match two hashes. Seven characters is too few even
  // where they would match one hash alone, and "sha256:" with nothing after it names no account.
  // Eleven characters of the first hash, 8 of the third or the whole second hash each name one
  // account.
  const struct {
    std::string who;
    std::string want_err;  // "" = the change is made
  } cases[] = {
      {"sha256:" + shared, "ERROR: more than one account's hash starts with sha256:" + shared},
      {"sha256:" + shared.substr(0, 8),
       "ERROR: more than one account's hash starts with sha256:01234567"},
      {"sha256:" + third.substr(0, 7), "ERROR: no account is named sha256:eeeeeee"},
      {"sha256:" + shared.substr(0, 7), "ERROR: no account is named sha256:0123456"},
      {"sha256:", "ERROR: no account is named sha256:"},
      {"sha256:" + first.substr(0, 11), ""},
      {"sha256:" + third.substr(0, 8), ""},
      {"sha256:" + second, ""},
  };
  for (const auto& c : cases) {
    for (const char* command : {"add-solves", "remove"}) {
      // The file is written again before each command, so every case starts from the same three
      // accounts.
      write_test_file(accounts_path, before);
      std::vector<std::string> args{"account", command, "DIR", c.who};
      // add-solves needs a count after the name; remove takes the name alone.
      if (std::string(command) == "add-solves") args.push_back("1");
      ProcessResult changed = run(args);
      EXPECT_EQ(changed.out, "") << joined(args);
      if (c.want_err.empty()) {
        EXPECT_EQ(changed.status, 0) << joined(args) << changed.err;
        EXPECT_NE(accounts(), before) << joined(args);
        // A change that is made keeps three lines for add-solves and leaves two for remove.
        EXPECT_EQ(split_lines(accounts()).size(), std::string(command) == "remove" ? 2u : 3u)
            << joined(args) << "\n" << accounts();
        continue;
      }
      EXPECT_EQ(changed.status, 1) << joined(args);
      // A refusal gives status 1 and the reason as the first error line and the only one, with the
      // file unchanged byte for byte.
      EXPECT_EQ(split_lines(changed.err).at(0), c.want_err) << joined(args);
      EXPECT_EQ(error_lines(changed.err), 1u) << changed.err;
      EXPECT_EQ(accounts(), before) << joined(args);
    }
  }
  // The prefix that names one account changed that one alone.
  write_test_file(accounts_path, before);
  // Adding 4 to the first account's 1 gives 5; the message names it by 12 hash characters though
  // only 11 were given.
  expect_change({"add-solves", "DIR", "sha256:" + first.substr(0, 11), "4"},
                "solve-service: account sha256:" + first.substr(0, 12) + " has 5 solves\n");
  // Only the first line changed, and the lines keep their order.
  EXPECT_EQ(accounts(), "sha256:" + first + " 5\n" + "sha256:" + second + " 2\n" + "sha256:" +
                            third + " 3\n");
}

TEST_F(AccountCommand, TopUpSetAndRemoveChangeOnlyTheirAccount) {
  // The first key is not needed again; the second is kept to name its account by the first 8
  // characters of its hash.
  add({"--name", "alice", "--solves", "3"});
  std::string bob = add({"--name", "bob", "--solves", "4"});
  struct Step {
    std::vector<std::string> args;
    std::string said;
    long long alice, bob;
  } steps[] = {
      {{"add-solves", "DIR", "alice", "10"}, "solve-service: account alice has 13 solves\n", 13,
       4},
      {{"set", "DIR", "bob", "--solves", "1"}, "solve-service: account bob has 1 solve\n", 13, 1},
      {{"set", "DIR", "alice", "--solves", "0"}, "solve-service: account alice has 0 solves\n",
       0, 1},
      {{"add-solves", "DIR", "sha256:" + test_sha256_hex(bob).substr(0, 8), "0"},
       "solve-service: account bob has 1 solve\n", 0, 1},
      {{"remove", "DIR", "alice"},
       "solve-service: removed account alice; its key is refused from now on\n", -1, 1},
  };
  // Each step must succeed with no standard output and exactly its message, which says "solve" for
  // a count of 1 and "solves" otherwise. Both counts are then read back from list --json; after
  // remove the first account's count reads -1, since it has no entry.
  for (const Step& step : steps) {
    expect_change(step.args, step.said);
    const std::string args = "account " + joined(step.args);
    EXPECT_EQ(solves_of("alice"), step.alice) << args;
    EXPECT_EQ(solves_of("bob"), step.bob) << args;
  }
  // The demo account that init makes holds 100 solves, and no step touches it.
  EXPECT_EQ(solves_of("demo"), 100);
  // Each change is in the usage log, with the counts before and after it.
  UsageRecords usage = parse_usage_text(read_text_file(service_dir + "/usage.log"));
  EXPECT_EQ(usage.skipped, 0u);
  // An add has no count before and a remove none after, shown as "-"; adding 0, which leaves the
  // count at 1, is still logged as a change.
  const std::vector<std::string> want = {
      "add alice - 3",      "add bob - 4",       "add-solves alice 3 13", "set bob 4 1",
      "set alice 13 0",     "add-solves bob 1 1", "remove alice 0 -"};
  std::vector<std::string> got;
  for (const AccountChangeLine& change : usage.changes) {
    EXPECT_TRUE(std::regex_match(change.time, std::regex("[0-9-]{10}T[0-9:]{8}Z"))) << change.time;
    got.push_back(change.command + " " + change.account + " " +
                  (change.before ? std::to_string(*change.before) : "-") + " " +
                  (change.after ? std::to_string(*change.after) : "-"));
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(usage.solves.empty());
  const std::string usage_text = read_text_file(service_dir + "/usage.log");
  // The log names accounts by label and holds neither the key nor the 12-character hash prefix of
  // a labelled account's key.
  EXPECT_EQ(usage_text.find(bob), std::string::npos);
  EXPECT_EQ(usage_text.find(test_sha256_hex(bob).substr(0, 12)), std::string::npos);
}

TEST_F(AccountCommand, UsageSumsTheSolvesOfEachAccountFromTheUsageLog) {
  // Without a usage log there is nothing to sum, and that is no error.
  for (const auto& [args, want] :
       {std::pair{std::vector<std::string>{"account", "usage", "DIR"}, "no solves recorded\n"},
        std::pair{std::vector<std::string>{"account", "usage", "DIR", "--json"}, "[\n]\n"}}) {
    ProcessResult none = run(args);
    EXPECT_EQ(none.status, 0) << joined(args) << none.err;
    // With no log, the table form prints a sentence and the JSON form an empty array, with status
    // 0.
    EXPECT_EQ(none.out, want) << joined(args);
    EXPECT_EQ(none.err, "") << joined(args);
  }
  // Solve records are tab-separated; this holds the fields that all the records below share.
  const std::string solve = "\tsolve\t1\t1\t";
  // The log mixes solves of labelled and unlabelled accounts, an account change line, a line that
  // is no record and a last line cut short, and its times are not in order.
  write_test_file(
      service_dir + "/usage.log",
      "2026-12-15T08:00:00Z" + solve + "bob\t100\t0.0\t2.5\t0\tsolved\tcharged\n" +
          "2026-12-16T00:00:00Z" + solve + "alice\t100\t0.0\t10.0\t0\tsolved\tcharged\n" +
          "2026-12-16T09:00:00Z\taccount\tadd-solves\talice\t1\t5\n" +
          "not a record\n" +
          "2026-12-17T23:59:59Z" + solve + "alice\t100\t0.5\t0.2\t513\tfailed\tgiven back\n" +
          "2026-12-17T10:00:00Z" + solve + "sha256:0123456789ab\t9\t0.0\t61.0\t-\tsolved\tcharged\n" +
          "2026-12-18T00:00:00Z" + solve + "bob\t100\t0.0\t1.0\t0\tso");
  // The two lines skipped are "not a record" and the cut last line; the account change line is not
  // counted. Every run reports the skip on standard error.
  const std::string skipped = "solve-service: skipped 2 lines of " + service_dir +
                              "/usage.log that are not whole records\n";
  // Worked case: the first account's solves are one charged of 10.0 s and one given back of 0.2 s,
  // so charged 1, given back 1 and 10.2 s in all. Its last solve is the latest time, not the last
  // line. --since keeps records from that UTC day on, so a later day drops the earlier accounts,
  // and the next day after it drops the charged solve but keeps the given-back one.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> out;
  } cases[] = {
      {{"account", "usage", "DIR"},
       {"ACCOUNT              CHARGED   GIVEN BACK  RUN TIME    LAST SOLVE",
        "alice                1         1           10.2 s      2026-12-17T23:59:59Z",
        "bob                  1         0           2.5 s       2026-12-15T08:00:00Z",
        "sha256:0123456789ab  1         0           61.0 s      2026-12-17T10:00:00Z"}},
      {{"account", "usage", "DIR", "--since", "2026-12-16"},
       {"ACCOUNT              CHARGED   GIVEN BACK  RUN TIME    LAST SOLVE",
        "alice                1         1           10.2 s      2026-12-17T23:59:59Z",
        "sha256:0123456789ab  1         0           61.0 s      2026-12-17T10:00:00Z"}},
      {{"account", "usage", "DIR", "--json", "--since", "2026-12-17"},
       {"[",
        "  {\"account\": \"alice\", \"charged\": 0, \"given_back\": 1, \"run_seconds\": 0.2, "
        "\"last_solve\": \"2026-12-17T23:59:59Z\"},",
        "  {\"account\": \"sha256:0123456789ab\", \"charged\": 1, \"given_back\": 0, "
        "\"run_seconds\": 61.0, \"last_solve\": \"2026-12-17T10:00:00Z\"}",
        "]"}},
      {{"account", "usage", "DIR", "--since", "2026-12-18"}, {"no solves recorded since 2026-12-18"}},
  };
  // Rows come in order of account name, not in the order of the log.
  for (const auto& c : cases) {
    ProcessResult usage = run(c.args);
    EXPECT_EQ(usage.status, 0) << joined(c.args) << usage.err;
    EXPECT_EQ(split_lines(usage.out), c.out) << joined(c.args);
    EXPECT_EQ(usage.err, skipped) << joined(c.args);
  }
  // --since takes only a real calendar day in YYYY-MM-DD: a day the month lacks, another order of
  // the parts or a full timestamp is each refused with status 1 and nothing on standard output.
  for (const std::string day : {"2026-02-30", "17.12.2026", "2026-12-17T00:00:00Z"}) {
    ProcessResult refused = run({"account", "usage", "DIR", "--since", day});
    EXPECT_EQ(refused.status, 1) << day;
    EXPECT_EQ(refused.out, "") << day;
    EXPECT_EQ(refused.err, "ERROR: --since takes a UTC day as YYYY-MM-DD, not " + day + "\n");
  }
}

TEST_F(AccountCommand, BadInputIsRefusedWithOneErrorLineAndTheFileAsItWas) {
  add({"--name", "alice", "--solves", "3"});
  // A file that is already at a key-file path; add and rotate must refuse to write over it, and
  // its text must stay.
  write_test_file(dir.file("taken"), "someone's key\n");
  const std::string before = accounts();
  // A count is first checked alone, from 0 to 10^12. 999999999999 passes that check, but with the
  // account's 3 it makes 1000000000002, over the ceiling, so it is refused as a total. DIR must
  // follow the command word directly, and the last cases name a folder without server.pem and
  // accounts, a path that does not exist, and another top-level command.
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the start of standard error
  } cases[] = {
      {{"account", "remove", "DIR", "carol"}, "ERROR: no account is named carol\n"},
      {{"account", "add-solves", "DIR", "carol", "1"}, "ERROR: no account is named carol\n"},
      {{"account", "set", "DIR", "carol", "--solves", "1"}, "ERROR: no account is named carol\n"},
      {{"account", "set", "DIR", "alice", "--solves", "-1"},
       "ERROR: a count of solves is a whole number from 0 to 1000000000000, not -1\n"},
      {{"account", "add-solves", "DIR", "alice", "-2"},
       "ERROR: a count of solves is a whole number from 0 to 1000000000000, not -2\n"},
      {{"account", "add-solves", "DIR", "alice", "1e3"},
       "ERROR: a count of solves is a whole number from 0 to 1000000000000, not 1e3\n"},
      {{"account", "add-solves", "DIR", "alice", "999999999999"},
       "ERROR: the account would hold more than 1000000000000 solves\n"},
      {{"account", "add", "DIR", "--solves", "-5"},
       "ERROR: a count of solves is a whole number from 0 to 1000000000000, not -5\n"},
      {{"account", "add", "DIR", "--name", "alice"}, "ERROR: an account is named alice already\n"},
      {{"account", "add", "DIR", "--name", "a b"}, "ERROR: a label has no spaces, control"},
      {{"account", "add", "DIR", "--name", "a\x01" "b"}, "ERROR: a label has no spaces, control"},
      {{"account", "add", "DIR", "--name", "a\nb"}, "ERROR: a label has no spaces, control"},
      {{"account", "add", "DIR", "--name", ""}, "ERROR: a label has 1 to 64 characters\n"},
      {{"account", "add", "DIR", "--key-file", dir.file("taken")},
       "ERROR: cannot create the key file " + dir.file("taken") + ": File exists\n"},
      {{"account", "add", "DIR", "--json"}, "ERROR: --json is not an option of account add\n"},
      {{"account", "set", "DIR", "alice"}, "ERROR: account set needs --solves N\n"},
      {{"account", "set", "DIR", "alice", "7"}, "ERROR: account set needs --solves N, not a bare 7\n"},
      {{"account", "set", "DIR", "--solves", "3"}, "ERROR: account set needs LABEL after DIR\n"},
      {{"account", "set", "DIR", "alice", "bob", "--solves", "3"},
       "ERROR: account set takes LABEL after DIR, not also bob\n"},
      {{"account", "remove", "DIR"}, "ERROR: account remove needs LABEL after DIR\n"},
      {{"account", "remove", "DIR", "alice", "bob"},
       "ERROR: account remove takes LABEL after DIR, not also bob\n"},
      {{"account", "add", "DIR", "alice"},
       "ERROR: account add takes only options after DIR, not alice\n"},
      {{"account", "list", "DIR", "all"},
       "ERROR: account list takes only options after DIR, not all\n"},
      {{"account", "add-solves", "DIR"}, "ERROR: account add-solves needs LABEL and N after DIR\n"},
      {{"account", "add-solves", "DIR", "alice"}, "ERROR: account add-solves needs N after LABEL\n"},
      {{"account", "add-solves", "DIR", "alice", "1", "2"},
       "ERROR: account add-solves takes LABEL and N after DIR, not also 2\n"},
      {{"account", "add-solves", "DIR", "alice", "--solves", "3"},
       "ERROR: --solves is not an option of account add-solves: it takes N after LABEL\n"},
      {{"account", "add"}, "ERROR: account add needs DIR, the service folder, before anything"},
      {{"account", "add", "--name", "bob", "DIR"},
       "ERROR: account add needs DIR, the service folder, before anything"},
      {{"account"}, "ERROR: expected account add, list, set, add-solves, remove, rotate, "
                    "disable, enable or usage and a directory\n"},
      {{"account", "rename", "DIR"},
       "ERROR: rename is not an account command (add, list, set, add-solves, remove, rotate, "
       "disable, enable or usage)\n"},
      {{"account", "rotate", "DIR"}, "ERROR: account rotate needs LABEL after DIR\n"},
      {{"account", "rotate", "DIR", "carol"}, "ERROR: no account is named carol\n"},
      {{"account", "rotate", "DIR", "alice", "--name", "bob"},
       "ERROR: --name is not an option of account rotate\n"},
      {{"account", "rotate", "DIR", "alice", "--key-file", dir.file("taken")},
       "ERROR: cannot create the key file " + dir.file("taken") + ": File exists\n"},
      {{"account", "disable", "DIR", "carol"}, "ERROR: no account is named carol\n"},
      {{"account", "disable", "DIR", "alice", "--solves", "1"},
       "ERROR: --solves is not an option of account disable\n"},
      {{"account", "enable", "DIR"}, "ERROR: account enable needs LABEL after DIR\n"},
      {{"account", "list", "DIR", "--since", "2026-12-17"},
       "ERROR: --since is not an option of account list\n"},
      {{"account", "list", dir.path()},
       "ERROR: " + dir.path() + " is not a service folder (no server.pem and accounts there)"},
      {{"account", "add", dir.file("nothing")},
       "ERROR: " + dir.file("nothing") + " is not a service folder"},
      {{"status", dir.path()}, "ERROR: " + dir.path() + " is not a service folder"},
  };
  // Every refusal exits with 1, prints nothing on standard output and puts its message at the
  // start of standard error as the only ERROR line, with the accounts file unchanged; some wanted
  // messages are only the start of the line.
  for (const Case& c : cases) {
    ProcessResult refused = run(c.args);
    EXPECT_EQ(refused.status, 1) << joined(c.args);
    EXPECT_EQ(refused.out, "") << joined(c.args);
    EXPECT_EQ(refused.err.rfind(c.want, 0), 0u) << joined(c.args) << "\n" << refused.err;
    EXPECT_EQ(error_lines(refused.err), 1u) << refused.err;
    EXPECT_EQ(accounts(), before) << joined(c.args);
  }
  EXPECT_EQ(read_text_file(dir.file("taken")), "someone's key\n");
}

TEST_F(AccountCommand, AnAccountsFileThatCannotBeReadIsReportedAndKept) {
  add({"--name", "alice"});
  // The line that does not parse comes third, after the demo account that init made and the one
  // just added.
  const std::string broken = accounts() + "not an account line\n";
  write_test_file(accounts_path, broken);
  // Each command that reads the accounts file, to list or to change it, stops at the bad line with
  // the same message and leaves the file as it was.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account", "list", "DIR"},
        std::vector<std::string>{"account", "add", "DIR"},
        std::vector<std::string>{"account", "add-solves", "DIR", "alice", "1"},
        std::vector<std::string>{"account", "remove", "DIR", "alice"},
        std::vector<std::string>{"account", "rotate", "DIR", "alice"},
        std::vector<std::string>{"account", "disable", "DIR", "alice"},
        std::vector<std::string>{"account", "enable", "DIR", "alice"}}) {
    ProcessResult refused = run(args);
    EXPECT_EQ(refused.status, 1) << joined(args);
    EXPECT_EQ(refused.out, "") << joined(args);
    EXPECT_EQ(refused.err, "ERROR: accounts file " + accounts_path +
                               ", line 3: the key is not 64 hexadecimal characters\n")
        << joined(args);
    EXPECT_EQ(accounts(), broken) << joined(args);
  }
}

// Each command run in a child whose file-size limit is 0 bytes (SIGXFSZ
// ignored, so a write fails with EFBIG): the rewrite fails for real.
TEST_F(AccountCommand, AFailedRewriteLeavesTheFileAsItWasAndSaysSo) {
  add({"--name", "alice", "--solves", "3"});
  const std::string before = accounts();
  const std::vector<std::string> names_before = file_names_in(service_dir);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"account", "add", service_dir, "--name", "bob"}},
      {{"account", "add", service_dir, "--name", "bob", "--key-file", dir.file("bob.key")}},
      {{"account", "add-solves", service_dir, "alice", "5"}},
      {{"account", "set", service_dir, "alice", "--solves", "9"}},
      {{"account", "remove", service_dir, "alice"}},
      {{"account", "rotate", service_dir, "alice"}},
      {{"account", "rotate", service_dir, "alice", "--key-file", dir.file("bob.key")}},
      {{"account", "disable", service_dir, "alice"}},
  };
  for (const Case& c : cases) {
    // "sh" stands as $0, so "$@" holds Program and its arguments for exec; the ignored signal and
    // the file-size limit carry over into the program.
    std::vector<std::string> args{"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh",
                                  Program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult failed = run_process("/bin/sh", args);
    EXPECT_EQ(failed.status, 1) << joined(c.args);
    EXPECT_EQ(failed.out, "") << joined(c.args) << ": no key for an account not made";
    // The error names a path under the temporary directory, the key file where one was asked for,
    // and ends with the text of EFBIG.
    EXPECT_TRUE(std::regex_search(failed.err,
                                  std::regex("^ERROR: cannot write (the key file )?" +
                                             dir.path() + "/.*File too large\n$")))
        << joined(c.args) << "\n" << failed.err;
    EXPECT_EQ(accounts(), before) << joined(c.args);
    // No file is left behind in the folder, and no key file is created.
    EXPECT_EQ(file_names_in(service_dir), names_before) << joined(c.args);
    EXPECT_FALSE(std::filesystem::exists(dir.file("bob.key"))) << joined(c.args);
  }
  // The key file itself written, the accounts file not: the key file goes too.
  std::vector<std::string> args{"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh",
                                Program, "account", "add", service_dir, "--key-file",
                                dir.file("bob.key")};
  // Accounts of more than the 512 bytes the key file may take.
  std::string more = before;
  // Ten lines of 89 bytes each, 890 bytes in all, push the rewritten accounts file far past 512
  // bytes, while the 65-byte key file fits.
  for (char c : std::string("0123456789")) {
    more += "sha256:" + std::string(64, c) + " label=account" + c + " 1\n";
  }
  write_test_file(accounts_path, more);
  const std::string padded_before = accounts();
  ProcessResult failed = run_process("/bin/sh", args);
  EXPECT_EQ(failed.status, 1);
  // The error now names the accounts file rather than the key file.
  EXPECT_EQ(failed.err.rfind("ERROR: cannot write " + accounts_path + ": File too large", 0),
            0u)
      << failed.err;
  EXPECT_EQ(accounts(), padded_before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("bob.key")));
}

// A usage log past the child's file-size limit of 512 bytes, the accounts
// file within it: the change is made and the record's failure said.
TEST_F(AccountCommand, AUsageLogThatCannotBeWrittenIsOneErrorLineAndTheChangeStands) {
  add({"--name", "alice", "--solves", "3"});
  const std::string usage_path = service_dir + "/usage.log";
  // A log of 1001 bytes is already past the 512-byte limit, so appending a record fails, while the
  // small accounts file can still be rewritten.
  const std::string full = std::string(1000, '#') + "\n";
  write_test_file(usage_path, full);
  ProcessResult changed =
      run_process("/bin/sh", {"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh",
                              Program, "account", "add-solves", service_dir, "alice", "2"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  // The status is 0, the change message comes first, then one error line for the log; the count
  // goes from 3 to 5 and the log keeps its old bytes.
  EXPECT_EQ(changed.err, "solve-service: account alice has 5 solves\n"
                         "ERROR: usage.log could not be written: " +
                             usage_path + ": File too large\n");
  EXPECT_EQ(solves_of("alice"), 5);
  EXPECT_EQ(read_text_file(usage_path), full);
}

// The account's hash in the file, from its line with this label.
std::string hash_of(const std::string& accounts, const std::string& label) {
  std::smatch match;
  // The label must be followed by a space or newline, so it cannot match a longer label that
  // starts with it; "" when no line has the label.
  std::regex line("sha256:([0-9a-f]{64}) label=" + label + "[ \n]");
  return std::regex_search(accounts, match, line) ? match[1].str() : "";
}

TEST_F(AccountCommand, RotateGivesANewKeyAndDisableAndEnableKeepTheSolves) {
  std::string old_key = add({"--name", "alice", "--solves", "6"});
  add({"--name", "bob", "--solves", "2"});
  // The second account's whole line, checked after each step to show no step touches it.
  const std::string bob_line = "sha256:" + hash_of(accounts(), "bob") + " label=bob 2\n";

  ProcessResult rotated = run({"account", "rotate", "DIR", "alice"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  ASSERT_EQ(rotated.out.size(), 65u) << rotated.out;
  std::string new_key = rotated.out.substr(0, 64);
  EXPECT_TRUE(is_key(new_key)) << rotated.out;
  EXPECT_NE(new_key, old_key);
  // Rotating keeps the 6 solves, and the message gives the new key's hash prefix, not the key.
  EXPECT_EQ(rotated.err, "solve-service: account alice has a new key (sha256:" +
                             test_sha256_hex(new_key).substr(0, 12) +
                             ") on standard output and keeps its 6 solves; its old key is "
                             "refused from now on\n");
  EXPECT_EQ(hash_of(accounts(), "alice"), test_sha256_hex(new_key)) << accounts();
  // The old key's hash is gone from the file, so that key no longer matches any account.
  EXPECT_EQ(accounts().find(test_sha256_hex(old_key)), std::string::npos) << accounts();
  EXPECT_EQ(all_files().find(new_key), std::string::npos);

  // Into a new private file instead; by the start of its hash, as list shows it.
  ProcessResult to_file = run({"account", "rotate", "DIR",
                               "sha256:" + test_sha256_hex(new_key).substr(0, 8), "--key-file",
                               dir.file("alice.key")});
  // With --key-file the key goes into a new file and nothing to standard output; the account is
  // named by 8 hash characters of the second key.
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  std::string third_key = read_text_file(dir.file("alice.key"));
  // The file holds the key and a newline, 65 bytes; the newline is dropped before hashing.
  ASSERT_EQ(third_key.size(), 65u);
  third_key.pop_back();
  EXPECT_EQ(std::filesystem::status(dir.file("alice.key")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(hash_of(accounts(), "alice"), test_sha256_hex(third_key)) << accounts();
  EXPECT_EQ(to_file.err.find(third_key.substr(0, 16)), std::string::npos) << to_file.err;

  struct Step {
    std::vector<std::string> args;
    std::string said;
    std::string alice_line_end;  // what follows alice's hash in the file
  } steps[] = {
      {{"disable", "DIR", "alice"},
       "solve-service: disabled account alice; its key is refused until account enable\n",
       " label=alice disabled 6\n"},
      {{"disable", "DIR", "alice"}, "solve-service: account alice is disabled already\n",
       " label=alice disabled 6\n"},
      {{"add-solves", "DIR", "alice", "4"}, "solve-service: account alice has 10 solves\n",
       " label=alice disabled 10\n"},
      {{"enable", "DIR", "alice"},
       "solve-service: enabled account alice; its key is accepted again\n",
       " label=alice 10\n"},
      {{"enable", "DIR", "alice"}, "solve-service: account alice is enabled already\n",
       " label=alice 10\n"},
  };
  // A second disable or enable says it is so already and leaves the line. add-solves works on a
  // disabled account, 6 plus 4 giving 10, and "disabled" stays in the line until enable.
  for (const Step& step : steps) {
    expect_change(step.args, step.said);
    const std::string args = "account " + joined(step.args);
    EXPECT_NE(accounts().find("sha256:" + test_sha256_hex(third_key) + step.alice_line_end),
              std::string::npos)
        << args << "\n" << accounts();
    EXPECT_NE(accounts().find(bob_line), std::string::npos) << args << "\n" << accounts();
  }
  // Each change on record; a disable or enable that changed nothing is none.
  std::string changes;
  // Keeps what follows "\taccount\t", 9 characters, from each change line of the log.
  for (const std::string& line : split_lines(read_text_file(service_dir + "/usage.log"))) {
    std::size_t command = line.find("\taccount\t");
    if (command != std::string::npos) changes += line.substr(command + 9) + "\n";
  }
  // Both rotates log 6 to 6, and the repeated disable and enable log nothing, which leaves seven
  // changes.
  EXPECT_EQ(changes,
            "add\talice\t-\t6\nadd\tbob\t-\t2\nrotate\talice\t6\t6\nrotate\talice\t6\t6\n"
            "disable\talice\t6\t6\nadd-solves\talice\t6\t10\nenable\talice\t10\t10\n");
}

TEST_F(AccountCommand, AKeyFileIsNewAndPrivateAndTheKeyIsNotPrinted) {
  ProcessResult added =
      run({"account", "add", "DIR", "--name", "carol", "--key-file", dir.file("carol.key")});
  ASSERT_EQ(added.status, 0) << added.err;
  // With a key file nothing goes to standard output.
  EXPECT_EQ(added.out, "");
  std::string key = read_text_file(dir.file("carol.key"));
  ASSERT_EQ(key.size(), 65u);
  EXPECT_TRUE(is_key(key.substr(0, 64)));
  EXPECT_EQ(std::filesystem::status(dir.file("carol.key")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(added.err.find("its key is on " + dir.file("carol.key")), std::string::npos)
      << added.err;
  // The message says where the key is without giving any part of it.
  EXPECT_EQ(added.err.find(key.substr(0, 16)), std::string::npos) << added.err;
  EXPECT_NE(accounts().find(test_sha256_hex(key.substr(0, 64))), std::string::npos);
  EXPECT_EQ(all_files().find(key.substr(0, 64)), std::string::npos);
}

// A service charging keys on its connections while two other processes
// add accounts and top one up, 300 changes and 300 charges in all: every
// account ends with exactly what its changes and charges imply.
TEST_F(AccountCommand, ChangesAndChargesAtTheSameMomentLoseNeither) {
  constexpr int Charges = 300;
  constexpr int StartSolves = 1000;
  std::string key = add({"--name", "busy", "--solves", std::to_string(StartSolves)});
  // Port 0 is asked for, and the port actually used is read from the service's first line.
  BackgroundProcess service(Program, {Program, "serve", service_dir, "--port", "0"},
                            {.stderr_path = dir.file("serve.err")});
  std::uint16_t port = listening_port(service);
  ASSERT_NE(port, 0);

  // Each writer: 100 top-ups of busy by 1 and 50 new accounts, w<n>_<i> with i solves.
  const std::string loop =
      "i=1; while [ $i -le 100 ]; do "
      "\"$0\" account add-solves \"$1\" busy 1 2>/dev/null || exit 1; "
      "if [ $((i % 2)) = 0 ]; then "
      "\"$0\" account add \"$1\" --name w$2_$((i / 2)) --solves $((i / 2)) >/dev/null 2>&1 "
      "|| exit 1; fi; i=$((i + 1)); done";
  // Each writer runs the loop in sh with $0 the program, $1 the folder and $2 its number, so the
  // two name their accounts apart; a writer exits with 1 at the first command that fails.
  std::vector<std::unique_ptr<BackgroundProcess>> writers;
  for (const char* n : {"1", "2"}) {
    writers.push_back(std::make_unique<BackgroundProcess>(
        "/bin/sh", std::vector<std::string>{"sh", "-c", loop, Program, service_dir, n}));
  }
  // Counts the charges answered with code 0 from all three threads.
  std::atomic<int> accepted{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&] {
      // 100 exchanges for each of the three threads, 300 in all.
      for (int i = 0; i < Charges / 3; ++i) {
        if (reply_to_key(port, key) == "0") ++accepted;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (auto& writer : writers) EXPECT_EQ(writer->wait_for_exit(), 0);
  EXPECT_EQ(service.stop(), 0);
  // Every exchange must have been charged.
  EXPECT_EQ(accepted.load(), Charges);
  // Worked count: the two writers top up 100 each, 200, and each charge takes one, so 1000 + 200 -
  // 300 leaves 900.
  EXPECT_EQ(solves_of("busy"), StartSolves + 200 - Charges) << accounts();
  for (int n = 1; n <= 2; ++n) {
    for (int i = 1; i <= 50; ++i) {
      std::string label = std::string("w").append(std::to_string(n)).append("_");
      label.append(std::to_string(i));
      // Each w<n>_<i> account holds exactly the i it was made with.
      EXPECT_EQ(solves_of(label), i) << label;
    }
  }
  // 102 lines: demo, busy and 50 accounts from each writer.
  EXPECT_EQ(split_lines(accounts()).size(), 102u);
  // The changes of three processes, each line whole in the usage log.
  UsageRecords usage = parse_usage_text(read_text_file(service_dir + "/usage.log"));
  EXPECT_EQ(usage.skipped, 0u);
  // 301 changes: the first add, 200 top-ups and 100 adds; charges are not among them.
  EXPECT_EQ(usage.changes.size(), 301u);
}

// A running service, once it has read the file, sees each change another
// process makes: a new key accepted, a rotated or removed one refused.
TEST_F(AccountCommand, AServiceSeesAccountsAddedRotatedAndRemovedWhileItRuns) {
  std::string kept = add({"--name", "kept"});
  BackgroundProcess service(Program, {Program, "serve", service_dir, "--port", "0"},
                            {.stderr_path = dir.file("serve.err")});
  std::uint16_t port = listening_port(service);
  ASSERT_NE(port, 0);
  // Code 0: the key is accepted and charged.
  EXPECT_EQ(reply_to_key(port, kept), "0");
  std::string alice = add({"--name", "alice", "--solves", "5"});
  EXPECT_EQ(reply_to_key(port, alice), "0");

  // A new file of the same size, most likely within the same second.
  std::uintmax_t size = std::filesystem::file_size(accounts_path);
  ProcessResult rotated = run({"account", "rotate", "DIR", "alice"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  std::string rotated_key = rotated.out.substr(0, 64);
  // The size is checked so the test really covers a rewrite that leaves the file's size as it was.
  ASSERT_EQ(std::filesystem::file_size(accounts_path), size);
  // The replaced key now gets code 2, and the new one code 0.
  EXPECT_EQ(reply_to_key(port, alice), "2");
  EXPECT_EQ(reply_to_key(port, rotated_key), "0");

  ASSERT_EQ(run({"account", "remove", "DIR", "alice"}).status, 0);
  EXPECT_EQ(reply_to_key(port, rotated_key), "2");
  EXPECT_EQ(reply_to_key(port, kept), "0");
  EXPECT_EQ(service.stop(), 0);
  // kept was made with the default of 100 solves and charged twice, so 100 - 2 = 98.
  EXPECT_EQ(solves_of("kept"), 98);
}

// A key of its own for each number: 64 hexadecimal characters.
std::string numbered_key(std::size_t number) {
  char text[65];
  // %064zx writes the number in hexadecimal, padded with zeros to 64 characters, so 255 gives 62
  // zeros and then "ff".
  std::snprintf(text, sizeof text, "%064zx", number);
  return text;
}

// Pads with spaces up to width and never cuts longer text.
std::string spaced_to(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// 100,000 accounts, one in ten without a label: listed whole, found by
// label and by hash prefix, and a key among them charged by the service.
TEST_F(AccountCommand, AHundredThousandAccountsAreListedFoundAndCharged) {
  constexpr std::size_t Count = 100000;
  std::string text;
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < Count; ++i) {
    hashes.push_back(test_sha256_hex(numbered_key(i)));
    // Every tenth account, where i is divisible by 10, has no label; counts go from 0 to 49 and
    // start over.
    text += "sha256:" + hashes[i] + (i % 10 == 0 ? "" : " label=user" + std::to_string(i)) +
            " " + std::to_string(i % 50) + "\n";
  }
  write_test_file(accounts_path, text);

  ProcessResult list = run({"account", "list", "DIR"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines = split_lines(list.out);
  // The header and one line for each account.
  ASSERT_EQ(lines.size(), Count + 1);
  constexpr std::size_t NameWidth = 21;  // "sha256:" and 12 characters, and a gap
  EXPECT_EQ(lines[0], spaced_to("ACCOUNT", NameWidth) + spaced_to("HASH", 21) +
                          spaced_to("SOLVES LEFT", 13) + spaced_to("LAST CHARGE", 22) + "STATE");
  EXPECT_EQ(lines[Count], spaced_to("user99999", NameWidth) +
                              spaced_to("sha256:" + hashes[Count - 1].substr(0, 12), 21) +
                              spaced_to("49", 13) + spaced_to("never", 22) + "enabled");
  // Every account's line as wide as the last: none cut or joined where the
  // output was flushed.
  std::size_t width = lines[Count].size();
  EXPECT_EQ(std::count_if(lines.begin() + 1, lines.end(),
                          [&](const std::string& line) { return line.size() != width; }),
            0);
  // Account 50000 has no label, so its hash prefix stands under ACCOUNT too, and its count is
  // 50000 % 50 = 0.
  EXPECT_EQ(lines[50001], spaced_to("sha256:" + hashes[50000].substr(0, 12), NameWidth) +
                              spaced_to("sha256:" + hashes[50000].substr(0, 12), 21) +
                              spaced_to("0", 13) + spaced_to("never", 22) + "enabled");
  ProcessResult json = run({"account", "list", "DIR", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  lines = split_lines(json.out);
  // The two brackets and one line for each account.
  ASSERT_EQ(lines.size(), Count + 2);
  EXPECT_EQ(lines[Count], "  {\"label\": \"user99999\", \"hash\": \"sha256:" +
                              hashes[Count - 1].substr(0, 12) +
                              "\", \"solves_left\": 49, \"last_charge\": null, "
                              "\"disabled\": false}");
  EXPECT_EQ(lines[Count + 1], "]");
  // Every object line but the last starts with the label key and ends with a comma.
  EXPECT_EQ(std::count_if(lines.begin() + 1, lines.begin() + Count,
                          [](const std::string& line) {
                            return line.rfind("  {\"label\": ", 0) != 0 ||
                                   line.substr(line.size() - 2) != "},";
                          }),
            0);

  ProcessResult topped = run({"account", "add-solves", "DIR", "user99999", "5"});
  // 99999 % 50 = 49, and adding 5 makes 54.
  EXPECT_EQ(topped.err, "solve-service: account user99999 has 54 solves\n");
  ProcessResult set = run(
      {"account", "set", "DIR", "sha256:" + hashes[50000].substr(0, 10), "--solves", "3"});
  EXPECT_EQ(set.err, "solve-service: account sha256:" + hashes[50000].substr(0, 12) +
                         " has 3 solves\n");

  BackgroundProcess service(Program, {Program, "serve", service_dir, "--port", "0"},
                            {.stderr_path = dir.file("serve.err")});
  std::uint16_t port = listening_port(service);
  ASSERT_NE(port, 0);
  EXPECT_EQ(reply_to_key(port, numbered_key(Count - 1)), "0");
  // The key for Count is in no line of the file, so it gets code 2.
  EXPECT_EQ(reply_to_key(port, numbered_key(Count)), "2");
  EXPECT_EQ(reply_to_key(port, numbered_key(50000)), "0");
  EXPECT_EQ(service.stop(), 0);
  lines = split_lines(accounts());
  ASSERT_EQ(lines.size(), Count);
  std::regex charged(" charged=[0-9-]{10}T[0-9:]{8}Z ");
  // One charge each takes the last account from 54 to 53 and account 50000 from 3 to 2; the charge
  // time changes from run to run, so it is cut out before comparing.
  EXPECT_EQ(std::regex_replace(lines[Count - 1], charged, " "),
            "sha256:" + hashes[Count - 1] + " label=user99999 53");
  EXPECT_EQ(std::regex_replace(lines[50000], charged, " "), "sha256:" + hashes[50000] + " 2");
  // An account that was never charged keeps its line as written, with no charge field.
  EXPECT_EQ(lines[1], "sha256:" + hashes[1] + " label=user1 1");
}

}  // namespace

}  // namespace service
