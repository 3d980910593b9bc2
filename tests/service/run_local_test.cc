/*
 * Runs the job backends on a small NL model: the built-in backend's failure solution, and a local
 * solver command run as a shell script inside a job folder. Each fixture test writes scripts into
 * a temporary directory, builds a job folder holding the model, and runs it through
 * make_local_runner, charged against a memory quota. parse_own_solution decodes the service's own
 * solution files, so tests can compare the message, option words, counts and solve_result_num. The
 * time-limit tests run the job on another thread while the test thread moves a manual clock. They
 * check how SIGTERM, the kill grace and the memory share fit together.
 */
#include "service/jobs/runner.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/exchange/solution.h"
#include "tests/service/support/manual_clock.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// A header with no body: 4 variables, 3 constraints and 1 objective on its second line. The
// failure solutions below repeat these counts.
const std::string Model = "g3 1 1 0\t# problem t\n 4 3 1 0 0\n 0 0\n 0 0\n 0 0 0\n";

// The check is non-fatal: on a parse failure the error is reported and the default summary is
// still returned, so the calling test goes on.
NlSummary summary_of(const std::string& model) {
  NlSummary summary;
  std::string error;
  EXPECT_TRUE(check_nl_header(model, &summary, &error)) << error;
  return summary;
}

// Splits at newlines. A final newline adds no empty line, but a blank line in the middle is kept
// as an empty string, which parse_own_solution needs for the line after the message.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pieces of a solution file the service writes itself: message, option
// words, the four counts, and the solve_result_num.
struct OwnSolution {
  std::string message;
  std::vector<std::string> options;
  std::vector<std::string> counts;
  int solve_result_num = -1;
};

// Expects the message, a blank line, "Options", a count n, n option words, four counts, then
// "objno 0 <num>". With n = 3 the text must have 4 + 3 + 4 + 1 = 12 lines. Any other shape leaves
// solve_result_num at -1, so a comparison with a real code fails.
OwnSolution parse_own_solution(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  OwnSolution got;
  if (lines.size() < 4 || lines[1] != "" || lines[2] != "Options") return got;
  got.message = lines[0];
  std::size_t count = std::stoul(lines[3]);
  if (lines.size() != 4 + count + 4 + 1) return got;
  got.options.assign(lines.begin() + 4, lines.begin() + 4 + static_cast<long>(count));
  // The size check above leaves exactly four lines between the option words and the last line, and
  // these are the counts.
  got.counts.assign(lines.begin() + 4 + static_cast<long>(count), lines.end() - 1);
  std::istringstream last(lines.back());
  std::string word;
  int objno = -1;
  // Only an objno line for objective 0 is accepted. A non-number in it fails the stream read and
  // falls through to the reset.
  if (last >> word >> objno >> got.solve_result_num && word == "objno" && objno == 0) {
    return got;
  }
  // The reset is needed because the extraction may already have stored a number before the word or
  // objno check failed.
  got.solve_result_num = -1;
  return got;
}

// The four counts are constraints, 0, variables, 0. The first model (4 variables, 3 constraints)
// gives 3 0 4 0, and the second (12 variables, 0 constraints) gives 0 0 12 0. The option words are
// the same for both.
TEST(ServiceBackend, BuiltInSaysNothingWasSolvedInAFailureCodeAmplKnows) {
  struct Case {
    std::string model;
    std::string want_message;
    std::vector<std::string> want_options;
    std::vector<std::string> want_counts;
  } cases[] = {
      {Model,
       "solve-service: no solver is configured; the model has 4 variables, 3 constraints, "
       "1 objectives",
       {"1", "1", "0"},
       {"3", "0", "4", "0"}},
      {"g2 0 3\n 12 0 2 0 0\n 0 0\n 0 0\n 0 0 0\n",
       "solve-service: no solver is configured; the model has 12 variables, 0 constraints, "
       "2 objectives",
       {"1", "1", "0"},
       {"0", "0", "12", "0"}},
  };
  for (const Case& c : cases) {
    SolveOutcome outcome = solve_builtin(summary_of(c.model));
    OwnSolution got = parse_own_solution(outcome.solution);
    EXPECT_EQ(got.message, c.want_message) << outcome.solution;
    EXPECT_EQ(got.options, c.want_options) << outcome.solution;
    EXPECT_EQ(got.counts, c.want_counts) << outcome.solution;
    // AMPL reads 500-599 as "failure": 500 is the documented code.
    EXPECT_EQ(got.solve_result_num, 500) << outcome.solution;
    EXPECT_EQ(outcome.status_word, "nosolver");
  }
}

