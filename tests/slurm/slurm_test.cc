// Solves as Slurm jobs on a real cluster of two one-CPU nodes on this
// machine (scripts/slurm-cluster.sh, started by the SlurmCluster fixture):
// the real client against the real service on 127.0.0.1:8080, with nl-solve
// run by Slurm's nodes in job folders under a spool folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/solver/sol_reader.h"
#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Client = SOLVE_CLIENT_PATH;
const std::string Service = SOLVE_SERVICE_PATH;
const std::string Solver = NL_SOLVE_PATH;
const std::string Corpus = SOLVE_NL_CORPUS;
const std::string ClusterDir = SOLVE_SLURM_CLUSTER_DIR;
const std::string ClusterScript = SOLVE_SLURM_CLUSTER_SCRIPT;
const std::string SlurmConf = ClusterDir + "/slurm.conf";

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

ProcessOptions with_slurm_conf(ProcessOptions options = {}) {
  options.env["SLURM_CONF"] = SlurmConf;
  return options;
}

// The service's jobs Slurm still holds as pending or running, its batch
// jobs and its held allocations: "ID STATE NODE".
std::vector<std::string> service_jobs() {
  ProcessResult r =
      run_process("/usr/bin/squeue", {"squeue", "-h", "-o", "%j %i %T %N"}, with_slurm_conf());
  std::vector<std::string> jobs;
  for (const std::string& line : split_lines(r.out)) {
    if (line.rfind("solve-service", 0) == 0) jobs.push_back(line.substr(line.find(' ') + 1));
  }
  return jobs;
}

// The job steps running on the cluster: "JOB.STEP NODE".
std::vector<std::string> service_steps() {
  ProcessResult r =
      run_process("/usr/bin/squeue", {"squeue", "-h", "-s", "-o", "%i %N"}, with_slurm_conf());
  std::vector<std::string> steps;
  for (const std::string& line : split_lines(r.out)) {
    if (line.find(".extern") == std::string::npos) steps.push_back(line);
  }
  return steps;
}

std::vector<std::string> jobs_in_state(const std::string& state) {
  std::vector<std::string> found;
  for (const std::string& line : service_jobs()) {
    if (line.find(" " + state) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A solver that sleeps first, so that a solve lasts as long as a test needs.
std::vector<std::string> slow_solver(int seconds) {
  return {"/bin/sh", "-c", "sleep " + std::to_string(seconds) + "; exec " + Solver + " \"$@\"",
          "solver", "print_level=0"};
}

// Every process whose working folder lies under folder, killed.
void kill_processes_in(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec).string();
    if (!ec && cwd.rfind(folder, 0) == 0) ::kill(std::stoi(name), SIGKILL);
  }
}

int pid_from(const std::string& file) { return std::atoi(read_text_file(file).c_str()); }

// The inode of the Unix socket bound at path ("" when none is).
std::string socket_inode(const std::string& path) {
  for (const std::string& line : split_lines(read_text_file("/proc/net/unix"))) {
    // "Num RefCount Protocol Flags Type St Inode Path"
    std::istringstream fields(line);
    std::string word, inode, bound;
    for (int i = 0; i < 6; ++i) fields >> word;
    if (fields >> inode >> bound && bound == path) return inode;
  }
  return "";
}

// The PIDs of the processes that hold the socket of this inode open.
std::vector<int> holders_of_socket(const std::string& inode) {
  std::vector<int> pids;
  const std::string link = "socket:[" + inode + "]";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec).string() == link) {
        pids.push_back(std::stoi(name));
        break;
      }
    }
  }
  return pids;
}

// The step daemons of job id on node, found through this cluster's own
// state: each step's socket, NODE_ID.STEP in the node's spool folder, is
// held by that step's daemon only. A pattern on the process name would
// also match a job of the same number on another cluster of this machine.
// The job folders under spool whose step's launcher has started.
int launched_steps(const std::string& spool) {
  int launched = 0;
  for (const std::string& name : file_names_in(spool)) {
    launched += std::filesystem::exists(spool + "/" + name + "/step.id") ? 1 : 0;
  }
  return launched;
}

