// The result phase: verification, decoding and the file left beside the model.
#include "client/exchange/solution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "service/exchange/codec.h"
#include "tests/support/client_run.h"
#include "client/exchange/output_file.h"
#include "tests/support/console_capture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/zero_bomb.h"

namespace {

const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 1 1\n 0 0\n 2 2 2\n";
// The first line ends in "\r\n", which is why the success checks expect "Solve status: Optimal
// solution found\r" with the carriage return kept.
const std::string Solution = "Optimal solution found\r\n\nOptions\n3\n1\n1\n0\n1\n1\n2\n2\n1\n2\nobjno 0 0\n";

// Each relative model path is made absolute against the working directory without normalising it,
// so "./a.b.nl" keeps its "./". Only the final ".nl" is swapped for ".sol": ".nl.nl" becomes
// ".nl.sol" and "a.b.nl" becomes "a.b.sol".
TEST(SolutionPathFor, StemAndSolBesideTheAbsoluteModelPath) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"plant.nl", cwd + "/plant.sol"},
      {"dir/m.nl", cwd + "/dir/m.sol"},
      {"./a.b.nl", cwd + "/./a.b.sol"},
      {"/abs/x.nl", "/abs/x.sol"},
      {"/plant.nl", "/plant.sol"},
      {".nl.nl", cwd + "/.nl.sol"},
  };
  for (const auto& [model, want] : cases) EXPECT_EQ(solution_path_for(model), want) << model;
}

// Only '\n' ends the status line, so a '\r' before it stays, as "Optimal\r" shows. Text with no
// line feed is returned whole, and a leading line feed gives an empty string.
TEST(SolveStatusLine, TextBeforeTheFirstLineFeed) {
  EXPECT_EQ(solve_status_line("Optimal solution found\nOptions\n"), "Optimal solution found");
  EXPECT_EQ(solve_status_line("Optimal\r\nrest"), "Optimal\r");
  EXPECT_EQ(solve_status_line("no line feed"), "no line feed");
  EXPECT_EQ(solve_status_line("\nfirst line empty"), "");
}

// A compression failure is recorded as a test failure, but whatever `packed` holds is still
// returned, so the calling case carries on.
std::string packed_times(const std::string& text, int passes) {
  std::string packed;
  EXPECT_TRUE(service::compress_passes(text, passes, &packed));
  return packed;
}

