// What the Slurm runner hands to Slurm and reads back, without a cluster:
// the batch script, the sbatch command line, scontrol's job records, how
// many restarts a job is allowed, and Slurm's commands hung.
#include "service/jobs/slurm.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace service {
namespace {

TEST(ServiceSlurmScript, NamesTheLauncherAndKeepsEveryWordAsItIs) {
  std::vector<std::string> words = {
      "/usr/bin/nl-solve", "print_level=0", "a b  c", "$(rm -rf /)", "#SBATCH --time=99", ">x", ""};
  std::optional<std::string> script = batch_script("/usr/bin/solve-service", words);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->substr(0, script->find('\n')), "#!/usr/bin/solve-service run-job");
  // No line after the first starts with '#', so sbatch reads no option from it.
  EXPECT_EQ(script->find("\n#"), std::string::npos) << *script;
  EXPECT_EQ(batch_script_words(*script), words);
}

TEST(ServiceSlurmScript, RefusesWhatALineCannotHold) {
  EXPECT_FALSE(batch_script("/usr/bin/solve-service", {"/bin/solver", "two\nlines"}));
  EXPECT_FALSE(batch_script("/usr/bin/solve-service", {"/bin/solver", "cr\r"}));
  EXPECT_FALSE(batch_script("/opt/my tools/solve-service", {"/bin/solver"}));
  // Linux reads 255 bytes of a "#!" line.
  EXPECT_FALSE(batch_script("/" + std::string(250, 'x'), {"/bin/solver"}));
  EXPECT_TRUE(batch_script("/" + std::string(200, 'x'), {"/bin/solver"}));
  for (const char* text : {"", "#!/x run-job\n", "#!/x run-job\n>a\nb\n", "no shebang\n>a\n"}) {
    EXPECT_FALSE(batch_script_words(text)) << text;
  }
}

TEST(ServiceSlurmScript, SbatchAsksForWhatTheSettingsSay) {
  SlurmSettings settings;
  settings.cpus = 4;
  std::vector<std::string> plain =
      sbatch_command(settings, "/spool/job-1", "solve-service", SolverCommand{{"/s"}, 61, 10});
  const std::vector<std::string> expected = {"sbatch",
                                             "--parsable",
                                             "--job-name=solve-service",
                                             "--chdir=/spool/job-1",
                                             "--output=/spool/job-1/solver.log",
                                             "--nodes=1",
                                             "--ntasks=1",
                                             "--cpus-per-task=4",
                                             "--time=2",
                                             "--requeue",
                                             "/spool/job-1/job.sbatch"};
  EXPECT_EQ(plain, expected);
  settings.memory_mb = 512;
  settings.partition = "big";
  std::vector<std::string> full =
      sbatch_command(settings, "/spool/job-1", "solve-service", SolverCommand{{"/s"}, 45, 10});
  EXPECT_EQ(full[8], "--time=1");
  EXPECT_NE(std::find(full.begin(), full.end(), "--mem=512"), full.end());
  EXPECT_NE(std::find(full.begin(), full.end(), "--partition=big"), full.end());
  EXPECT_EQ(full.back(), "/spool/job-1/job.sbatch");
}

// Slurm's limit covers the service's time limit, the kill grace after it
// and the few seconds by which the service starts counting late.
TEST(ServiceSlurmScript, TheJobsTimeLimitCoversTheServicesAndTheGrace) {
  const struct {
    int time_limit, kill_grace;
    const char* want;
  } cases[] = {
      {55, 0, "--time=1"},  {56, 0, "--time=2"},  {45, 10, "--time=1"},
      {46, 10, "--time=2"}, {60, 10, "--time=2"}, {3600, 10, "--time=61"},
  };
  for (const auto& c : cases) {
    SolverCommand command{{"/s"}, c.time_limit, c.kill_grace};
    std::vector<std::string> argv =
        sbatch_command(SlurmSettings(), "/spool/j", "solve-service", command);
    EXPECT_NE(std::find(argv.begin(), argv.end(), std::string(c.want)), argv.end())
        << c.time_limit << " s and " << c.kill_grace << " s: " << testing::PrintToString(argv);
  }
}

