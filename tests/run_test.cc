// The real executable, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#ifndef _WIN32
#include "tests/support/address_space_limit.h"
#endif
#include "tests/support/console_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// True when the build uses AddressSanitizer, found by GCC's macro or by Clang's __has_feature; the
// out-of-memory test is skipped then.
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

const std::string Client = SOLVE_CLIENT_PATH;
const std::string Rule(40, '=');
// Sixty-four 'a' characters pass the client's format check of 64 hexadecimal characters, so runs
// with this key get past the key step.
const std::string ValidKey(64, 'a');

// Runs the client in dir with its own path as the first argument and SOLVE_API_KEY given by key;
// the step cases use an absent key and an empty one to reach the missing-key error.
ProcessResult run_client_in(const std::string& dir, std::vector<std::string> args,
                            std::optional<std::string> key = ValidKey) {
  args.insert(args.begin(), Client);
  return run_process(Client, args, {dir, {{"SOLVE_API_KEY", key}}});
}

// Checks the start lines a run prints before its steps; returns the rest.
std::vector<std::string> expect_start_lines(const ProcessResult& result,
                                            const std::string& echo) {
  // Seven start lines are expected: a blank line, the banner between two rules, the stamped
  // command echo and the stamped start time. With fewer the check fails and nothing is returned.
  std::vector<std::string> lines = split_lines(result.out);
  EXPECT_GE(lines.size(), 7u) << result.out;
  if (lines.size() < 7) return {};
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], Rule);
  EXPECT_EQ(lines[2], " Solve Client 0.1.0");
  EXPECT_EQ(lines[3], " Copyright (c) 2026 The Solve Client authors");
  EXPECT_EQ(lines[4], Rule);
  EXPECT_TRUE(is_stamped(lines[5], "Command executed: " + echo)) << lines[5];
  // The start time changes on each run, so only its shape is matched: weekday, month, a day padded
  // with a space, the clock and a four-digit year.
  EXPECT_TRUE(std::regex_match(
      lines[6],
      std::regex(R"(\[\d+\.\ds\] Start time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4})")))
      << lines[6];
  // Returns what follows the seven lines, so a run that stops right after starting gives an empty
  // vector.
  return {lines.begin() + 7, lines.end()};
}