// Each char goes through unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string to_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each case gets a fresh directory, PKI, log and peer, so nothing carries between cases. A success
// must leave exactly m.nl and m.sol, and a failure must exit with 1 and leave only m.nl.
TEST(ReceiveSolution, ResultPhaseCases) {
  const std::string twice = packed_times(Solution, 2);
  // Dropping the last 10 bytes of the twice-compressed solution leaves a zlib stream that ends too
  // early.
  const std::string truncated = twice.substr(0, twice.size() - 10);
  // The three digest cases all expect this one message, so a digest in upper case or cut to 20
  // characters is rejected like a wrong one.
  const std::string mismatch = "ERROR: MD5 of compressed sol content does not match expected MD5.";
  struct Case {
    std::string name;
    ScriptedService script;
    std::vector<std::string> want_err;  // empty: the solution is written
  };
  // Zero passes sends the solution uncompressed and still succeeds. The truncated payload fails in
  // decoding, not at the digest check. A connection dropped mid-payload shows up as a digest
  // mismatch, not as its own error.
  const Case cases[] = {
      {"one pass", {.solution = Solution, .solution_passes = 1}, {}},
      {"two passes", {.solution = Solution, .solution_passes = 2}, {}},
      {"three passes", {.solution = Solution, .solution_passes = 3}, {}},
      {"plain text", {.solution = Solution, .solution_passes = 0}, {}},
      {"wrong digest", {.solution = Solution, .result_digest = service::md5_hex("another payload")}, {mismatch}},
      {"upper-case digest", {.solution = Solution, .result_digest = to_upper(service::md5_hex(twice))},
       {mismatch}},
      {"digest cut short", {.solution = Solution, .result_digest = service::md5_hex(twice).substr(0, 20)},
       {mismatch}},
      {"empty solution", {.solution = "", .solution_passes = 2}, {"ERROR: Solution file is empty."}},
      {"truncated zlib", {.result_payload = truncated}, {"ERROR: Decompression failed: -5"}},
      {"dropped during the payload", {.solution = Solution, .drop_at = DropAt::DuringResultPayload},
       {mismatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = dir.write("m.nl", Model);
    const TestPki pki = make_test_pki();
    PeerLog log;
    TestPeer peer(pki.server, {scripted_service(c.script, &log)});
    // The virtual clock starts fresh for every run, so each case runs from the same starting time.
    const ClientRun run = run_client_in_process(
        {model}, peer_settings(peer.port(), pki.ca.certificate), VirtualClock::start());
    EXPECT_EQ(run.err, c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(run.status, 0);
      // The file must hold the exact decoded bytes, including the "\r\n" of the status line.
      EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution);
      ASSERT_GE(run.out.size(), 3u);
      // The last three output lines are the written path, the status line with its '\r' kept, and
      // a blank line.
      EXPECT_EQ(run.out[run.out.size() - 3], "Solution file received: " + dir.file("m.sol"));
      EXPECT_EQ(run.out[run.out.size() - 2], "Solve status: Optimal solution found\r");
      EXPECT_EQ(run.out.back(), "");
      // Exactly two names means no temporary file was left beside the model.
      EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
    } else {
      EXPECT_EQ(run.status, 1);
      // Nothing is left behind, not even an empty or partial file.
      EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.nl"});
    }
  }
}

TEST(ReceiveSolution, FailedRunKeepsTheEarlierSolution) {
  TempDir dir;
  const std::string model = dir.write("m.nl", Model);
  dir.write("m.sol", "earlier solution\n");
  const TestPki pki = make_test_pki();
  PeerLog log;
  // The test relies on the peer serving these two scripts to the two runs in turn: the first sends
  // a digest that fails the check, the second a good solution.
  TestPeer peer(pki.server,
                {scripted_service({.result_digest = std::string(32, '0')}, &log),
                 scripted_service({.solution = Solution}, &log)});
  // Both runs share one set of settings, so they differ only in which script answers.
  const ServiceSettings settings = peer_settings(peer.port(), pki.ca.certificate);
  const ClientRun failed = run_client_in_process({model}, settings, VirtualClock::start());
  EXPECT_EQ(failed.status, 1);
  // A rejected result leaves the earlier file's contents untouched.
  EXPECT_EQ(read_text_file(dir.file("m.sol")), "earlier solution\n");
  EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
  // A good run then replaces it.
  const ClientRun replaced = run_client_in_process({model}, settings, VirtualClock::start());
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution);
}

// One client run on a model in dir against a peer following script.
ClientRun run_once(const TempDir& dir, ScriptedService script) {
  // The model is always m.nl, so callers look for the result at m.sol in the same directory. The
  // peer and its log live only until the run returns.
  const std::string model = dir.write("m.nl", Model);
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server, {scripted_service(std::move(script), &log)});
  return run_client_in_process({model}, peer_settings(peer.port(), pki.ca.certificate),
                               VirtualClock::start());
}

std::string random_text(std::size_t count) {
  // A fixed seed keeps the text the same on every run. Only its length matters where it is used.
  std::mt19937 generator(11);
  std::string text(count, '\0');
  for (char& c : text) c = static_cast<char>('a' + generator() % 26);
  return text;
}

TEST(ReceiveSolution, ResultsPastTheirLimitsWriteNothing) {
  // The bomb's expected message quotes the per-pass limit, so the text is built from the same
  // constant the client uses.
  const std::string limit_text = std::to_string(SolutionDecodeLimits.pass_bytes);
  struct Case {
    std::string name;
    ScriptedService script;
    std::vector<std::string> want_err;
  };
  // Each case is rejected before any file is opened: inflation past the per-pass limit, more than
  // 8 compression passes, or a raw payload one byte over ResultPayloadLimit.
  const Case cases[] = {
      // Inflates pass after pass to 512 MiB and one byte.
      {"bomb", {.result_payload = zero_bomb(SolutionDecodeLimits.pass_bytes + 1, 3)},
       {"ERROR: Decompressed solution exceeds the limit of " + limit_text + " bytes."}},
      {"nine passes", {.solution = Solution, .solution_passes = 9},
       {"ERROR: Solution is compressed more than 8 times."}},
      {"received payload one byte over",
       {.result_payload = std::string(ResultPayloadLimit + 1, 'p')},
       {"ERROR: Received solution exceeds the limit of " + std::to_string(ResultPayloadLimit) +
        " bytes."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ClientRun run = run_once(dir, c.script);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.want_err);
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"m.nl"});
  }
}