std::vector<int> step_daemons(const std::string& node, const std::string& id) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(ClusterDir + "/spool/" + node, ec)) {
    if (entry.path().filename().string().rfind(node + "_" + id + ".", 0) != 0) continue;
    std::string inode = socket_inode(entry.path().string());
    if (inode.empty()) continue;
    for (int pid : holders_of_socket(inode)) pids.push_back(pid);
  }
  return pids;
}

// Each test runs in both modes: batch jobs (--slurm-batch) and job steps
// in held allocations (the default).
enum class Mode { Batch, Held };

std::string mode_name(const testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::Batch ? "Batch" : "Held";
}

class SlurmService : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    ProcessResult up = run_process("/bin/bash", {"bash", ClusterScript, "start", ClusterDir});
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    std::filesystem::permissions(work_.path(), std::filesystem::perms(0755));
    ProcessResult init = run_process(Service, {Service, "init", state_.path()});
    ASSERT_EQ(init.status, 0) << init.err;
    api_key_ = read_text_file(state_.file("demo.key"));
    while (!api_key_.empty() && api_key_.back() == '\n') api_key_.pop_back();
    log_ = state_.file("serve.log");
  }

  void TearDown() override {
    service_.reset();
    EXPECT_EQ(service_jobs(), std::vector<std::string>{}) << "every job submitted is ended";
    EXPECT_EQ(service_steps(), std::vector<std::string>{}) << "every step started is ended";
    EXPECT_EQ(file_names_in(spool_.path()), std::vector<std::string>{}) << "no job folder left";
  }

  void start_service(const std::vector<std::string>& solver,
                     const std::vector<std::string>& options = {}, bool slurm = true) {
    std::vector<std::string> args = {Service, "serve", state_.path()};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory takes terabytes of address space: the
    // default share of this machine would stop a local nl-solve at its start.
    // (Given with --slurm, it would be every job's --mem.)
    if (!slurm) args.insert(args.end(), {"--solver-memory", "1048576G"});
#endif
    if (slurm) args.insert(args.end(), {"--slurm", "--slurm-spool", spool_.path()});
    if (slurm && batch()) args.push_back("--slurm-batch");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--solver");
    args.insert(args.end(), solver.begin(), solver.end());
    ProcessOptions process = with_slurm_conf();
    process.stderr_path = log_;
    service_ = std::make_unique<BackgroundProcess>(Service, args, process);
    ASSERT_TRUE(service_->wait_for_line("listening on 127.0.0.1:8080", 10000))
        << read_text_file(log_);
  }

  static bool batch() { return GetParam() == Mode::Batch; }

  // A solve runs: a batch job, or a job step, is running. Its "ID NODE".
  static std::optional<std::string> running_solve() {
    if (batch()) {
      std::vector<std::string> running = jobs_in_state("RUNNING");
      if (running.empty()) return std::nullopt;
      std::string line = running[0];
      return line.substr(0, line.find(' ')) + line.substr(line.rfind(' '));
    }
    std::vector<std::string> steps = service_steps();
    if (steps.empty()) return std::nullopt;
    return steps[0];
  }

  // How the log names a solve's job: "Slurm job ID" or "Slurm step ID.N".
  static std::string job_words() {
    return batch() ? R"(Slurm job ([0-9]+))" : R"(Slurm step ([0-9]+)\.[0-9]+)";
  }

  ProcessOptions client_options() const {
    return ProcessOptions{work_.path(),
                          {{"SOLVE_API_KEY", api_key_}, {"SSL_CERT_FILE", state_.file("ca.pem")}}};
  }

  ProcessResult solve(const std::string& name) {
    work_.write(name + ".nl", read_text_file(Corpus + "/hs015.nl"));
    return run_process(Client, {Client, name}, client_options());
  }

  std::optional<ReadSol> solution(const std::string& name) const {
    return read_sol_text(read_text_file(work_.file(name + ".sol")));
  }

  // hs015's optimum, (0.5, 2), in name.sol.
  void expect_optimum(const std::string& name) const {
    std::optional<ReadSol> sol = solution(name);
    ASSERT_TRUE(sol) << name << ": " << read_text_file(work_.file(name + ".sol"));
    EXPECT_EQ(sol->solve_result_num, 0) << sol->message.at(0);
    ASSERT_EQ(sol->primal_values.size(), 2u);
    EXPECT_NEAR(sol->primal_values[0], 0.5, 1e-6) << name;
    EXPECT_NEAR(sol->primal_values[1], 2.0, 1e-6) << name;
  }

  long long solves_left() const {
    std::string text = read_text_file(state_.file("accounts"));
    return std::atoll(text.substr(text.rfind(' ') + 1).c_str());
  }

  std::string first_line(const std::string& name) const {
    std::string text = read_text_file(work_.file(name + ".sol"));
    return text.substr(0, text.find('\n'));
  }

  TempDir state_, work_, spool_;
  std::string api_key_, log_;
  std::unique_ptr<BackgroundProcess> service_;
};