TEST(ClientArguments, UsageAndVersion) {
  TempDir dir;
  const ProcessResult none = run_client_in(dir.path(), {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // With no argument the usage goes to standard error with no banner, and the status is 1; the
  // usage line keeps a space before its newline.
  EXPECT_EQ(none.err, "Usage: " + Client + " <file_path> \n");

  for (const std::string flag : {"-v", "--version"}) {
    const ProcessResult version = run_client_in(dir.path(), {flag});
    EXPECT_EQ(version.status, 0) << flag;
    EXPECT_EQ(version.err, "") << flag;
    const std::vector<std::string> lines = split_lines(version.out);
    // Six lines of version output; the line between the name and the build line is not checked.
    ASSERT_EQ(lines.size(), 6u) << version.out;
    EXPECT_EQ(lines[0], Rule);
    EXPECT_EQ(lines[1], " Solve Client 0.1.0");
    // The build line carries a 40-character lower-case hexadecimal id.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(" Build: [0-9a-f]{40}"))) << lines[3];
    EXPECT_EQ(lines[4], std::string(" Configuration: ") + SOLVE_BUILD_TYPE);
    EXPECT_EQ(lines[5], Rule);
  }
}

TEST(ClientArguments, AnythingElseIsAModelPath) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string echo, want_error;
  };
  // Only -v or --version given alone is a flag. Any other first argument, a different case of the
  // flag or a flag with more after it, is taken as the model path: ".nl" is added where no
  // extension is given, and ".NL" is refused. The echo puts a space after each argument.
  const Case cases[] = {
      {{"--Version"}, Client + " --Version ", "ERROR: File --Version.nl does not exist.\n"},
      {{"-v", "x"}, Client + " -v x ", "ERROR: File -v.nl does not exist.\n"},
      {{"plant"}, Client + " plant ", "ERROR: File plant.nl does not exist.\n"},
      {{"plant.NL", "-AMPL"}, Client + " plant.NL -AMPL ",
       "ERROR: File extension must be '.nl'.\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = run_client_in(dir.path(), c.args);
    EXPECT_EQ(result.status, 1) << c.echo;
    EXPECT_EQ(expect_start_lines(result, c.echo), std::vector<std::string>{}) << c.echo;
    EXPECT_TRUE(is_stamped(result.err, c.want_error)) << result.err;
  }
}

TEST(ClientSteps, StopsAtTheFirstFailingCheck) {
  TempDir dir;
  dir.write("linear.nl", "g3\n 1 1 1\n 0 0\n 0 0\n 0 0 0\n");
  dir.write("plant.nl", "g3\n 1 1 1\n 1 0\n 0 0\n 1 0 0\n");
  struct Case {
    std::string model;
    std::optional<std::string> key;
    std::string want_error;
  };
  // Each case passes every check but one: the linear model has a valid key, and the key cases use
  // a model that is not linear, with the key absent, empty or not 64 hexadecimal characters.
  const Case cases[] = {
      {"linear.nl", ValidKey, "ERROR: Linear problems are currently not supported."},
      {"plant", std::nullopt,
       "ERROR: API key not found. Set the SOLVE_API_KEY environment variable."},
      {"plant.nl", "", "ERROR: API key not found. Set the SOLVE_API_KEY environment variable."},
      {"plant.nl", "abc", "ERROR: Invalid API key format (expected 64 hexadecimal characters)."},
  };
  for (const Case& c : cases) {
    const ProcessResult result = run_client_in(dir.path(), {c.model}, c.key);
    EXPECT_EQ(result.status, 1) << c.model;
    EXPECT_EQ(expect_start_lines(result, Client + " " + c.model + " "), std::vector<std::string>{});
    EXPECT_TRUE(is_stamped(result.err, c.want_error + "\n")) << result.err;
  }
}

#ifndef _WIN32
TEST(ClientSteps, ModelThatIsNotARegularFileStopsLikeADirectory) {
  TempDir dir;
  // A FIFO, a link to /dev/zero and a directory are none of them regular files; each must be
  // refused at open with one message rather than be read.
  ASSERT_EQ(::mkfifo(dir.file("fifo.nl").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.nl"));
  std::filesystem::create_directory(dir.file("folder.nl"));
  for (const std::string model : {"fifo.nl", "zero.nl", "folder.nl"}) {
    const ProcessResult result = run_client_in(dir.path(), {model});
    EXPECT_EQ(result.status, 1) << model;
    EXPECT_EQ(expect_start_lines(result, Client + " " + model + " "), std::vector<std::string>{});
    EXPECT_TRUE(is_stamped(result.err, "ERROR: Failed to open file: " + model + "\n")) << result.err;
  }
}

TEST(ClientSteps, OutOfMemoryWhilePackingIsItsOwnErrorLine) {
  if (UnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit "
                    "this test could set";
  }
  TempDir dir;
  // A valid header, then zeros up to a size whose packing reserves the whole
  // 5 MB ceiling at once: far past the margin, though the file takes
  // almost no disk.
  const std::string model = dir.write("big.nl", "g3\n 1 1 1\n 1 0\n 0 0\n 1 0 0\n");
  std::filesystem::resize_file(model, 8'000'000);
  // The margin is 1 << 20 bytes, 1 MiB, far below the 5 MB ceiling the packing reserves at once,
  // so that reservation cannot succeed.
  const std::optional<ProcessResult> result = run_process_with_address_space_margin(
      Client, {Client, "big.nl"}, {dir.path(), {{"SOLVE_API_KEY", ValidKey}}}, 1 << 20);
  ASSERT_TRUE(result) << "the client was not seen writing its first line";
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(expect_start_lines(*result, Client + " big.nl "), std::vector<std::string>{});
  // Out of memory gets its own error line and status 1, after the start lines and before any step
  // line.
  EXPECT_TRUE(is_stamped(result->err, "ERROR: Out of memory.\n")) << result->err;
}
#endif

}  // namespace