// Polls through soon for a file the script touches, so the test knows the solver runs before it
// moves the manual clock.
bool appears_soon(const std::string& path) {
  return soon([&] { return std::filesystem::exists(path); });
}

// Each test gets its own TempDir for scripts and marker files, and a memory quota that solutions
// are charged against.
class ServiceSolverCommand : public ::testing::Test {
 protected:
  // A limit of 1048576 bytes. ASolutionWaitsForItsShareOfMemory holds all but 1000 of it.
  void SetUp() override { memory.limit = 1024 * 1024; }
  // Writes an executable /bin/sh script under the temporary directory and returns its path, for
  // use as the solver program.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir.file(name);
    write_test_file(path, "#!/bin/sh\n" + body, true);
    return path;
  }
  // A job folder holding the model, as the service leaves it after the upload.
  JobFolder scratch_with_model() {
    // The steps run as the upload leaves them: make, then write_model, then finish_model. The
    // first test checks that the directory goes when the JobFolder does.
    JobFolder scratch;
    std::string error;
    EXPECT_TRUE(scratch.make("", &error)) << error;
    EXPECT_TRUE(scratch.write_model(Model));
    EXPECT_TRUE(scratch.finish_model(&error)) << error;
    return scratch;
  }
  SolveOutcome run_in(const JobFolder& folder, const std::string& program, int time_limit = 30,
                      ServiceClock clock = real_service_clock(), int kill_grace = 10) {
    NlSummary model = summary_of(Model);
    // The solver gets "opt=1" as its option word, the given time limit in seconds and the given
    // kill grace. The watch callback always returns JobWatch::Wanted.
    std::unique_ptr<JobRunner> runner =
        make_local_runner(SolverCommand{{program, "opt=1"}, time_limit, kill_grace}, clock);
    return runner->run(JobContext{folder, model, memory, [] { return JobWatch::Wanted; }, {}});
  }
  SolveOutcome run(const std::string& program, int time_limit = 30,
                   ServiceClock clock = real_service_clock(), int kill_grace = 10) {
    // This folder goes when run returns, so memory.used read afterwards shows only what the
    // returned outcome still holds.
    JobFolder scratch = scratch_with_model();
    return run_in(scratch, program, time_limit, clock, kill_grace);
  }
  TempDir dir;
  Quota memory;
};

TEST_F(ServiceSolverCommand, ReturnsTheStubSolTheSolverWritesAndTheScratchGoesWithTheJob) {
  // The solver records its arguments, its time, its model and its directory.
  std::string solver = script("solver.sh",
                              "pwd > '" + dir.file("where") + "'\n"
                              "{ echo \"args: $*\"; echo \"time: $SOLVE_TIME_LIMIT\"; "
                              "cat \"$2.nl\"; } > \"$2.sol\"\n");
  // The solver's time is the service's time limit, whatever the service's
  // own environment says.
  set_environment("SOLVE_TIME_LIMIT", "999");
  // Kept outside the block, so the folder's removal can be checked once the JobFolder and outcome
  // have gone out of scope.
  std::string scratch_dir;
  {
    JobFolder scratch = scratch_with_model();
    scratch_dir = scratch.directory();
    SolveOutcome outcome = run_in(scratch, solver);
    // Unset right after the run, so later tests see no leftover SOLVE_TIME_LIMIT.
    set_environment("SOLVE_TIME_LIMIT", std::nullopt);
    EXPECT_EQ(outcome.status_word, "solved");
    // The solver ran as "program opt=1 stub -AMPL", so $2 was stub and it read stub.nl. Its time
    // was 30, the run's limit, not the 999 set in the environment.
    EXPECT_EQ(outcome.solution, "args: opt=1 stub -AMPL\ntime: 30\n" + Model);
    EXPECT_EQ(read_text_file(dir.file("where")), scratch_dir + "\n");
    struct stat info {};
    ASSERT_EQ(::stat((scratch_dir + "/stub.nl").c_str(), &info), 0);
    // Only the owner may read and write the model file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // While outcome lives, more than the solution's length is charged to the quota.
    EXPECT_GT(memory.used, outcome.solution.size()) << "the solution holds its share";
  }
  // Leaving the block ends outcome and the folder: the quota is back to 0 and the directory is
  // gone.
  EXPECT_EQ(memory.used, 0u) << "and gives it back";
  EXPECT_FALSE(std::filesystem::exists(scratch_dir)) << scratch_dir;
}