TEST_P(SlurmService, SolvesAModelAsAJob) {
  // Named relative to the service's working folder, not the job's.
  std::string relative = std::filesystem::relative(Solver).string();
  if (relative.find('/') == std::string::npos) relative = "./" + relative;
  start_service({relative, "print_level=0"});
  ProcessResult run = solve("hs015");
  EXPECT_EQ(run.status, 0) << run.err;
  expect_optimum("hs015");
  std::string log = read_text_file(log_);
  EXPECT_TRUE(std::regex_search(log, std::regex("job 1: solved, " + job_words() +
                                                R"( on node[12], )"
                                                R"([0-9.]+ s in the queue, [0-9.]+ s running: )")))
      << log;
  EXPECT_EQ(solves_left(), 99);
}

TEST_P(SlurmService, FourSolvesOnTwoNodesTwoWaitInTheQueue) {
  start_service(slow_solver(4));
  const std::vector<std::string> names = {"m0", "m1", "m2", "m3"};
  std::vector<ProcessResult> runs(names.size());
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < names.size(); ++i) {
    work_.write(names[i] + ".nl", read_text_file(Corpus + "/hs015.nl"));
    clients.emplace_back([&, i] {
      runs[i] = run_process(Client, {Client, names[i]}, client_options());
    });
  }
  // Batch jobs wait in Slurm's queue; steps wait in the service's, with
  // one holder per node.
  EXPECT_TRUE(wait_until(
      [] {
        if (batch()) {
          return jobs_in_state("PENDING").size() == 2 && jobs_in_state("RUNNING").size() == 2;
        }
        return service_steps().size() == 2 && service_jobs().size() == 2;
      },
      20s))
      << testing::PrintToString(service_jobs()) << testing::PrintToString(service_steps());
  // status tells the two waiting from the two running, and where each is.
  const std::string waiting = batch() ? "Slurm job [0-9]+ PENDING" : "waiting for a held allocation";
  const std::string running = batch() ? "Slurm job [0-9]+ RUNNING on node[12]"
                                      : "in held allocation [0-9]+";
  const std::regex seen("jobs: 2 running, 2 waiting\n(  job [1-4] (running: demo for [0-9]+ s, " +
                        running + "|waiting: demo for [0-9]+ s, " + waiting + ")\n){4}");
  std::string status;
  EXPECT_TRUE(wait_until(
      [&] {
        status = run_process(Service, {Service, "status", state_.path()}).out;
        return std::regex_search(status, seen);
      },
      10s))
      << status;
  for (std::thread& client : clients) client.join();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(runs[i].status, 0) << runs[i].err;
    expect_optimum(names[i]);
  }
}

