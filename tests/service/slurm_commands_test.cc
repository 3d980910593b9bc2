// What the Slurm runners hand to Slurm and read back, without a cluster:
// the batch script, the sbatch, salloc and srun command lines, scontrol's
// job records and squeue's lines, how many restarts a job is allowed, how
// the held allocations follow demand (on times given, not waited for),
// Slurm's commands hung, and the moments of both runners (time limit, kill
// grace, queue limit, idle release, a silent controller) on the manual
// clock, against Slurm's commands faked on the PATH.
#include "service/jobs/slurm.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "service/exchange/solution.h"
#include "service/jobs/holders.h"
#include "service/jobs/launch.h"
#include "service/jobs/runner.h"

#include <gtest/gtest.h>

#include "tests/service/support/manual_clock.h"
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
                                             "--export=ALL,SOLVE_TIME_LIMIT=61",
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

// --slurm-memory wins; else --solver-memory, in whole MiB; else the cluster's default.
TEST(ServiceSlurmScript, TheJobsMemoryComesFromSlurmMemoryElseSolverMemory) {
  const struct {
    int slurm_memory_mb;
    std::uint64_t solver_memory_bytes;
    int want;
  } cases[] = {
      {512, 0, 512},           {512, 2u << 30, 512},           {0, 200u << 20, 200},
      {0, (200u << 20) + 1, 201}, {0, 1, 1},                   {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slurm_job_memory_mb(c.slurm_memory_mb, c.solver_memory_bytes), c.want)
        << c.slurm_memory_mb << " MB, " << c.solver_memory_bytes << " bytes";
  }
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

TEST(ServiceSlurmHeld, SallocAndSrunAskForWhatTheSettingsSay) {
  SlurmSettings settings;
  settings.spool = "/spool";
  settings.cpus = 2;
  settings.hold_minutes = 90;
  settings.launcher = "/usr/bin/solve-service";
  const std::vector<std::string> salloc = {
      "salloc",    "--no-shell", "--job-name=" + holder_name("/spool"), "--nodes=1",
      "--ntasks=1", "--cpus-per-task=2", "--time=90"};
  EXPECT_EQ(salloc_command(settings), salloc);
  // 61 s, 10 s of grace and 5 s of slack: 1:16.
  const std::vector<std::string> srun = {"srun",
                                         "--jobid=12",
                                         "--nodes=1",
                                         "--ntasks=1",
                                         "--exclusive",
                                         "--cpus-per-task=2",
                                         "--time=1:16",
                                         "--chdir=/spool/job-1",
                                         "--output=/spool/job-1/solver.log",
                                         "--export=ALL,SOLVE_TIME_LIMIT=61",
                                         "/usr/bin/solve-service",
                                         "run-job",
                                         "--step",
                                         "/spool/job-1/job.sbatch"};
  EXPECT_EQ(srun_command(settings, "12", "/spool/job-1", SolverCommand{{"/s"}, 61, 10}), srun);
  settings.memory_mb = 512;
  settings.partition = "big";
  std::vector<std::string> full = salloc_command(settings);
  EXPECT_NE(std::find(full.begin(), full.end(), "--mem=512"), full.end());
  EXPECT_NE(std::find(full.begin(), full.end(), "--partition=big"), full.end());
  std::vector<std::string> step = srun_command(settings, "12", "/j", SolverCommand{{"/s"}, 5, 0});
  EXPECT_NE(std::find(step.begin(), step.end(), "--mem=512"), step.end());
  EXPECT_NE(std::find(step.begin(), step.end(), "--time=0:10"), step.end());
}

TEST(ServiceSlurmHeld, TheStatusLineNamesEachHolderAndWhatWaits) {
  const std::int64_t now = 100 * NanosPerSecond;
  auto holder = [](HolderState state, std::string id, std::int64_t since_ns, bool gone = false) {
    Holder h;
    h.state = state;
    h.id = std::move(id);
    h.since_ns = since_ns;
    h.gone = gone;
    return h;
  };
  Holder busy = holder(HolderState::Busy, "1234", 95 * NanosPerSecond);
  Holder idle = holder(HolderState::Idle, "1235", 60 * NanosPerSecond);
  Holder asking = holder(HolderState::Asking, "", 99 * NanosPerSecond);
  Holder gone = holder(HolderState::Idle, "1200", 0, true);
  const struct {
    std::vector<Holder> holders;
    int waiting;
    std::string want;
  } cases[] = {
      {{}, 0, "holders: 0"},
      {{busy, idle, asking, gone}, 3,
       "holders: 2 (1234 busy for 5 s, 1235 idle for 40 s, 1 asked for, 3 solves waiting for one)"},
      {{asking}, 1, "holders: 0 (1 asked for, 1 solves waiting for one)"},
  };
  for (const auto& c : cases) EXPECT_EQ(holders_text(c.holders, c.waiting, now), c.want);
}

TEST(ServiceSlurmHeld, TheHoldersNameIsTheSpoolsOwn) {
  EXPECT_EQ(holder_name("/srv/spool"), holder_name("/srv/spool"));
  EXPECT_NE(holder_name("/srv/spool"), holder_name("/srv/spool2"));
  EXPECT_EQ(holder_name("/x").rfind("solve-service-holder-", 0), 0u);
  EXPECT_EQ(holder_name("/x").size(), std::string("solve-service-holder-").size() + 8);
}

TEST(ServiceSlurmHeld, ReadsSallocsAllocationAndSqueuesLines) {
  const struct {
    const char* output;
    const char* want;
  } cases[] = {
      {"salloc: Granted job allocation 12\n", "12"},
      {"salloc: Pending job allocation 7\nsalloc: job 7 queued and waiting for resources\n", "7"},
      {"salloc: error: Job submit/allocate failed: Unable to contact slurm controller "
       "(connect failure)\n",
       ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(allocation_of(c.output), c.want) << c.output;
  std::vector<SlurmHolder> holders =
      parse_holder_lines("12 RUNNING node1\n13 PENDING \nbad line\n14 COMPLETING node2\n");
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_EQ(holders[0].id, "12");
  EXPECT_EQ(holders[0].node, "node1");
  EXPECT_EQ(holders[1].state, "PENDING");
  EXPECT_EQ(holders[1].node, "");
  EXPECT_EQ(holders[2].state, "COMPLETING");
  EXPECT_TRUE(controller_unreachable(cases[2].output));
  EXPECT_FALSE(controller_unreachable(cases[1].output));
}

TEST(ServiceSlurmHeld, ReadsHowTheSolverEnded) {
  const struct {
    const char* text;
    bool ok, signalled;
    int code;
  } cases[] = {
      {"exited 0\n", true, false, 0},   {"exited 3\n", true, false, 3},
      {"signalled 9\n", true, true, 9}, {"exited \n", false, false, 0},
      {"killed 9\n", false, false, 0},  {"", false, false, 0},
      {"exited 3x\n", false, false, 0},
  };
  for (const auto& c : cases) {
    bool signalled = false;
    int code = 0;
    ASSERT_EQ(parse_solver_end(c.text, &signalled, &code), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(signalled, c.signalled) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

// The holders at a moment, in seconds: "I" idle since, "B" busy, "A" asking,
// each granted with `left` seconds of its time limit left.
std::vector<Holder> holders_at(const std::string& states, std::int64_t since_s,
                               std::int64_t left_s, std::int64_t now_s) {
  std::vector<Holder> holders;
  for (char c : states) {
    Holder holder;
    holder.state = c == 'I' ? HolderState::Idle : c == 'B' ? HolderState::Busy : HolderState::Asking;
    holder.since_ns = since_s * NanosPerSecond;
    holder.ends_ns = (now_s + left_s) * NanosPerSecond;
    holders.push_back(holder);
  }
  return holders;
}

// The holders follow demand: asked for while solves wait, up to the most;
// released once idle past the idle release, down to the fewest; retired
// when less than a step's time is left.
TEST(ServiceSlurmHeld, HoldersFollowDemand) {
  const struct {
    const char* name;
    const char* states;
    int waiting, min, max;
    std::int64_t idle_s, left_s;  // idle for, time left
    int ask, give_up;
    std::size_t released;
  } cases[] = {
      {"none wanted, none held", "", 0, 0, 2, 0, 3600, 0, 0, 0},
      {"one waits: one asked for", "", 1, 0, 2, 0, 3600, 1, 0, 0},
      {"three wait: no more than the most", "", 3, 0, 2, 0, 3600, 2, 0, 0},
      {"one waits, one asked for already", "A", 1, 0, 2, 0, 3600, 0, 0, 0},
      {"busy and one waiting: a second", "B", 1, 0, 2, 0, 3600, 1, 0, 0},
      {"the fewest held with no solve", "", 0, 1, 2, 0, 3600, 1, 0, 0},
      {"idle, within the idle release", "I", 0, 0, 2, 60, 3600, 0, 0, 0},
      {"idle past the idle release: released", "I", 0, 0, 2, 61, 3600, 0, 0, 1},
      {"idle past it, but the fewest kept", "I", 0, 1, 2, 61, 3600, 0, 0, 0},
      {"two idle past it, one kept", "II", 0, 1, 2, 61, 3600, 0, 0, 1},
      {"idle with too little time left: retired", "I", 0, 0, 2, 0, 75, 0, 0, 1},
      {"retired with a solve waiting: another asked for", "I", 1, 0, 2, 0, 75, 1, 0, 1},
      {"an ask no longer wanted is given up", "BA", 0, 0, 2, 0, 3600, 0, 1, 0},
  };
  for (const auto& c : cases) {
    HolderRules rules;
    rules.min_holders = c.min;
    rules.max_holders = c.max;
    rules.idle_release_ns = 60 * NanosPerSecond;
    rules.step_ns = 76 * NanosPerSecond;
    const std::int64_t now_s = 1000;
    std::vector<Holder> holders = holders_at(c.states, now_s - c.idle_s, c.left_s, now_s);
    HolderPlan plan = plan_holders(holders, c.waiting, rules, now_s * NanosPerSecond);
    EXPECT_EQ(plan.ask, c.ask) << c.name;
    EXPECT_EQ(plan.give_up_asks, c.give_up) << c.name;
    EXPECT_EQ(plan.release.size(), c.released) << c.name;
  }
}

TEST(ServiceSlurmHeld, AHolderTakesAStepOnlyIdleWithAWholeStepsTimeLeft) {
  HolderRules rules;
  rules.step_ns = 76 * NanosPerSecond;
  for (const auto& [states, left_s, takes] :
       std::vector<std::tuple<std::string, int, bool>>{
           {"I", 76, true}, {"I", 75, false}, {"B", 3600, false}, {"A", 3600, false}}) {
    Holder holder = holders_at(states, 0, left_s, 10).at(0);
    EXPECT_EQ(holder_takes_steps(holder, rules, 10 * NanosPerSecond), takes)
        << states << " with " << left_s << " s left";
  }
}

// What the runners' threads do in a moment of real time, once the manual
// clock has moved: a check that something did not happen waits this long.
void let_the_runner_look() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

bool process_lives(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Slurm's commands on the PATH that answer only after 5 s, and would leave
// a mark had they run on to their end.
class ServiceSlurmHungCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    const std::string mark = "touch " + dir_.file("ran-") + "$(basename $0)\n";
    write_test_file(dir_.file("sbatch"), "#!/bin/sh\nsleep 5\n" + mark + "echo 42\n", true);
    write_test_file(dir_.file("scontrol"),
                    "#!/bin/sh\nsleep 5\n" + mark + "echo JobId=7 JobState=RUNNING Restarts=0\n",
                    true);
    write_test_file(dir_.file("scancel"), "#!/bin/sh\nsleep 5\n" + mark, true);
    write_test_file(dir_.file("squeue"), "#!/bin/sh\nsleep 5\n" + mark, true);
    ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The commands that ran on past their limit to their end.
  std::vector<std::string> ran_to_the_end() const {
    std::vector<std::string> ran;
    for (const std::string& name : file_names_in(dir_.path())) {
      if (name.rfind("ran-", 0) == 0) ran.push_back(name.substr(4));
    }
    return ran;
  }

  TempDir dir_;
  std::string old_path_;
};

// Each is killed at its limit, not waited for: none of them has run on to
// its end when the call returns.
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
  EXPECT_FALSE(list_holders("solve-service-holder-x", &error, limit_ms));
  EXPECT_EQ(error, "squeue did not answer within 200 ms");
  EXPECT_EQ(ran_to_the_end(), std::vector<std::string>{});
}

// Slurm's commands on the PATH, answering for one batch job (42) and one
// held allocation (12) with one step (12.0), as a cluster would; each
// scancel is written to scancel.log. The step's solver carries on after
// SIGTERM: only the cancel ends it.
class ServiceSlurmFakeCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    const std::string d = dir_.path();
    script("sbatch", "echo 42\n");
    // The job runs, or waits for resources while "pending" is there; with
    // "unreachable" there, the controller does not answer.
    script("scontrol",
           "echo \"$*\" >> " + d + "/scontrol.log\n"
           "if [ -e " + d + "/unreachable ]; then\n"
           "  echo 'slurm_load_jobs error: Unable to contact slurm controller (connect failure)'\n"
           "  exit 1\nfi\n"
           "state=RUNNING; reason=None\n"
           "[ -e " + d + "/pending ] && state=PENDING && reason=Resources\n"
           "[ -e " + d + "/job.cancelled ] && state=CANCELLED\n"
           "echo JobId=42 JobState=$state Reason=$reason Restarts=0 ExitCode=0:0 NodeList=node1 "
           "BatchHost=node1\n");
    script("salloc", "touch " + d + "/granted\necho 'salloc: Granted job allocation 12'\n");
    script("squeue",
           "case \" $* \" in\n"
           "  *' -s '*) [ -e " + d + "/step.running ] && echo 12.0 ;;\n"
           "  *) [ -e " + d + "/granted ] && [ ! -e " + d + "/released ] &&\n"
           "     echo '12 RUNNING node1' ;;\n"
           "esac\nexit 0\n");
    script("scancel",
           "echo \"$*\" >> " + d + "/scancel.log\n"
           "case \"$*\" in\n"
           "  12) touch " + d + "/released ;;\n"
           "  12.0) touch " + d + "/step.cancelled ;;\n"
           "  42) touch " + d + "/job.cancelled ;;\n"
           "esac\n");
    // srun: the step's launcher writes step.id at once; a stubborn srun
    // outlives its cancel too.
    script("srun",
           "for word in \"$@\"; do case $word in --chdir=*) folder=${word#--chdir=} ;; esac; done\n"
           "echo $$ > " + d + "/srun.pid\n"
           "echo '12.0 node1' > \"$folder/step.id\"\n"
           "touch " + d + "/step.running\n"
           "while [ ! -e " + d + "/step.cancelled ] || [ -e " + d + "/srun.stubborn ]; do "
           "sleep 0.02; done\n"
           "rm -f " + d + "/step.running\n");
    ::setenv("PATH", (d + ":" + old_path_).c_str(), 1);
    settings_.spool = dir_.file("spool");
    std::filesystem::create_directory(settings_.spool);
    settings_.launcher = "/usr/bin/solve-service";
    settings_.max_holders = 1;
    memory_.limit = 1 << 20;
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void script(const std::string& name, const std::string& body) {
    write_test_file(dir_.file(name), "#!/bin/sh\n" + body, true);
  }

  // The scancel command lines so far, one a line.
  std::string cancels() const {
    const std::string log = dir_.file("scancel.log");
    return std::filesystem::exists(log) ? read_text_file(log) : "";
  }

  bool cancelled(const std::string& line) const {
    return ("\n" + cancels()).find("\n" + line + "\n") != std::string::npos;
  }

  // Runs one solve on runner in the background; *finished once it is answered.
  std::thread run_in_background(JobRunner& runner, JobFolder& folder, SolveOutcome* outcome,
                                std::atomic<bool>* finished) {
    std::string error;
    EXPECT_TRUE(folder.make(settings_.spool, &error)) << error;
    EXPECT_TRUE(folder.write_model(Model));
    EXPECT_TRUE(folder.finish_model(&error)) << error;
    EXPECT_TRUE(check_nl_header(Model, &model_, &error)) << error;
    return std::thread([this, &runner, &folder, outcome, finished] {
      auto wanted = [] { return JobWatch::Wanted; };
      *outcome = runner.run(JobContext{folder, model_, memory_, wanted, {}});
      *finished = true;
    });
  }

  // With the solve running since the manual clock's present moment: no
  // SIGTERM before the time limit, SIGTERM at it, no cancel within the
  // grace counted from the SIGTERM, the cancel once the grace has passed.
  void expect_term_then_cancel_a_grace_later(const std::string& term, const std::string& cancel,
                                             std::atomic<bool>& finished) {
    advance_manual_clock(TimeLimit - 1);
    let_the_runner_look();
    EXPECT_EQ(cancels(), "") << "signalled before the time limit";
    advance_manual_clock(2);
    EXPECT_TRUE(soon([&] { return cancelled(term); })) << "no SIGTERM at the time limit\n"
                                                       << cancels();
    // Past the grace from the start, within it from the SIGTERM.
    advance_manual_clock(Grace - 1);
    let_the_runner_look();
    EXPECT_FALSE(cancelled(cancel)) << "cancelled before the grace from the SIGTERM passed";
    EXPECT_FALSE(finished);
    advance_manual_clock(2);
    EXPECT_TRUE(soon([&] { return cancelled(cancel); })) << "no cancel after the grace\n"
                                                         << cancels();
  }

  // Runs one solve on runner that must be answered just after `seconds`
  // on the manual clock, and not a second before; its outcome.
  SolveOutcome answer_just_after(JobRunner& runner, int seconds) {
    JobFolder folder;
    SolveOutcome outcome;
    std::atomic<bool> finished{false};
    std::thread job = run_in_background(runner, folder, &outcome, &finished);
    let_the_runner_look();
    advance_manual_clock(seconds - 1);
    let_the_runner_look();
    EXPECT_FALSE(finished) << "answered a second before " << seconds << " s";
    advance_manual_clock(2);
    EXPECT_TRUE(soon([&] { return finished.load(); })) << "not answered after " << seconds
                                                       << " s";
    if (!finished) advance_manual_clock(3600);
    job.join();
    return outcome;
  }

  void expect_stopped_at_the_time_limit(const SolveOutcome& outcome) {
    EXPECT_EQ(outcome.status_word, "failed");
    EXPECT_NE(outcome.solution.find("stopped at the time limit of 5 seconds; no solution"),
              std::string::npos)
        << outcome.solution;
    EXPECT_NE(outcome.solution.find("\nobjno 0 511\n"), std::string::npos) << outcome.solution;
  }

  static constexpr int TimeLimit = 5;
  static constexpr int Grace = 10;
  const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 0 0\n 0 0\n 0 0 0\n";
  TempDir dir_;
  std::string old_path_;
  SlurmSettings settings_;
  Quota memory_;
  NlSummary model_;
  SolverCommand command_{{"/bin/true"}, TimeLimit, Grace};
};

TEST_F(ServiceSlurmFakeCluster, ABatchJobIsCancelledAGraceAfterItsTerm) {
  settings_.batch = true;
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  JobFolder folder;
  SolveOutcome outcome;
  std::atomic<bool> finished{false};
  std::thread job = run_in_background(*runner, folder, &outcome, &finished);
  // Its time counts from the first reading that shows it running.
  ASSERT_TRUE(soon([&] { return std::filesystem::exists(dir_.file("scontrol.log")); }));
  let_the_runner_look();
  expect_term_then_cancel_a_grace_later("--signal=TERM --full 42", "42", finished);
  job.join();
  expect_stopped_at_the_time_limit(outcome);
  EXPECT_EQ(cancels(), "--signal=TERM --full 42\n42\n");
}

TEST_F(ServiceSlurmFakeCluster, AStepIsCancelledAGraceAfterItsTerm) {
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  JobFolder folder;
  SolveOutcome outcome;
  std::atomic<bool> finished{false};
  std::thread job = run_in_background(*runner, folder, &outcome, &finished);
  ASSERT_TRUE(soon([&] { return std::filesystem::exists(dir_.file("step.running")); }));
  expect_term_then_cancel_a_grace_later("--signal=TERM 12.0", "12.0", finished);
  job.join();
  expect_stopped_at_the_time_limit(outcome);
  EXPECT_EQ(cancels().rfind("--signal=TERM 12.0\n12.0\n", 0), 0u) << cancels();
  runner.reset();
  EXPECT_TRUE(cancelled("12")) << "the holder is released with the runner\n" << cancels();
}

// A pending salloc no longer wanted gets SIGTERM, and is killed when it
// has not ended a few seconds later.
TEST_F(ServiceSlurmFakeCluster, ASallocThatIgnoresItsTermIsKilled) {
  // An ask that is never granted and ignores SIGTERM.
  script("salloc", "trap '' TERM\necho $$ > " + dir_.file("salloc.pid") +
                       "\nwhile :; do sleep 0.1; done\n");
  HolderRules rules;
  rules.max_holders = 1;
  int salloc = 0;
  {
    HolderPool pool(settings_, rules, manual_clock());
    std::atomic<bool> wanted{true};
    std::thread unwanted([&] {
      soon([&] { return std::filesystem::exists(dir_.file("salloc.pid")); });
      wanted = false;
    });
    TakenHolder taken = pool.take(
        [&] { return wanted ? JobWatch::Wanted : JobWatch::ClientGone; }, 60 * NanosPerSecond);
    unwanted.join();
    EXPECT_EQ(taken.end, TakeEnd::Unwanted);
    salloc = std::atoi(read_text_file(dir_.file("salloc.pid")).c_str());
    ASSERT_GT(salloc, 0);
    EXPECT_TRUE(soon([&] { return !process_lives(salloc); })) << "salloc was left running";
  }
  if (process_lives(salloc)) ::kill(salloc, SIGKILL);
}

// A batch job that waits in Slurm's queue past the queue limit is
// cancelled then, not before, and its solve given back.
TEST_F(ServiceSlurmFakeCluster, ABatchJobQueuedPastTheQueueLimitIsCancelledThen) {
  settings_.batch = true;
  settings_.queue_limit_seconds = 30;
  write_test_file(dir_.file("pending"), "");
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  SolveOutcome outcome = answer_just_after(*runner, 30);
  EXPECT_TRUE(cancelled("42")) << cancels();
  EXPECT_TRUE(outcome.give_back);
  EXPECT_NE(outcome.solution.find("the job waited in Slurm's queue for more than 30 seconds "
                                  "(Resources)"),
            std::string::npos)
      << outcome.solution;
  EXPECT_NE(outcome.solution.find("\nobjno 0 542\n"), std::string::npos) << outcome.solution;
}

// A solve that waits for a held allocation past the queue limit is given
// back then, not before.
TEST_F(ServiceSlurmFakeCluster, AStepThatGetsNoHolderWithinTheQueueLimitIsGivenBackThen) {
  settings_.queue_limit_seconds = 30;
  script("salloc", "while :; do sleep 0.1; done\n");  // never granted
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  SolveOutcome outcome = answer_just_after(*runner, 30);
  EXPECT_TRUE(outcome.give_back);
  EXPECT_NE(outcome.solution.find("the job waited in Slurm's queue for more than 30 seconds"),
            std::string::npos)
      << outcome.solution;
  EXPECT_NE(outcome.solution.find("\nobjno 0 542\n"), std::string::npos) << outcome.solution;
}

// A batch job the controller cannot tell about is given up once it has
// not answered for 60 s, and its solve given back.
TEST_F(ServiceSlurmFakeCluster, ABatchJobIsGivenUpAfterAMinuteWithoutTheController) {
  settings_.batch = true;
  write_test_file(dir_.file("unreachable"), "");
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  SolveOutcome outcome = answer_just_after(*runner, 60);
  EXPECT_TRUE(outcome.give_back);
  EXPECT_NE(outcome.solution.find("Slurm could not tell about the job for 6"), std::string::npos)
      << outcome.solution;
  EXPECT_NE(outcome.solution.find("Unable to contact slurm controller"), std::string::npos)
      << outcome.solution;
  EXPECT_NE(outcome.solution.find("\nobjno 0 541\n"), std::string::npos) << outcome.solution;
}

// An srun that outlives its step's cancel is killed once the cancels have
// gone on for 30 s, not waited for.
TEST_F(ServiceSlurmFakeCluster, AnSrunThatOutlivesItsCancelIsKilled) {
  write_test_file(dir_.file("srun.stubborn"), "");
  std::unique_ptr<JobRunner> runner = make_slurm_runner(command_, settings_, manual_clock());
  JobFolder folder;
  SolveOutcome outcome;
  std::atomic<bool> finished{false};
  std::thread job = run_in_background(*runner, folder, &outcome, &finished);
  ASSERT_TRUE(soon([&] { return std::filesystem::exists(dir_.file("step.running")); }));
  int srun = std::atoi(read_text_file(dir_.file("srun.pid")).c_str());
  advance_manual_clock(TimeLimit + 1);
  ASSERT_TRUE(soon([&] { return cancelled("--signal=TERM 12.0"); })) << cancels();
  advance_manual_clock(Grace + 1);
  ASSERT_TRUE(soon([&] { return cancelled("12.0"); })) << cancels();
  advance_manual_clock(29);
  let_the_runner_look();
  EXPECT_FALSE(finished) << "srun killed before 30 s of cancels";
  EXPECT_TRUE(process_lives(srun));
  advance_manual_clock(2);
  EXPECT_TRUE(soon([&] { return finished.load(); })) << "srun was waited for";
  if (!finished) std::filesystem::remove(dir_.file("srun.stubborn"));
  job.join();
  EXPECT_FALSE(process_lives(srun)) << "srun still runs";
  if (process_lives(srun)) ::kill(srun, SIGKILL);
  expect_stopped_at_the_time_limit(outcome);
}

// A holder's idle time starts when its step is handed back, not when it
// was taken: after a step longer than the idle release it is kept, and it
// is released once idle past the release.
TEST_F(ServiceSlurmFakeCluster, AHolderIsIdleFromItsHandBackAndReleasedOnlyPastTheIdleRelease) {
  HolderRules rules;
  rules.max_holders = 1;
  rules.idle_release_ns = 60 * NanosPerSecond;
  rules.step_ns = 20 * NanosPerSecond;
  HolderPool pool(settings_, rules, manual_clock());
  TakenHolder taken = pool.take([] { return JobWatch::Wanted; }, 60 * NanosPerSecond);
  ASSERT_EQ(taken.end, TakeEnd::Taken);
  EXPECT_EQ(taken.id, "12");
  EXPECT_EQ(pool.state_text(), "holders: 1 (12 busy for 0 s)");
  advance_manual_clock(100);
  let_the_runner_look();
  EXPECT_EQ(pool.state_text(), "holders: 1 (12 busy for 100 s)");
  pool.hand_back("12");
  let_the_runner_look();
  EXPECT_EQ(pool.state_text(), "holders: 1 (12 idle for 0 s)");
  advance_manual_clock(60);
  let_the_runner_look();
  EXPECT_EQ(pool.state_text(), "holders: 1 (12 idle for 60 s)");
  EXPECT_EQ(cancels(), "") << "released within its idle release";
  advance_manual_clock(1);
  EXPECT_TRUE(soon([&] { return cancelled("12"); })) << "kept past its idle release";
  EXPECT_EQ(pool.state_text(), "holders: 0");
}

}  // namespace
}  // namespace service