TEST_F(ServiceSolverCommand, FailuresGiveAnHonestFailureSolution) {
  // What a solver's stub.sol must not bring out: a file of the service's.
  const std::string secret = dir.file("ca.key");
  // Searching each solution for SECRET shows that a stub.sol linked to this file was not read.
  write_test_file(secret, "SECRET KEY\n");
  struct Case {
    const char* name;
    std::string program;
    int want;
    std::string want_in_message;
  } cases[] = {
      {"exits non-zero", script("fails.sh", "echo early > stub.sol\nexit 3\n"), 510,
       "the solver exited with status 3; no solution"},
      {"exits non-zero and says why",
       script("says.sh", "echo starting\necho 'cannot read stub.nl: line 9' >&2\necho >&2\nexit 1\n"),
       510, "the solver exited with status 1 (cannot read stub.nl: line 9); no solution"},
      {"says why in bytes that are not printable ASCII",
       script("escapes.sh", "printf 'bad\\033[31m\\r\\n'\nexit 2\n"), 510,
       "exited with status 2 (bad?[31m); no solution"},
      {"says why at great length",
       script("long.sh", "head -c 5000 /dev/zero | tr '\\0' x\nexit 2\n"), 510,
       "exited with status 2 (" + std::string(200, 'x') + "); no solution"},
      {"killed", script("killed.sh", "kill -9 $$\n"), 510, "signal 9"},
      {"no stub.sol", script("silent.sh", "exit 0\n"), 512, "no stub.sol"},
      {"stub.sol is a directory", script("dir.sh", "mkdir stub.sol\n"), 512,
       "the solver's stub.sol is not a regular file; no solution"},
      {"stub.sol is a link to a file of the service's",
       script("link.sh", "ln -s '" + secret + "' stub.sol\n"), 512,
       "the solver's stub.sol is not a regular file; no solution"},
      {"stub.sol is a FIFO no one writes", script("fifo.sh", "mkfifo stub.sol\n"), 512,
       "the solver's stub.sol is not a regular file; no solution"},
      {"missing program", dir.file("no-such-solver"), 513, "could not be started"},
      {"stub.sol larger than the memory quota",
       script("huge.sh", "head -c 400000 /dev/zero > stub.sol\n"), 514,
       "stub.sol of 400000 bytes is larger than the service may hold"},
  };
  for (const Case& c : cases) {
    SolveOutcome outcome = run(c.program);
    OwnSolution got = parse_own_solution(outcome.solution);
    EXPECT_EQ(outcome.status_word, "failed") << c.name;
    EXPECT_EQ(got.solve_result_num, c.want) << c.name << "\n" << outcome.solution;
    EXPECT_NE(got.message.find(c.want_in_message), std::string::npos) << got.message;
    // Even failure solutions carry the model's counts: 3 constraints, 0, 4 variables, 0.
    EXPECT_EQ(got.counts, (std::vector<std::string>{"3", "0", "4", "0"})) << c.name;
    EXPECT_EQ(outcome.solution.find("SECRET"), std::string::npos) << c.name;
    // Once run returns, a failed job leaves nothing charged.
    EXPECT_EQ(memory.used, 0u) << c.name;
    // Only a solver that could not be started is the service's fault.
    EXPECT_EQ(outcome.give_back, c.want == 513) << c.name;
  }
}