// With --slurm-requeues N a job runs again after losing its node N times,
// and is given up when it loses it once more.
TEST_P(SlurmService, AJobRunsAgainAsOftenAsTheRequeuesAllowAndNoMore) {
  const struct {
    int max_requeues;
    bool runs_again;
  } cases[] = {{1, true}, {0, false}};
  long long charged = 0;
  for (const auto& c : cases) {
    const std::string name = "requeues " + std::to_string(c.max_requeues);
    service_.reset();
    start_service(slow_solver(5), {"--slurm-requeues", std::to_string(c.max_requeues)});
    work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
    BackgroundProcess client(Client, {Client, "hs015"}, client_options());
    std::optional<std::string> running;
    ASSERT_TRUE(wait_until([&] { return (running = running_solve()).has_value(); }, 20s)) << name;
    std::string node = running->substr(running->rfind(' ') + 1);
    std::string id = running->substr(0, running->find_first_of(". "));
    std::vector<int> steps;
    EXPECT_TRUE(wait_until([&] { return !(steps = step_daemons(node, id)).empty(); }, 10s))
        << name << ": no step daemon of job " << id << " on " << node;
    // A step counts as started once its launcher wrote step.id; killed
    // before that, it would cost the solve nothing and simply run again.
    if (!batch()) {
      EXPECT_TRUE(wait_until([&] { return launched_steps(spool_.path()) > 0; }, 10s)) << name;
    }
    // The node's daemon and the job's step and solver, by PID.
    ::kill(pid_from(ClusterDir + "/slurmd-" + node + ".pid"), SIGKILL);
    for (int pid : steps) ::kill(pid, SIGKILL);
    kill_processes_in(spool_.path());
    int status = client.wait_for_exit();
    std::string log = read_text_file(log_);
    if (c.runs_again) {
      ++charged;
      EXPECT_EQ(status, 0) << name;
      expect_optimum("hs015");
      std::string other = node == "node1" ? "node2" : "node1";
      // A batch job runs again as itself; a step runs in another holder.
      EXPECT_TRUE(std::regex_search(
          log, std::regex("job 1: solved, " + (batch() ? "Slurm job " + id : job_words()) +
                          " on " + other)))
          << name << ": " << log;
    } else {
      EXPECT_NE(first_line("hs015").find("the job lost its node 1 times"), std::string::npos)
          << name << ": " << first_line("hs015");
      EXPECT_EQ(solution("hs015")->solve_result_num, 541) << name;
    }
    EXPECT_EQ(solves_left(), 100 - charged) << name << ": a job given up is given back";
    // The lost node back, for what follows.
    ProcessResult up = run_process("/bin/bash", {"bash", ClusterScript, "start", ClusterDir});
    EXPECT_EQ(up.status, 0) << name << ": " << up.out << up.err;
  }
}

// A batch job is refused at once; a step waits for the controller within
// the queue limit, and is then given back alike.
TEST_P(SlurmService, WithoutTheSchedulerTheSolveIsGivenBack) {
  start_service({Solver, "print_level=0"}, {"--slurm-queue-limit", "10"});
  ::kill(pid_from(ClusterDir + "/slurmctld.pid"), SIGKILL);
  ProcessResult run = solve("hs015");
  EXPECT_NE(first_line("hs015").find("solve-service: Slurm did not take the job: "),
            std::string::npos)
      << first_line("hs015");
  EXPECT_NE(first_line("hs015").find("Unable to contact slurm controller"), std::string::npos);
  EXPECT_EQ(solution("hs015")->solve_result_num, 541);
  EXPECT_EQ(solves_left(), 100) << "the solve charged for it is given back";
  EXPECT_NE(read_text_file(log_).find("the solve was given back"), std::string::npos);
  ProcessResult up = run_process("/bin/bash", {"bash", ClusterScript, "start", ClusterDir});
  EXPECT_EQ(up.status, 0) << up.out << up.err;
}

