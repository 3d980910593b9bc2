// Running a program to its end as the Slurm runner runs Slurm's commands:
// its output, its exit status, the time limit, a program that is missing.
#include "service/jobs/program.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace service {
namespace {

TEST(ServiceProgram, RunsAProgramAndCollectsWhatItSays) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    int time_limit_ms;
    std::string want_output;
    int want_status;
    bool want_timed_out;
  } cases[] = {
      {"output of both streams and the exit status",
       {"/bin/sh", "-c", "echo out; echo err >&2; echo again; exit 3"}, 10000,
       "out\nerr\nagain\n", 3, false},
      {"a bare name found on the PATH", {"sh", "-c", "printf ok"}, 10000, "ok", 0, false},
      {"standard input is empty", {"cat"}, 10000, "", 0, false},
      {"killed at the time limit, what it said kept",
       {"/bin/sh", "-c", "echo started; exec /bin/sleep 5"}, 200, "started\n", -1, true},
      {"silent until killed", {"/bin/sleep", "5"}, 200, "", -1, true},
      {"a missing program", {"/nonexistent/solve-service-program"}, 10000,
       "No such file or directory", 127, false},
      {"a name not on the PATH", {"no-such-program-on-the-path"}, 10000,
       "No such file or directory", 127, false},
  };
  for (const auto& c : cases) {
    ProgramRun run = run_program(c.argv, c.time_limit_ms);
    EXPECT_TRUE(run.started) << c.name;
    EXPECT_EQ(run.output, c.want_output) << c.name;
    EXPECT_EQ(run.status, c.want_status) << c.name;
    EXPECT_EQ(run.timed_out, c.want_timed_out) << c.name;
  }
}

// The time limit is in milliseconds, and a program past it is killed, not
// waited for: one that would have gone on leaves no trace of going on.
TEST(ServiceProgram, AProgramIsKilledAtItsLimitAndNotBefore) {
  TempDir dir;
  const std::string mark = dir.file("went-on");
  const struct {
    const char* name;
    std::string script;
    int time_limit_ms;
    bool want_timed_out;
  } cases[] = {
      {"answers within its limit", "sleep 0.3; echo done", 5000, false},
      {"past its limit", "echo started; sleep 2; touch '" + mark + "'; echo done", 300, true},
  };
  for (const auto& c : cases) {
    ProgramRun run = run_program({"/bin/sh", "-c", c.script}, c.time_limit_ms);
    EXPECT_EQ(run.timed_out, c.want_timed_out) << c.name;
    EXPECT_EQ(run.status, c.want_timed_out ? -1 : 0) << c.name;
    EXPECT_EQ(run.output, c.want_timed_out ? "started\n" : "done\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(mark)) << c.name << ": waited for to its end";
  }
}

}  // namespace
}  // namespace service