TEST(ServiceSlurmRecord, ReadsStateNodeRestartsAndExitCode) {
  // Records as scontrol -o show job prints them (Slurm 22.05), cut short.
  const struct {
    const char* record;
    SlurmJob want;
  } cases[] = {
      {"JobId=1 JobName=solve-service JobState=PENDING Reason=None Requeue=1 Restarts=0 "
       "BatchFlag=1 ExitCode=0:0 NodeList= NumNodes=1",
       {"PENDING", "None", "", 0, 0, 0}},
      {"JobId=2 JobState=PENDING Reason=BeginTime Restarts=1 ExitCode=0:0 "
       "ReqNodeList=(null) ExcNodeList=(null) NodeList=(null)",
       {"PENDING", "BeginTime", "", 1, 0, 0}},
      {"JobId=4 JobState=RUNNING Reason=None Restarts=0 ExitCode=0:0 NodeList=node1 "
       "BatchHost=node1",
       {"RUNNING", "None", "node1", 0, 0, 0}},
      {"JobId=2 JobState=FAILED Reason=NonZeroExitCode Restarts=0 ExitCode=3:0 NodeList=node1 "
       "BatchHost=node1",
       {"FAILED", "NonZeroExitCode", "node1", 0, 3, 0}},
      {"JobId=3 JobState=FAILED Reason=JobLaunchFailure Restarts=0 ExitCode=0:9 NodeList=node2 "
       "BatchHost=node2\n",
       {"FAILED", "JobLaunchFailure", "node2", 0, 0, 9}},
  };
  for (const auto& c : cases) {
    std::optional<SlurmJob> job = parse_job_record(c.record);
    ASSERT_TRUE(job) << c.record;
    EXPECT_EQ(job->state, c.want.state) << c.record;
    EXPECT_EQ(job->reason, c.want.reason) << c.record;
    EXPECT_EQ(job->node, c.want.node) << c.record;
    EXPECT_EQ(job->restarts, c.want.restarts) << c.record;
    EXPECT_EQ(job->exit_status, c.want.exit_status) << c.record;
    EXPECT_EQ(job->exit_signal, c.want.exit_signal) << c.record;
  }
  EXPECT_FALSE(parse_job_record("slurm_load_jobs error: Invalid job id specified\n"));
  // A field whose name ends another's is not taken for it.
  EXPECT_EQ(parse_job_record("JobId=5 OldJobState=RUNNING JobState=COMPLETED")->state, "COMPLETED");
}

TEST(ServiceSlurmRecord, LiveStatesKeepTheJobFollowed) {
  for (const char* live : {"PENDING", "RUNNING", "COMPLETING", "CONFIGURING", "REQUEUED"}) {
    EXPECT_TRUE(job_is_live(live)) << live;
  }
  for (const char* over :
       {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL"}) {
    EXPECT_FALSE(job_is_live(over)) << over;
  }
}

TEST(ServiceSlurmRequeue, AJobRunsAgainAfterExactlyTheAllowedRestarts) {
  for (int max_requeues : {0, 1, 2, 5}) {
    for (int restarts = 0; restarts <= max_requeues; ++restarts) {
      EXPECT_TRUE(may_run_again(restarts, max_requeues))
          << restarts << " restarts of " << max_requeues << " allowed";
    }
    EXPECT_FALSE(may_run_again(max_requeues + 1, max_requeues))
        << max_requeues + 1 << " restarts of " << max_requeues << " allowed";
  }
}

// sbatch, scontrol and scancel on the PATH that answer only after 5 s.
class ServiceSlurmHungCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    write_test_file(dir_.file("sbatch"), "#!/bin/sh\nsleep 5\necho 42\n", true);
    write_test_file(dir_.file("scontrol"),
                    "#!/bin/sh\nsleep 5\necho JobId=7 JobState=RUNNING Restarts=0\n", true);
    write_test_file(dir_.file("scancel"), "#!/bin/sh\nsleep 5\n", true);
    ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(ServiceSlurmHungCommands, EachIsKilledAtItsTimeLimitAndCountsAsFailed) {
  const int limit_ms = 200;
  SlurmAnswer submitted = submit_job({"sbatch", "--parsable", "/spool/j/job.sbatch"}, limit_ms);
  EXPECT_FALSE(submitted.ok) << submitted.text;
  EXPECT_EQ(submitted.text, "sbatch did not answer within 200 ms");
  std::string error;
  EXPECT_FALSE(query_job("7", &error, limit_ms));
  EXPECT_EQ(error, "scontrol did not answer within 200 ms");
  EXPECT_FALSE(cancel_job("7", limit_ms));
  EXPECT_FALSE(signal_job("7", "TERM", limit_ms));
  EXPECT_FALSE(release_job("7", limit_ms));
}

}  // namespace
}  // namespace service