TEST_P(SlurmService, AJobThatWaitsPastTheQueueLimitIsGivenBack) {
  start_service({Solver, "print_level=0"}, {"--slurm-queue-limit", "2"});
  // No node takes jobs: every job waits.
  ProcessResult drain =
      run_process("/usr/bin/scontrol",
                  {"scontrol", "update", "NodeName=node1,node2", "State=DRAIN", "Reason=test"},
                  with_slurm_conf());
  ASSERT_EQ(drain.status, 0) << drain.out << drain.err;
  ProcessResult run = solve("hs015");
  run_process("/usr/bin/scontrol", {"scontrol", "update", "NodeName=node1,node2", "State=RESUME"},
              with_slurm_conf());
  EXPECT_NE(first_line("hs015").find("the job waited in Slurm's queue for more than 2 seconds"),
            std::string::npos)
      << first_line("hs015");
  EXPECT_EQ(solution("hs015")->solve_result_num, 542);
  EXPECT_EQ(solves_left(), 100) << "the solve charged for it is given back";
}

TEST_P(SlurmService, AJobIsCancelledWhenItsClientLeaves) {
  start_service(slow_solver(60));
  work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
  BackgroundProcess client(Client, {Client, "hs015"}, client_options());
  ASSERT_TRUE(wait_until([] { return running_solve().has_value(); }, 20s));
  client.end_with_signal(SIGKILL);
  // A held allocation stays for the next solve; its step goes.
  EXPECT_TRUE(wait_until([] { return !running_solve() && service_steps().empty(); }, 15s))
      << testing::PrintToString(service_jobs()) << testing::PrintToString(service_steps());
  EXPECT_TRUE(wait_until([&] { return file_names_in(spool_.path()).empty(); }, 15s));
  EXPECT_NE(read_text_file(log_).find("the client left; the job was cancelled"), std::string::npos);
  EXPECT_EQ(solves_left(), 99) << "the client's own leaving stays charged";
}

TEST_P(SlurmService, AJobIsCancelledAtTheTimeLimit) {
  start_service(slow_solver(60), {"--time-limit", "2"});
  ProcessResult run = solve("hs015");
  EXPECT_NE(first_line("hs015").find("the solver was stopped at the time limit of 2 seconds"),
            std::string::npos)
      << first_line("hs015");
  EXPECT_EQ(solution("hs015")->solve_result_num, 511);
}