TEST(ReceiveSolution, ReceivedPayloadAtItsLimitIsTaken) {
  TempDir dir;
  // What follows the zlib stream is ignored once the digest has matched.
  std::string payload;
  ASSERT_TRUE(service::compress_passes(Solution, 1, &payload));
  // Zero bytes pad the one-pass stream to exactly ResultPayloadLimit. This assumes the compressed
  // solution is shorter than the limit.
  payload.resize(ResultPayloadLimit, '\0');
  const ClientRun run = run_once(dir, {.result_payload = payload});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, std::vector<std::string>{});
  EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution);
}

TEST(ReceiveSolution, ReplacedSolutionKeepsItsMode) {
  // With the umask fixed at 022, a newly created file is expected at 0644. An earlier file at 0664
  // must keep its group-write bit, which that umask would clear, so this case shows the mode is
  // copied, not derived.
  const mode_t umask_before = ::umask(022);
  const struct {
    std::optional<mode_t> earlier;  // the mode of the .sol already there
    mode_t want;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0664, 0664}, {std::nullopt, 0644}};
  for (const auto& c : cases) {
    const std::string trace = c.earlier ? std::to_string(*c.earlier) : "no earlier file";
    TempDir dir;
    if (c.earlier) {
      dir.write("m.sol", "earlier\n");
      ::chmod(dir.file("m.sol").c_str(), *c.earlier);
    }
    const ClientRun run = run_once(dir, {.solution = Solution});
    EXPECT_EQ(run.status, 0) << trace;
    struct stat info;
    ASSERT_EQ(::stat(dir.file("m.sol").c_str(), &info), 0) << trace;
    // Masking with 07777 keeps the permission and setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, c.want) << trace;
    EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution) << trace;
  }
  ::umask(umask_before);
}

TEST(ReceiveSolution, FailedWriteKeepsTheEarlierSolution) {
  TempDir dir;
  dir.write("m.sol", "earlier solution\n");
  // The decoded file is about 100008 bytes, far past the 4096-byte limit set below, so the write
  // must fail partway.
  const std::string large = "Optimal\n" + random_text(100000);
  ClientRun run;
  {
    // The disk takes no more than 4 KiB in any one file.
    FileSizeLimit limit(4096);
    // The limit's scope ends before the checks, so reading the file back is not limited.
    run = run_once(dir, {.solution = large});
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            std::vector<std::string>{"ERROR: Failed to write solution file: " + dir.file("m.sol")});
  EXPECT_EQ(read_text_file(dir.file("m.sol")), "earlier solution\n");
  EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
}

// Makes the output-file layer's sync or rename fail while it lives.
class FailingCommit {
 public:
  // The current calls are copied before either is replaced, so the destructor can put them back
  // even when both are changed.
  FailingCommit(bool sync_fails, bool rename_fails) : saved_(commit_calls()) {
    if (sync_fails) {
      commit_calls().sync_and_close = [](int fd) {
        close_file(fd);
        return false;
      };
    }
    if (rename_fails) {
      commit_calls().replace = [](const std::string&, const std::string&) { return false; };
    }
  }
  // Restoring here keeps the replacements from reaching later tests.
  ~FailingCommit() { commit_calls() = saved_; }

 private:
  CommitCalls saved_;
};

TEST(ReceiveSolution, FailedSyncOrRenameKeepsTheEarlierSolution) {
  const struct {
    std::string name;
    bool sync_fails, rename_fails;
  } cases[] = {{"sync", true, false}, {"rename", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("m.sol", "earlier solution\n");
    ClientRun run;
    {
      // The failing calls apply only inside this block, around the one run.
      FailingCommit failing(c.sync_fails, c.rename_fails);
      run = run_once(dir, {.solution = Solution});
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::vector<std::string>{"ERROR: Failed to write solution file: " +
                                                dir.file("m.sol")});
    EXPECT_EQ(read_text_file(dir.file("m.sol")), "earlier solution\n");
    EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
  }
}

TEST(ReceiveSolution, FolderGoneByTheTimeTheResultComes) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("job"));
  const std::string model = dir.write("job/m.nl", Model);
  const TestPki pki = make_test_pki();
  PeerLog log;
  // The folder passed the check before connecting, then goes while the
  // solve runs.
  TestPeer peer(pki.server,
                {scripted_service(
                    {.solution = Solution,
                     .before_result = [&] { std::filesystem::remove_all(dir.file("job")); }},
                    &log)});
  const ClientRun run = run_client_in_process(
      {model}, peer_settings(peer.port(), pki.ca.certificate), VirtualClock::start());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            std::vector<std::string>{"ERROR: Unable to open file: " + dir.file("job/m.sol")});
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
