// The result phase: verification, decoding and the file left beside the model.
#include "exchange/solution.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/codec.h"
#include "tests/support/client_run.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer.h"
#include "tests/support/virtual_clock.h"

namespace {

const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 1 1\n 0 0\n 2 2 2\n";
const std::string Solution = "Optimal solution found\r\n\nOptions\n3\n1\n1\n0\n1\n1\n2\n2\n1\n2\nobjno 0 0\n";

std::vector<std::string> files_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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

TEST(SolveStatusLine, TextBeforeTheFirstLineFeed) {
  EXPECT_EQ(solve_status_line("Optimal solution found\nOptions\n"), "Optimal solution found");
  EXPECT_EQ(solve_status_line("Optimal\r\nrest"), "Optimal\r");
  EXPECT_EQ(solve_status_line("no line feed"), "no line feed");
  EXPECT_EQ(solve_status_line("\nfirst line empty"), "");
}

std::string packed_times(const std::string& text, int passes) {
  std::string packed;
  EXPECT_TRUE(service::compress_passes(text, passes, &packed));
  return packed;
}

std::string to_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ReceiveSolution, ResultPhaseCases) {
  const std::string twice = packed_times(Solution, 2);
  const std::string truncated = twice.substr(0, twice.size() - 10);
  const std::string mismatch = "ERROR: MD5 of compressed sol content does not match expected MD5.";
  struct Case {
    std::string name;
    ScriptedService script;
    std::vector<std::string> want_err;  // empty: the solution is written
  };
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
    const ClientRun run = run_client_in_process(
        {model}, peer_settings(peer.port(), pki.ca.certificate), VirtualClock::start());
    EXPECT_EQ(run.err, c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution);
      ASSERT_GE(run.out.size(), 3u);
      EXPECT_EQ(run.out[run.out.size() - 3], "Solution file received: " + dir.file("m.sol"));
      EXPECT_EQ(run.out[run.out.size() - 2], "Solve status: Optimal solution found\r");
      EXPECT_EQ(run.out.back(), "");
      EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
    } else {
      EXPECT_EQ(run.status, 1);
      // Nothing is left behind, not even an empty or partial file.
      EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"m.nl"});
    }
  }
}

TEST(ReceiveSolution, FailedRunKeepsTheEarlierSolution) {
  TempDir dir;
  const std::string model = dir.write("m.nl", Model);
  dir.write("m.sol", "earlier solution\n");
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server,
                {scripted_service({.result_digest = std::string(32, '0')}, &log),
                 scripted_service({.solution = Solution}, &log)});
  const ServiceSettings settings = peer_settings(peer.port(), pki.ca.certificate);
  const ClientRun failed = run_client_in_process({model}, settings, VirtualClock::start());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_text_file(dir.file("m.sol")), "earlier solution\n");
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"m.nl", "m.sol"}));
  // A good run then replaces it.
  const ClientRun replaced = run_client_in_process({model}, settings, VirtualClock::start());
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(read_text_file(dir.file("m.sol")), Solution);
}

}  // namespace