// At the time limit the job's processes get SIGTERM: a solver that answers
// it with its best point has that returned, one that carries on is
// cancelled once the kill grace has passed.
TEST_P(SlurmService, AtTheTimeLimitAJobHasItsGraceToAnswer) {
  const std::string started = work_.file("started");
  const std::string termed = work_.file("termed");
  const std::string alive = work_.file("alive");
  const struct {
    const char* name;
    std::vector<std::string> solver;
    bool answers;
  } cases[] = {
      {"solves on TERM",
       {"/bin/sh", "-c", "trap '" + Solver + " \"$@\"; exit 0' TERM; sleep 60 & wait", "solver",
        "print_level=0"},
       true},
      // The moments of its start and of each SIGTERM noted, and every
      // 0.1 s that it still runs.
      {"carries on after TERM",
       {"/bin/sh", "-c",
        "date +%s.%N > " + started + "; trap 'date +%s.%N >> " + termed +
            "' TERM; while :; do date +%s.%N > " + alive + ".new; mv " + alive + ".new " +
            alive + "; sleep 0.1; done",
        "solver"},
       false},
  };
  long long charged = 0;
  for (const auto& c : cases) {
    service_.reset();
    // The limit counts from Slurm's first RUNNING reading, which comes
    // before the batch script starts the solver by the launch's time (1.6 s
    // seen on an idle machine): the limit leaves room for it.
    start_service(c.solver, {"--time-limit", "5", "--kill-grace", "3"});
    ProcessResult run = solve("hs015");
    ++charged;
    EXPECT_EQ(solves_left(), 100 - charged) << c.name << ": the solve stays charged";
    if (c.answers) {
      expect_optimum("hs015");
      std::string log = read_text_file(log_);
      std::smatch job;
      EXPECT_TRUE(std::regex_search(
          log, job,
          std::regex("job 1: solved, " + job_words() +
                     R"( on node[12], [0-9.]+ s in the )"
                     R"(queue, [0-9.]+ s running: the solver was stopped at the time limit )"
                     R"(of 5 seconds; the stub.sol it wrote was returned;)")))
          << log;
      // The solver ended the job itself after the SIGTERM, before any cancel.
      if (batch()) {
        ProcessResult record = run_process(
            "/usr/bin/scontrol", {"scontrol", "-o", "show", "job", job.str(1)}, with_slurm_conf());
        EXPECT_NE(record.out.find("JobState=COMPLETED "), std::string::npos) << record.out;
      }
    } else {
      // SIGTERM at the time limit, and the cancel a grace later, each
      // within a tolerance of real time. The cancel is a second SIGTERM to
      // a batch job, SIGKILL after the cluster's KillWait (which thus
      // cannot hide an early cancel), and the step's end to a job step.
      std::vector<std::string> terms = split_lines(read_text_file(termed));
      ASSERT_GE(terms.size(), 1u) << c.name << ": no SIGTERM reached the solver";
      const double start = std::stod(read_text_file(started));
      const double term = std::stod(terms[0]);
      double cancel = std::stod(read_text_file(alive));
      if (terms.size() > 1) cancel = std::min(cancel, std::stod(terms[1]));
      EXPECT_GT(term - start, 2.0) << c.name << ": SIGTERM before the time limit of 5 s";
      EXPECT_LT(term - start, 7.0) << c.name << ": SIGTERM long after the time limit of 5 s";
      EXPECT_GT(cancel - term, 2.5) << c.name << ": cancelled before the grace of 3 s";
      EXPECT_LT(cancel - term, 5.0) << c.name << ": cancelled long after the grace of 3 s";
      EXPECT_NE(first_line("hs015").find("the solver was stopped at the time limit of 5 seconds"),
                std::string::npos)
          << first_line("hs015");
      EXPECT_EQ(solution("hs015")->solve_result_num, 511) << c.name;
    }
  }
}

// A stop treats each running job as the time limit does: SIGTERM, the
// kill grace, then the cancel. A stub.sol written by then is answered and
// stays charged; without one the solve is given back.
TEST_P(SlurmService, StoppingTheServiceStopsItsJobsAsTheTimeLimitDoes) {
  const std::string started = work_.file("started");
  const struct {
    const char* name;
    std::vector<std::string> solver;
    bool answers;
  } cases[] = {
      {"solves on TERM",
       {"/bin/sh", "-c",
        "trap '" + Solver + " \"$@\"; exit 0' TERM; touch " + started + "; sleep 60 & wait",
        "solver", "print_level=0"},
       true},
      {"carries on after TERM",
       {"/bin/sh", "-c", "trap '' TERM; touch " + started + "; while :; do sleep 1; done",
        "solver"},
       false},
  };
  long long charged = 0;
  for (const auto& c : cases) {
    service_.reset();
    std::filesystem::remove(started);
    std::filesystem::remove(work_.file("hs015.sol"));
    start_service(c.solver, {"--kill-grace", "3"});
    work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
    BackgroundProcess client(Client, {Client, "hs015"}, client_options());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); }, 20s)) << c.name;
    EXPECT_EQ(service_->stop(), 0) << c.name;
    EXPECT_EQ(client.wait_for_exit(), 0) << c.name;
    EXPECT_EQ(service_jobs(), std::vector<std::string>{}) << c.name;
    std::string log = read_text_file(log_);
    if (c.answers) {
      ++charged;
      expect_optimum("hs015");
      EXPECT_NE(log.find("the service is stopping; the solver was stopped and the stub.sol it "
                         "wrote was returned"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(first_line("hs015").find("the service is stopping; the solver was stopped and "
                                         "wrote no stub.sol; no solution"),
                std::string::npos)
          << first_line("hs015");
      EXPECT_EQ(solution("hs015")->solve_result_num, 540) << c.name;
      EXPECT_NE(log.find("the solve was given back"), std::string::npos) << log;
    }
    EXPECT_EQ(solves_left(), 100 - charged) << c.name;
  }
}