TEST_F(ServiceSolverCommand, ASolutionWaitsForItsShareOfMemory) {
  std::string solver = script("solver.sh", "head -c 100000 /dev/zero > stub.sol\n");
  // Leaves 1000 bytes free, far fewer than the 100000-byte stub.sol needs, so the job blocks on
  // the quota.
  ASSERT_TRUE(quota_take(memory, memory.limit - 1000));
  std::atomic<bool> finished{false};
  SolveOutcome outcome;
  std::thread job([&] {
    outcome = run(solver);
    finished = true;
  });
  // A fixed real-time wait. The job should still be unfinished after it, because the memory it
  // needs is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished) << "the job must wait while the memory is held";
  quota_give(memory, memory.limit - 1000);
  if (!soon([&] { return finished.load(); })) {
    // Closing the quota wakes the job, so that the test ends instead of hanging.
    quota_close(memory);
    job.join();
    FAIL() << "the job still waited for memory that was given back";
  }
  job.join();
  EXPECT_EQ(outcome.status_word, "solved");
  EXPECT_EQ(outcome.solution.size(), 100000u);
  // The solution is the solver's bytes exactly as written: 100000 zero bytes.
  EXPECT_EQ(outcome.solution.find_first_not_of('\0'), std::string::npos);
}

// On a manual clock the 5 s limit passes only when the test moves the clock, not while sleep 30
// runs in real time.
TEST_F(ServiceSolverCommand, TimeLimitStopsTheSolver) {
  std::string started = dir.file("started");
  std::string solver =
      script("sleeper.sh", "touch '" + started + "'\nsleep 30\necho late > stub.sol\n");
  SolveOutcome outcome;
  std::atomic<bool> finished{false};
  std::thread job([&] {
    outcome = run(solver, 5, manual_clock());
    finished = true;
  });
  // The clock is moved only once the script has started, so the limit counts against a running
  // solver.
  EXPECT_TRUE(appears_soon(started));
  // 4 s of the 5 s limit: the solver must still be running.
  advance_manual_clock(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(finished) << "stopped before its time limit";
  // 6 s in total, past the limit. The solver is stopped and the failure code is 511.
  advance_manual_clock(2);
  job.join();
  OwnSolution got = parse_own_solution(outcome.solution);
  EXPECT_EQ(outcome.status_word, "failed");
  EXPECT_EQ(got.solve_result_num, 511) << outcome.solution;
  EXPECT_NE(got.message.find("time limit of 5 seconds"), std::string::npos) << got.message;
}

// At the time limit the solver's group gets SIGTERM; a stub.sol it writes
// then is its answer, and it gets SIGKILL only once the grace has passed.
TEST_F(ServiceSolverCommand, AtTheTimeLimitTheSolverHasItsGraceToAnswer) {
  // The test moves the clock to 6 s to pass the limit. A solver that ignores TERM then needs the
  // clock moved on by the 10 s grace.
  const int time_limit = 5, grace = 10;
  // Each script starts with $started and $termed set to marker files; the
  // sleeps are children in the solver's group, which get the signal too.
  struct Case {
    const char* name;
    std::string body;
    bool survives_term;         // the test must move the clock past the grace
    std::string want_solution;  // "" = the failure solution of the time limit
  } cases[] = {
      {"writes its best point by rename on TERM",
       "trap 'echo best > stub.tmp; mv stub.tmp stub.sol; exit 0' TERM\n"
       "touch \"$started\"\nsleep 30 & wait\n",
       false, "best\n"},
      {"writes its best point and exits with a failure status",
       "trap 'echo partial > stub.tmp; mv stub.tmp stub.sol; exit 143' TERM\n"
       "touch \"$started\"\nsleep 30 & wait\n",
       false, "partial\n"},
      {"ends on TERM without a stub.sol", "touch \"$started\"\nsleep 30\n", false, ""},
      {"carries on after TERM", "trap 'touch \"$termed\"' TERM\ntouch \"$started\"\n"
       "while :; do sleep 1; done\n",
       true, ""},
  };
  // Numbers each case's script and marker files, so no case sees another case's files.
  int index = 0;
  for (const Case& c : cases) {
    const std::string started = dir.file("started-" + std::to_string(index));
    const std::string termed = dir.file("termed-" + std::to_string(index));
    const std::string solver = script("solver-" + std::to_string(index++) + ".sh",
                                      "started='" + started + "'\ntermed='" + termed + "'\n" +
                                          c.body);
    SolveOutcome outcome;
    std::atomic<bool> finished{false};
    std::thread job([&] {
      outcome = run(solver, time_limit, manual_clock(), grace);
      finished = true;
    });
    EXPECT_TRUE(appears_soon(started)) << c.name;
    // 6 s is past the 5 s limit, so the solver's group gets SIGTERM.
    advance_manual_clock(time_limit + 1);
    if (c.survives_term) {
      EXPECT_TRUE(appears_soon(termed)) << c.name << ": no SIGTERM came";
      // Past the grace from the solver's start, within it from the SIGTERM.
      advance_manual_clock(grace - 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(finished) << c.name << ": killed before its grace from the SIGTERM passed";
      // 6 + 8 + 2 = 16 s in total, 10 s after the SIGTERM at 6 s: the grace has passed and SIGKILL
      // follows.
      advance_manual_clock(2);
    }
    // A solver that ended is not waited for to the end of its grace.
    EXPECT_TRUE(soon([&] { return finished.load(); }))
        << c.name << ": still waiting with the solver gone";
    // If the job is still stuck, the clock is moved past another grace so that join returns
    // instead of hanging the test.
    if (!finished) advance_manual_clock(grace);
    job.join();
    if (c.want_solution.empty()) {
      OwnSolution got = parse_own_solution(outcome.solution);
      EXPECT_EQ(outcome.status_word, "failed") << c.name;
      EXPECT_EQ(got.solve_result_num, 511) << c.name << "\n" << outcome.solution;
      EXPECT_NE(got.message.find("stopped at the time limit of 5 seconds; no solution"),
                std::string::npos)
          << c.name << ": " << got.message;
    } else {
      EXPECT_EQ(outcome.status_word, "solved") << c.name;
      EXPECT_EQ(outcome.solution, c.want_solution) << c.name;
      EXPECT_EQ(outcome.detail,
                "the solver was stopped at the time limit of 5 seconds; the stub.sol it wrote "
                "was returned")
          << c.name;
      // A stub.sol returned after the time limit is charged to the memory quota like any solution.
      EXPECT_GT(memory.used, 0u) << c.name << ": the solution holds its share";
    }
    // The solve was the solver's, whatever it answered.
    EXPECT_FALSE(outcome.give_back) << c.name;
  }
}

// A solver that fails after it ran into its memory limit is said to have
// run out of it; one that fails for another reason under a limit is not.
TEST_F(ServiceSolverCommand, ASolverThatRunsOutOfItsMemoryLimitIsToldApart) {
  // 64 MiB is 67108864 bytes, the number the failure message must show.
  const std::uint64_t limit = 64u << 20;
  struct Case {
    const char* name;
    std::string body;
    std::string want_in_message;
  } cases[] = {
      // The shell holds the whole 200 MB in one variable: past the limit for real.
      {"grows past the limit", "x=$(head -c 200000000 /dev/zero | tr '\\0' a)\nexit 0\n",
       "the solver ran out of its memory limit of 67108864 bytes; no solution"},
      {"fails for another reason", "echo 'cannot read stub.nl' >&2\nexit 1\n",
       "the solver exited with status 1 (cannot read stub.nl); no solution"},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string solver = script("memory-" + std::to_string(index++) + ".sh", c.body);
    JobFolder scratch = scratch_with_model();
    NlSummary model = summary_of(Model);
    // A time limit of 30 and a grace of 10, with no option words. The memory limit is set on the
    // command separately.
    SolverCommand command{{solver}, 30, 10};
    command.memory_limit_bytes = limit;
    SolveOutcome outcome = make_local_runner(command, real_service_clock())
                               ->run(JobContext{scratch, model, memory, {}, {}});
    OwnSolution got = parse_own_solution(outcome.solution);
    EXPECT_EQ(outcome.status_word, "failed") << c.name;
    EXPECT_EQ(got.solve_result_num, 510) << c.name << "\n" << outcome.solution;
    EXPECT_NE(got.message.find(c.want_in_message), std::string::npos)
        << c.name << ": " << got.message;
    EXPECT_FALSE(outcome.give_back) << c.name << ": a solver's failure stays charged";
  }
}

}  // namespace

}  // namespace service