// The same solver failures answered alike by a local solve and a Slurm job.
TEST_P(SlurmService, SolverFailuresAnswerAsLocally) {
  std::filesystem::create_directory(work_.file("wrapped"));
  const std::string wrapper = work_.file("wrapped/solver.sh");
  std::filesystem::copy_file(Solver, work_.file("wrapped/nl-solve"));
  write_test_file(wrapper,
                  "#!/bin/sh\nchmod 0755 . && chmod 0644 stub.nl && exec setpriv --reuid=65534 "
                  "--regid=65534 --clear-groups " +
                      work_.file("wrapped/nl-solve") + " \"$@\"\n",
                  true);
  std::filesystem::permissions(work_.file("wrapped"), std::filesystem::perms(0755));
  std::filesystem::permissions(wrapper, std::filesystem::perms(0755));
  const struct {
    const char* name;
    std::vector<std::string> solver;
    std::string says;  // in the failure line
  } cases[] = {
      {"exits 3", {"/bin/sh", "-c", "echo 'cannot go on' >&2; exit 3", "solver"}, "cannot go on"},
      // The solver is told the seconds it has, the service's time limit.
      {"says its time", {"/bin/sh", "-c", "echo \"time $SOLVE_TIME_LIMIT\" >&2; exit 3", "solver"},
       "time 60"},
      // The folder readable but not writable by the solver, which runs as
      // nobody. A local solver may run only what lies in its program's
      // folder or the system's, so the wrapper and a copy of nl-solve
      // share one.
      {"cannot write its folder", {wrapper}, ""},
  };
  for (const auto& c : cases) {
    std::string lines[2];
    for (int slurm = 0; slurm < 2; ++slurm) {
      service_.reset();
      start_service(c.solver, {}, slurm == 1);
      ProcessResult run = solve("hs015");
      lines[slurm] = first_line("hs015");
    }
    EXPECT_EQ(lines[1], lines[0]) << c.name;
    EXPECT_NE(lines[0].find("the solver exited with status"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << c.name << ": " << lines[0];
  }
}

// A holder idle past --slurm-idle-release is released, and a new one is
// asked for when the next solve comes: the idle release's wiring in real
// time (its rules are unit-tested on given times). Each solve is longer
// than the idle release, whose time counts from the step's answer.
TEST_P(SlurmService, AnIdleHolderIsReleasedAndANewOneMadeForTheNextSolve) {
  if (batch()) GTEST_SKIP() << "batch jobs hold nothing";
  start_service(slow_solver(3), {"--slurm-idle-release", "2"});
  for (const char* name : {"first", "second"}) {
    ProcessResult run = solve(name);
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    expect_optimum(name);
    const std::string status = run_process(Service, {Service, "status", state_.path()}).out;
    const std::regex idle_just_now("\nholders: 1 \\([0-9]+ idle for [01] s\\)\n");
    EXPECT_TRUE(std::regex_search(status, idle_just_now)) << name << ": " << status;
    EXPECT_EQ(service_jobs().size(), 1u) << name << ": " << testing::PrintToString(service_jobs());
    EXPECT_TRUE(wait_until([] { return service_jobs().empty(); }, 15s))
        << name << ": " << testing::PrintToString(service_jobs());
    const double idle =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    EXPECT_GT(idle, 1.5) << name << ": released before its idle release of 2 s";
    EXPECT_LT(idle, 6.0) << name << ": released long after its idle release of 2 s";
  }
  std::string log = read_text_file(log_);
  std::size_t first = log.find("Slurm: released 1 idle holders");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("Slurm: released 1 idle holders", first + 1), std::string::npos) << log;
}

// A service killed with SIGKILL while a solve runs leaves its holder and
// step; started again, it cancels them and removes the job folder.
TEST_P(SlurmService, ARestartedServiceCancelsWhatItsKilledRunLeft) {
  if (batch()) GTEST_SKIP() << "a batch job is not found again";
  start_service(slow_solver(60));
  work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
  BackgroundProcess client(Client, {Client, "hs015"}, client_options());
  std::optional<std::string> step;
  ASSERT_TRUE(wait_until([&] { return (step = running_solve()).has_value(); }, 20s));
  // The status names the busy holder by its job ID.
  ProcessResult status = run_process(Service, {Service, "status", state_.path()});
  EXPECT_EQ(status.status, 0) << status.err;
  std::string holder = step->substr(0, step->find('.'));
  EXPECT_NE(status.out.find("holders: 1 (" + holder + " busy for "), std::string::npos)
      << status.out;
  service_->end_with_signal(SIGKILL);
  client.wait_for_exit();
  EXPECT_EQ(service_jobs().size(), 1u) << "the killed service's holder still runs";
  EXPECT_EQ(file_names_in(spool_.path()).size(), 1u) << "and its job folder is left";
  service_.reset();
  start_service({Solver, "print_level=0"});
  EXPECT_TRUE(wait_until([] { return service_jobs().empty() && service_steps().empty(); }, 15s))
      << testing::PrintToString(service_jobs()) << testing::PrintToString(service_steps());
  EXPECT_EQ(file_names_in(spool_.path()), std::vector<std::string>{});
  EXPECT_NE(read_text_file(log_).find("cancelled 1 holders left by an earlier run"),
            std::string::npos)
      << read_text_file(log_);
  ProcessResult run = solve("after");
  EXPECT_EQ(run.status, 0) << run.err;
  expect_optimum("after");
}

// With slurmctld gone, a solve already running in its step finishes and
// is answered, a new one waits for it within the queue limit and is given
// back; once slurmctld is back on its saved state, the same holder takes
// the next solve.
TEST_P(SlurmService, WithTheControllerLostARunningSolveIsAnsweredAndItsHolderServesAgain) {
  if (batch()) GTEST_SKIP() << "a batch job's end is read from the controller";
  start_service(slow_solver(3), {"--slurm-queue-limit", "8"});
  work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
  BackgroundProcess client(Client, {Client, "hs015"}, client_options());
  std::optional<std::string> running;
  ASSERT_TRUE(wait_until([&] { return (running = running_solve()).has_value(); }, 20s));
  std::string holder = running->substr(0, running->find('.'));
  // SIGTERM: slurmctld saves its state as it goes. One killed with SIGKILL
  // comes back on its last save, which may lack the newest holder.
  int controller = pid_from(ClusterDir + "/slurmctld.pid");
  ::kill(controller, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return ::kill(controller, 0) != 0; }, 20s));
  EXPECT_EQ(client.wait_for_exit(), 0);
  expect_optimum("hs015");
  // A new solve finds its holder but no controller to start a step: it
  // waits within the queue limit and is given back.
  solve("waits");
  EXPECT_NE(first_line("waits").find("Slurm did not take the job: "), std::string::npos)
      << first_line("waits");
  EXPECT_NE(first_line("waits").find("Unable to contact slurm controller"), std::string::npos)
      << first_line("waits");
  EXPECT_EQ(solution("waits")->solve_result_num, 541);
  EXPECT_EQ(solves_left(), 99) << "the solve that waited in vain is given back";
  ProcessResult back =
      run_process("/bin/bash", {"bash", ClusterScript, "restart-controller", ClusterDir});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  ProcessResult run = solve("again");
  EXPECT_EQ(run.status, 0) << run.err;
  expect_optimum("again");
  std::string log = read_text_file(log_);
  EXPECT_NE(log.find("job 3: solved, Slurm step " + holder + "."), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, SlurmService, ::testing::Values(Mode::Batch, Mode::Held),
                         mode_name);

}  // namespace
