// The real client executable against the real solve service (or a scripted
// peer) on 127.0.0.1:8080, the address and port the client is built for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/background_process.h"
#ifdef NL_SOLVE_PATH
#include "tests/solver/sol_reader.h"
#endif
#include "tests/support/console_capture.h"
#include "tests/support/nested_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer.h"

namespace {

const std::string Client = SOLVE_CLIENT_PATH;
const std::string Service = SOLVE_SERVICE_PATH;
const std::string Corpus = SOLVE_NL_CORPUS;
const std::string BuiltInToken = SOLVE_TEST_READY_TOKEN;

std::string zeros(std::size_t count) { return std::string(count, '\0'); }

// The solves remaining as the client prints them: the field's 16 bytes,
// the count and the spaces the service pads it with.
std::string remaining_line(int solves) {
  std::string count = std::to_string(solves);
  return "Solves remaining: " + count + std::string(16 - count.size(), ' ');
}

std::vector<std::string> unstamped(const std::string& text) {
  return split_lines(without_stamps(text));
}

// The output lines after the blank line, banner, echo and start time.
std::vector<std::string> step_lines(const std::string& out) {
  std::vector<std::string> lines = unstamped(out);
  lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(7, lines.size()));
  return lines;
}

// A solve service set up by its own init, serving on 127.0.0.1:8080.
class LocalService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::permissions(work_.path(), std::filesystem::perms(0755));
    const ProcessResult init = run_process(Service, {Service, "init", state_.path()});
    ASSERT_EQ(init.status, 0) << init.err;
    api_key_ = read_text_file(state_.file("demo.key"));
    while (!api_key_.empty() && (api_key_.back() == '\n' || api_key_.back() == '\r')) api_key_.pop_back();
    ASSERT_EQ(api_key_.size(), 64u);
    ca_file_ = work_.write("ca.pem", read_text_file(state_.file("ca.pem")));
  }

  // Starts serve on the folder; its log goes to serve_log().
  void start_service(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {Service, "serve", state_.path()};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory takes terabytes of address space: the
    // default share of this machine would stop nl-solve at its start.
    args.insert(args.end(), {"--solver-memory", "1048576G"});
#endif
    args.insert(args.end(), options.begin(), options.end());
    service_ = std::make_unique<BackgroundProcess>(Service, args,
                                                   ProcessOptions{.stderr_path = serve_log()});
    ASSERT_TRUE(service_->wait_for_line("listening on 127.0.0.1:8080", 10000))
        << read_text_file(serve_log());
  }

  std::string serve_log() const { return work_.file("serve.log"); }

  // The client in the background, as run_client runs it.
  std::unique_ptr<BackgroundProcess> start_client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Client};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<BackgroundProcess>(
        Client, argv,
        ProcessOptions{work_.path(), {{"SOLVE_API_KEY", api_key_}, {"SSL_CERT_FILE", ca_file_}},
                       work_.file("client.err")});
  }

  // `solve-service status` once job 1's solver runs: its line, which names
  // the solver's process; "" when it does not run within 20 s.
  std::string wait_for_running_job() {
    for (int i = 0; i < 800; ++i) {
      const ProcessResult status = run_process(Service, {Service, "status", state_.path()});
      std::smatch found;
      if (std::regex_search(status.out, found,
                            std::regex("job 1 running: [^\n]*, here as process [0-9]+"))) {
        return found.str(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }

  // The demo account's solves left, the last word of its line.
  std::string demo_solves_left() {
    std::string accounts = read_text_file(state_.file("accounts"));
    while (!accounts.empty() && accounts.back() == '\n') accounts.pop_back();
    return accounts.substr(accounts.rfind(' ') + 1);
  }

  void add_account(const std::string& key, int solves) {
    std::ofstream(state_.file("accounts"), std::ios::app) << key << " " << solves << "\n";
  }

  ProcessResult run_client(const std::vector<std::string>& args, const std::string& key,
                           bool as_nobody = false) {
    std::vector<std::string> argv = {Client};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options{work_.path(), {{"SOLVE_API_KEY", key}, {"SSL_CERT_FILE", ca_file_}}};
    if (!as_nobody) return run_process(Client, argv, options);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return run_process("/usr/bin/setpriv", argv, options);
  }

  std::string model(const std::string& name, const std::string& corpus_file = "hs015.nl") {
    return work_.write(name, read_text_file(Corpus + "/" + corpus_file));
  }

  TempDir state_;
  TempDir work_;
  std::string api_key_;
  std::string ca_file_;
  std::unique_ptr<BackgroundProcess> service_;
};

TEST_F(LocalService, SolvesAModelAndWritesTheSolutionBesideIt) {
  start_service();
  model("hs015.nl");
  // No extension on the command line: ".nl" is added.
  const ProcessResult result = run_client({"hs015"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Nothing on the console is binary: no zero byte, in the solves remaining or anywhere.
  EXPECT_EQ(result.out.find('\0'), std::string::npos) << result.out;
  const std::string solution = read_text_file(work_.file("hs015.sol"));
  const std::string first_line = solution.substr(0, solution.find('\n'));
  EXPECT_NE(first_line.find("no solver is configured"), std::string::npos) << first_line;
  EXPECT_EQ(step_lines(result.out),
            (std::vector<std::string>{
                "Server authentication successful.",
                remaining_line(99),
                "Model sent to neural service (velkaR_small).",
                "Your job is in the queue, waiting for solution.",
                "Solution file received: " + work_.file("hs015.sol"),
                "Solve status: " + first_line,
                "",
            }));
}

#ifdef NL_SOLVE_PATH
TEST_F(LocalService, RealSolverReturnsTheOptimumBesideTheModel) {
  start_service({"--solver", NL_SOLVE_PATH, "print_level=0"});
  model("hs015.nl");
  const ProcessResult result = run_client({"hs015.nl"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("hs015.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->solve_result_num, 0);
  ASSERT_EQ(sol->primal_values.size(), 2u);
  EXPECT_NEAR(sol->primal_values[0], 0.5, 1e-6);
  EXPECT_NEAR(sol->primal_values[1], 2.0, 1e-6);
  const std::vector<std::string> steps = step_lines(result.out);
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps[5], "Solve status: " + sol->message.at(0));
  EXPECT_EQ(sol->message.at(0).rfind("nl-solve 0.1.0: Optimal Solution Found; ", 0), 0u);
}

TEST_F(LocalService, RealSolverReturnsIntegralValuesForAnIntegerModel) {
  start_service({"--solver", NL_SOLVE_PATH, "print_level=0"});
  // jump_minlp: x3, x4 and x5 binary; the optimum 10 e^(5/6) - 17 takes
  // (x3, x4, x5) = (0, 1, 0).
  model("jump_minlp.nl", "jump_minlp.nl");
  const ProcessResult result = run_client({"jump_minlp", "-AMPL"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("jump_minlp.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->solve_result_num, 0) << sol->message.at(0);
  ASSERT_EQ(sol->primal_values.size(), 6u);
  EXPECT_EQ(std::vector<double>(sol->primal_values.begin() + 3, sol->primal_values.end()),
            (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(sol->message.at(0).rfind("nl-solve 0.1.0: Optimal Solution Found (B-BB, ", 0), 0u)
      << sol->message.at(0);
  const std::vector<std::string> steps = step_lines(result.out);
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps[5], "Solve status: " + sol->message.at(0));
}

TEST_F(LocalService, TheTimeLimitStillReturnsTheBestIntegerPointAndCharges) {
  start_service({"--time-limit", "5", "--solver", NL_SOLVE_PATH, "print_level=0"});
  // Every binary point of endless_search costs 7.5 and its relaxation 0:
  // the search finds points at once and never ends by itself. Told the
  // service's time limit, nl-solve ends it and writes its best point
  // before the service's SIGTERM would come.
  model("endless.nl", "../minlp/endless_search.nl");
  const ProcessResult result = run_client({"endless", "-AMPL"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("endless.sol")));
  ASSERT_TRUE(sol);
  const std::string& status = sol->message.at(0);
  EXPECT_EQ(sol->solve_result_num, 411) << status;
  EXPECT_EQ(status.rfind("nl-solve 0.1.0: Time Limit Reached (B-BB", 0), 0u) << status;
  EXPECT_EQ(read_text_file(serve_log()).find("stopped at the time limit"), std::string::npos)
      << read_text_file(serve_log());
  ASSERT_EQ(sol->primal_values.size(), 30u);
  double objective = 0;
  int chosen = 0;
  for (double b : sol->primal_values) {
    EXPECT_TRUE(b == 0 || b == 1) << b;
    objective += (b - 0.5) * (b - 0.5);
    chosen += b == 1;
  }
  EXPECT_GE(chosen, 1);
  EXPECT_EQ(objective, 7.5);
  const std::vector<std::string> steps = step_lines(result.out);
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps[1], remaining_line(99));
  EXPECT_EQ(steps[5], "Solve status: " + status);
  // The solve was charged: the next one starts from 98.
  model("hs015.nl");
  const ProcessResult charged = run_client({"hs015.nl"}, api_key_);
  const std::vector<std::string> next_steps = step_lines(charged.out);
  ASSERT_GE(next_steps.size(), 2u) << charged.err;
  EXPECT_EQ(next_steps[1], remaining_line(98));
}

// Whether a process runs with this pid (a zombie does not count).
bool process_runs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] != 'Z';
}

// The pids of pid's children.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream list(task.path() / "children");
    for (int child; list >> child;) children.push_back(child);
  }
  return children;
}

// nl-solve's process, from status's line of its job, and the child it
// runs its integer search in, once that has started (the driver alone
// when it does not start within 10 s).
std::vector<int> solver_processes(const std::string& running_line) {
  const int solver = std::stoi(running_line.substr(running_line.rfind(' ') + 1));
  std::vector<int> processes = {solver};
  for (int i = 0; i < 400 && processes.size() == 1; ++i) {
    for (int child : children_of(solver)) processes.push_back(child);
    if (processes.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return processes;
}

// SIGTERM to serve stops a running solver as the time limit does: the
// point nl-solve writes on its SIGTERM is answered and the solve stays
// charged; a solver that writes nothing within the grace has its solve
// given back. The time limit is an hour: only the stop ends these solves.
TEST_F(LocalService, AStopAnswersEachRunningSolveWithItsPointOrGivesItBack) {
  const std::string silent = work_.write("silent.sh", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");
  ::chmod(silent.c_str(), 0755);
  const struct {
    const char* name;
    std::vector<std::string> solver;
    std::vector<int> solve_result_nums;  // nl-solve: with or without a point found by then
    const char* status_start;
    const char* solves_left;  // after the first case's charge
  } cases[] = {
      {"nl-solve", {NL_SOLVE_PATH, "print_level=0"}, {413, 423},
       "nl-solve 0.1.0: Stopped by SIGTERM; ", "99"},
      {"a solver that writes nothing", {silent}, {540},
       "solve-service: the service is stopping; the solver was stopped and wrote no stub.sol; "
       "no solution",
       "99"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> options = {"--time-limit", "3600", "--kill-grace", "5", "--solver"};
    options.insert(options.end(), c.solver.begin(), c.solver.end());
    start_service(options);
    model("endless.nl", "../minlp/endless_search.nl");
    std::filesystem::remove(work_.file("endless.sol"));
    std::unique_ptr<BackgroundProcess> client = start_client({"endless", "-AMPL"});
    const std::string running = wait_for_running_job();
    ASSERT_NE(running, "") << c.name << read_text_file(serve_log());
    // nl-solve answers SIGTERM once its search runs.
    if (c.solver[0] == NL_SOLVE_PATH) {
      ASSERT_GT(solver_processes(running).size(), 1u);
    }
    EXPECT_EQ(service_->stop(), 0) << c.name;
    EXPECT_EQ(client->wait_for_exit(), 0) << c.name << read_text_file(work_.file("client.err"));
    const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("endless.sol")));
    ASSERT_TRUE(sol) << c.name;
    EXPECT_NE(std::count(c.solve_result_nums.begin(), c.solve_result_nums.end(),
                         sol->solve_result_num),
              0)
        << c.name << ": " << sol->solve_result_num;
    EXPECT_EQ(sol->message.at(0).rfind(c.status_start, 0), 0u) << sol->message.at(0);
    EXPECT_EQ(demo_solves_left(), c.solves_left) << c.name << read_text_file(serve_log());
  }
  EXPECT_NE(read_text_file(serve_log()).find("the service is stopping; the solver was stopped and the "
                                             "stub.sol it wrote was returned"),
            std::string::npos)
      << read_text_file(serve_log());
}

// A service killed with SIGKILL takes its solver and the solver's own
// children along; its next start gives the unanswered solve back and
// removes the job's folder.
TEST_F(LocalService, AKilledServiceLeavesNoSolverAndItsNextStartGivesTheSolveBack) {
  start_service({"--time-limit", "3600", "--solver", NL_SOLVE_PATH, "print_level=0"});
  model("endless.nl", "../minlp/endless_search.nl");
  std::unique_ptr<BackgroundProcess> client = start_client({"endless", "-AMPL"});
  const std::string running = wait_for_running_job();
  ASSERT_NE(running, "") << read_text_file(serve_log());
  const std::vector<int> processes = solver_processes(running);
  ASSERT_GT(processes.size(), 1u) << "nl-solve's search child";
  const int solver = processes[0];
  const std::string folder =
      std::filesystem::read_symlink("/proc/" + std::to_string(solver) + "/cwd").string();
  EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("solve-service-job-", 0), 0u)
      << folder;
  EXPECT_EQ(demo_solves_left(), "99");

  EXPECT_EQ(service_->end_with_signal(SIGKILL), std::optional<int>(SIGKILL));
  client->wait_for_exit();
  for (int pid : processes) {
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
      gone = !process_runs(pid);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(gone) << "process " << pid << " of the job is still running";
  }
  EXPECT_TRUE(std::filesystem::exists(folder));

  start_service();
  EXPECT_NE(read_text_file(serve_log()).find(
                "job 1 of demo was left unanswered by the last run (killed or crashed): the solve "
                "was given back, its folder " + folder + " removed"),
            std::string::npos)
      << read_text_file(serve_log());
  EXPECT_EQ(demo_solves_left(), "100");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_empty(state_.file("unanswered")));
}

// The operator's cancel stops a running solve: the client is answered with
// a status saying so, and the solve goes back.
TEST_F(LocalService, CancelStopsARunningSolveAndGivesItBack) {
  start_service({"--time-limit", "3600", "--solver", NL_SOLVE_PATH, "print_level=0"});
  model("endless.nl", "../minlp/endless_search.nl");
  std::unique_ptr<BackgroundProcess> client = start_client({"endless", "-AMPL"});
  ASSERT_NE(wait_for_running_job(), "") << read_text_file(serve_log());
  const ProcessResult absent = run_process(Service, {Service, "cancel", state_.path(), "2"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "ERROR: no job 2 is running\n");
  const ProcessResult cancel = run_process(Service, {Service, "cancel", state_.path(), "1"});
  EXPECT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_EQ(cancel.out, "job 1 is being stopped; its client is answered and its solve given back\n");
  EXPECT_EQ(client->wait_for_exit(), 0) << read_text_file(work_.file("client.err"));
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("endless.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->solve_result_num, 540);
  EXPECT_EQ(sol->message.at(0),
            "solve-service: the operator cancelled the job; the solve is given back; no solution");
  EXPECT_EQ(demo_solves_left(), "100");
  EXPECT_NE(read_text_file(serve_log()).find("job 1: cancelled by the operator"), std::string::npos);
}

// A memory bomb through the real client: 8 MB of nested operators packed
// into a few kilobytes, about 25 bytes of nl-solve's memory for each. The
// solver is stopped at its limit, the answer says so, and the service
// answers the next model.
TEST_F(LocalService, AMemoryBombStopsAtTheSolversLimitAndTheServiceGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
#else
  start_service({"--solver-memory", "200M", "--solver", NL_SOLVE_PATH, "print_level=0"});
  work_.write("bomb.nl", nested_minus_model(2'000'000));
  const ProcessResult bombed = run_client({"bomb.nl"}, api_key_);
  EXPECT_EQ(bombed.status, 0) << bombed.err;
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("bomb.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->solve_result_num, 510);
  EXPECT_EQ(sol->message.at(0),
            "solve-service: the solver ran out of its memory limit of 209715200 bytes; no "
            "solution");
  model("hs015.nl");
  const ProcessResult next = run_client({"hs015.nl"}, api_key_);
  EXPECT_EQ(next.status, 0) << next.err;
  const std::optional<ReadSol> solved = read_sol_text(read_text_file(work_.file("hs015.sol")));
  ASSERT_TRUE(solved);
  EXPECT_EQ(solved->solve_result_num, 0);
#endif
}

TEST_F(LocalService, RealSolverSaysWhyItCannotReadTheModel) {
  start_service({"--solver", NL_SOLVE_PATH});
  // The header passes every check; the body ends inside the objective.
  work_.write("cut.nl", read_text_file(Corpus + "/hs015.nl").substr(0, 560));
  const ProcessResult result = run_client({"cut.nl"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::optional<ReadSol> sol = read_sol_text(read_text_file(work_.file("cut.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->solve_result_num, 510);
  const std::string status = sol->message.at(0);
  EXPECT_EQ(status.rfind("solve-service: the solver exited with status 1 (nl-solve", 0), 0u) << status;
  EXPECT_NE(status.find(": cannot read stub.nl: O segment, line 34: file ends early); no solution"),
            std::string::npos)
      << status;
  const std::vector<std::string> steps = step_lines(result.out);
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps[5], "Solve status: " + status);
}
#endif

TEST_F(LocalService, AmplStyleCallLeavesStubSol) {
  start_service();
  std::filesystem::create_directory(work_.file("job"));
  model("job/stub.nl", "small5.ampl.nl");
  const ProcessResult result = run_client({work_.file("job/stub"), "-AMPL"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(work_.file("job/stub.sol")));
  EXPECT_GT(std::filesystem::file_size(work_.file("job/stub.sol")), 0u);
  const std::vector<std::string> lines = split_lines(result.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(is_stamped(lines[5], "Command executed: " + Client + " " + work_.file("job/stub") + " -AMPL "))
      << lines[5];
}

TEST_F(LocalService, RejectsUnknownAndExhaustedKeys) {
  const std::string exhausted(64, 'e');
  add_account(exhausted, 0);
  start_service();
  model("m.nl");
  const std::string rejected = "ERROR: API key rejected by server (error code ";
  const struct {
    std::string key, want_error;
  } cases[] = {
      {std::string(64, 'd'), rejected + "2" + zeros(7) + ")."},
      {exhausted, rejected + "3" + zeros(7) + ")."},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run_client({"m.nl"}, c.key);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(unstamped(result.err), std::vector<std::string>{c.want_error});
    EXPECT_FALSE(std::filesystem::exists(work_.file("m.sol")));
  }
}

TEST_F(LocalService, UnwritableFolderStopsBeforeTheServiceChargesASolve) {
  start_service();
  std::filesystem::create_directory(work_.file("ro"));
  model("ro/m.nl");
  std::filesystem::permissions(work_.file("ro"), std::filesystem::perms(0555));
  const std::string accounts = read_text_file(state_.file("accounts"));
  ASSERT_NE(accounts, "");
  // Root writes anywhere, so the client runs as nobody there.
  const ProcessResult result = run_client({"ro/m.nl"}, api_key_, geteuid() == 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(unstamped(result.err),
            std::vector<std::string>{"ERROR: Unable to open file: " + work_.file("ro/m.sol")});
  EXPECT_EQ(step_lines(result.out), std::vector<std::string>{});
  EXPECT_EQ(read_text_file(state_.file("accounts")), accounts);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_.file("ro")),
                          std::filesystem::directory_iterator()),
            1);
  // The demo account still has all its solves: the next run is charged the first.
  std::filesystem::permissions(work_.file("ro"), std::filesystem::perms(0777));
  const ProcessResult solved = run_client({"ro/m.nl"}, api_key_, geteuid() == 0);
  EXPECT_EQ(solved.status, 0) << solved.err;
  const std::vector<std::string> steps = step_lines(solved.out);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[1], remaining_line(99));
}

// Each account command against the running service, seen by the real client
// at its next run: the counts, a rotated key (the old one refused at once),
// a disabled account (refused as an unknown key is, charged nothing) and a
// removed one.
TEST_F(LocalService, AnAccountChangedByCommandsIsServedAsChangedWhileServing) {
  start_service();
  model("m.nl");
  const ProcessResult added =
      run_process(Service, {Service, "account", "add", state_.path(), "--name", "modeller",
                            "--solves", "2"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string first_key = added.out.substr(0, added.out.find('\n'));
  std::string key = first_key;
  const std::string rejected = "ERROR: API key rejected by server (error code ";
  const std::string unknown = rejected + "2" + zeros(7) + ").";
  struct Step {
    std::vector<std::string> command;  // an account command before the run, or none
    bool old_key;                      // the run uses the key the account had first
    std::string want;                  // the run's solves remaining, or its error line
  } steps[] = {
      {{}, false, remaining_line(1)},
      {{}, false, remaining_line(0)},
      {{}, false, rejected + "3" + zeros(7) + ")."},
      {{"add-solves", state_.path(), "modeller", "5"}, false, remaining_line(4)},
      {{"set", state_.path(), "modeller", "--solves", "3"}, false, remaining_line(2)},
      {{"rotate", state_.path(), "modeller"}, true, unknown},
      {{}, false, remaining_line(1)},
      {{"disable", state_.path(), "modeller"}, false, unknown},
      {{}, false, unknown},
      {{"enable", state_.path(), "modeller"}, false, remaining_line(0)},
      {{}, true, unknown},
      {{"remove", state_.path(), "modeller"}, false, unknown},
  };
  for (const Step& step : steps) {
    std::string name = (step.command.empty() ? "a run" : step.command[0]) +
                       (step.old_key ? " (the first key)" : "");
    if (!step.command.empty()) {
      std::vector<std::string> args{Service, "account"};
      args.insert(args.end(), step.command.begin(), step.command.end());
      const ProcessResult changed = run_process(Service, args);
      ASSERT_EQ(changed.status, 0) << name << ": " << changed.err;
      // rotate prints the new key, and nothing else.
      if (step.command[0] == "rotate") key = changed.out.substr(0, changed.out.find('\n'));
      ASSERT_EQ(key.size(), 64u) << name << ": " << changed.out;
    }
    const ProcessResult result = run_client({"m.nl"}, step.old_key ? first_key : key);
    const std::vector<std::string> steps_out = step_lines(result.out);
    if (step.want.rfind("ERROR", 0) == 0) {
      EXPECT_EQ(result.status, 1) << name;
      EXPECT_EQ(unstamped(result.err), std::vector<std::string>{step.want}) << name;
    } else {
      EXPECT_EQ(result.status, 0) << name << ": " << result.err;
      ASSERT_GE(steps_out.size(), 2u) << name << ": " << result.out;
      EXPECT_EQ(steps_out[1], step.want) << name;
    }
  }
  EXPECT_NE(key, first_key);
  const ProcessResult list = run_process(Service, {Service, "account", "list", state_.path()});
  EXPECT_EQ(list.out.find("modeller"), std::string::npos) << list.out;
  const std::string accounts = read_text_file(state_.file("accounts"));
  EXPECT_EQ(accounts.find(first_key), std::string::npos);
  EXPECT_EQ(accounts.find(key), std::string::npos);
}

// The client binary against a scripted peer on the port it is built for,
// with the peer's CA as its trust store.
class ScriptedPeerOnPort : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::permissions(work_.path(), std::filesystem::perms(0755));
    ca_file_ = work_.write("ca.pem", pki_.ca.certificate);
    model_ = work_.write("m.nl", read_text_file(Corpus + "/hs015.nl"));
  }

  ProcessOptions client_options(const std::string& stderr_path = "") const {
    return {work_.path(),
            {{"SOLVE_API_KEY", std::string(64, 'a')}, {"SSL_CERT_FILE", ca_file_}},
            stderr_path};
  }

  std::vector<std::string> files() const { return file_names_in(work_.path()); }

  TempDir work_;
  TestPki pki_ = make_test_pki();
  std::string ca_file_, model_;
};

TEST_F(ScriptedPeerOnPort, SignalDuringTheResultWaitLeavesNoTemporaryFile) {
  work_.write("m.sol", "earlier solution\n");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string trace = "signal " + std::to_string(signal_number);
    PeerLog log;
    TestPeer peer(pki_.server, {scripted_service({.hold_at = HoldAt::AfterUpload}, &log)}, 8080);
    BackgroundProcess client(Client, {Client, "m.nl"}, client_options(work_.file("client.err")));
    bool waiting = false;
    while (std::optional<std::string> line = client.read_line(30000)) {
      if (line->ends_with("Your job is in the queue, waiting for solution.")) {
        waiting = true;
        break;
      }
    }
    ASSERT_TRUE(waiting) << trace;
    EXPECT_EQ(client.end_with_signal(signal_number), signal_number) << trace;
    std::filesystem::remove(work_.file("client.err"));
    EXPECT_EQ(files(), (std::vector<std::string>{"ca.pem", "m.nl", "m.sol"})) << trace;
    EXPECT_EQ(read_text_file(work_.file("m.sol")), "earlier solution\n") << trace;
  }
}

TEST_F(ScriptedPeerOnPort, PeerThatDropsDuringTheUploadGetsAnErrorLineNotASignal) {
  // 4 MB that does not compress: the upload takes many writes, and the ones
  // after the peer's close meet a reset, which raises SIGPIPE unless the
  // client ignores it.
  std::mt19937 random(3);
  std::string noise(4'000'000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  work_.write("big.nl", read_text_file(Corpus + "/hs015.nl") + noise);
  PeerLog log;
  TestPeer peer(pki_.server, {scripted_service({.drop_at = DropAt::AfterRemaining}, &log)}, 8080);
  const ProcessResult result = run_process(Client, {Client, "big.nl"}, client_options());
  EXPECT_EQ(result.status, 1) << "-1 is a death by a signal\n" << result.err;
  const std::vector<std::string> errors = unstamped(result.err);
  ASSERT_EQ(errors.size(), 1u) << result.err;
  EXPECT_TRUE(errors[0] == "ERROR: Failed to send file data." ||
              errors[0] == "ERROR: Could not receive data.")
      << errors[0];
  EXPECT_EQ(files(), (std::vector<std::string>{"big.nl", "ca.pem", "m.nl"}));
}

TEST_F(ScriptedPeerOnPort, SilentPeerFailsTheHandshakeAfter30RealSeconds) {
  // The one run that waits out the handshake deadline on the real clock.
  SilentPeer peer(8080);
  const auto start = std::chrono::steady_clock::now();
  BackgroundProcess client(Client, {Client, "m.nl"}, client_options(work_.file("client.err")));
  bool restarting = false;
  while (std::optional<std::string> line = client.read_line(60000)) {
    if (line->ends_with("Restarting in 10 seconds.")) {
      restarting = true;
      break;
    }
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  client.stop();
  ASSERT_TRUE(restarting);
  EXPECT_GE(waited, 30.0);
  EXPECT_LT(waited, 40.0);
  EXPECT_EQ(unstamped(read_text_file(work_.file("client.err"))),
            std::vector<std::string>{"ERROR: SSL handshake failed."});
  EXPECT_EQ(peer.connections(), 1);
}

TEST(EndToEnd, EchoIsReadAgainAfterARealWait) {
  // The one run that waits on the real clock: a short echo, 100 ms, then
  // the right one.
  TempDir work;
  std::filesystem::permissions(work.path(), std::filesystem::perms(0755));
  const TestPki pki = make_test_pki();
  PeerLog log;
  TestPeer peer(pki.server,
                {scripted_service({.echoes = {BuiltInToken.substr(0, 10), BuiltInToken}}, &log)},
                8080);
  const std::string ca = work.write("ca.pem", pki.ca.certificate);
  work.write("m.nl", read_text_file(Corpus + "/hs015.nl"));
  const ProcessResult result =
      run_process(Client, {Client, "m.nl"},
                  {work.path(), {{"SOLVE_API_KEY", std::string(64, 'a')}, {"SSL_CERT_FILE", ca}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(unstamped(result.err), std::vector<std::string>{"ERROR: Handshake failed."});
  EXPECT_EQ(read_text_file(work.file("m.sol")), ScriptedService{}.solution);
  peer.finish();
  EXPECT_EQ(log.token, BuiltInToken);
}

// Text mode on Windows ends lines with CRLF.
std::string without_carriage_returns(const std::string& text) {
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// The stamped lines of a Windows client's standard error, unstamped (Wine
// may add lines of its own).
std::vector<std::string> stamped_errors(const std::string& err) {
  std::string stamped;
  for (const std::string& line : split_lines(without_carriage_returns(err))) {
    if (line.rfind("[", 0) == 0) stamped += line + "\n";
  }
  return unstamped(stamped);
}

// How a Windows program names a file of the build machine: Wine shows its
// files on drive Z:.
std::string on_drive_z(const std::string& path) {
  std::string name = "Z:" + path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The Windows client, run under Wine, against the same service running
// natively. scripts/test.sh sets SOLVE_WINDOWS_CLIENT to the .exe and
// SOLVE_WINDOWS_SERVICE_DIR to a service set up by init whose ca.pem that
// .exe has built in.
class WindowsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* client = std::getenv("SOLVE_WINDOWS_CLIENT");
    const char* state = std::getenv("SOLVE_WINDOWS_SERVICE_DIR");
    if (client == nullptr || state == nullptr) {
      GTEST_SKIP() << "no Windows client given (SOLVE_WINDOWS_CLIENT, SOLVE_WINDOWS_SERVICE_DIR)";
    }
    client_ = client;
    state_ = state;
    api_key_ = read_text_file(state_ + "/demo.key").substr(0, 64);
    std::filesystem::permissions(work_.path(), std::filesystem::perms(0755));
    service_ = std::make_unique<BackgroundProcess>(
        Service, std::vector<std::string>{Service, "serve", state_});
    ASSERT_TRUE(service_->wait_for_line("listening on 127.0.0.1:8080", 10000));
  }

  // Runs the .exe under Wine in the work directory.
  ProcessResult run_windows_client(const std::vector<std::string>& args, const std::string& key) {
    std::vector<std::string> argv = {"wine", client_};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result =
        run_process("/usr/bin/wine", argv, {work_.path(), {{"SOLVE_API_KEY", key}}});
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
    return result;
  }

  std::string windows_name(const std::string& name) const { return on_drive_z(work_.file(name)); }

  TempDir work_;
  std::string client_, state_, api_key_;
  std::unique_ptr<BackgroundProcess> service_;
};

TEST_F(WindowsClient, SolvesAModelOverLoopback) {
  work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
  const ProcessResult result = run_windows_client({"hs015"}, api_key_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(stamped_errors(result.err), std::vector<std::string>{});
  const std::string solution = read_text_file(work_.file("hs015.sol"));
  const std::string first_line = solution.substr(0, solution.find('\n'));
  EXPECT_NE(first_line.find("no solver is configured"), std::string::npos) << first_line;
  const std::vector<std::string> lines = step_lines(result.out);
  ASSERT_EQ(lines.size(), 7u) << result.out;
  EXPECT_EQ(lines[0], "Server authentication successful.");
  EXPECT_EQ(lines[1].substr(0, 18), "Solves remaining: ");
  EXPECT_EQ(lines[4], "Solution file received: " + windows_name("hs015.sol"));
  EXPECT_EQ(lines[5], "Solve status: " + first_line);
}

TEST_F(WindowsClient, AmplStyleCallAndRejectedKey) {
  work_.write("stub.nl", read_text_file(Corpus + "/small5.ampl.nl"));
  const ProcessResult solved = run_windows_client({"stub", "-AMPL"}, api_key_);
  EXPECT_EQ(solved.status, 0) << solved.err;
  EXPECT_GT(read_text_file(work_.file("stub.sol")).size(), 0u);

  const std::string earlier = read_text_file(work_.file("stub.sol"));
  const ProcessResult rejected = run_windows_client({"stub", "-AMPL"}, std::string(64, 'd'));
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(stamped_errors(rejected.err),
            std::vector<std::string>{"ERROR: API key rejected by server (error code 2" +
                                     zeros(7) + ")."});
  EXPECT_EQ(read_text_file(work_.file("stub.sol")), earlier);
}

// The Windows client as a build without SOLVE_TRUST_ANCHORS makes it, which
// trusts the system ROOT store, under Wine against a service whose CA is
// new: in no store until the test adds it to the current user's ROOT store
// of the Wine prefix. scripts/test.sh sets SOLVE_WINDOWS_SYSTEM_STORE_CLIENT
// to that .exe, SOLVE_WINDOWS_ADD_ROOT to the program that adds a CA there,
// and SOLVE_WINDOWS_TRUST_PREFIX to the prefix, which is in the build tree.
class WindowsTrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* client = std::getenv("SOLVE_WINDOWS_SYSTEM_STORE_CLIENT");
    const char* add_root = std::getenv("SOLVE_WINDOWS_ADD_ROOT");
    const char* prefix = std::getenv("SOLVE_WINDOWS_TRUST_PREFIX");
    if (client == nullptr || add_root == nullptr || prefix == nullptr) {
      GTEST_SKIP() << "no Windows trust store client given (SOLVE_WINDOWS_SYSTEM_STORE_CLIENT, "
                      "SOLVE_WINDOWS_ADD_ROOT, SOLVE_WINDOWS_TRUST_PREFIX)";
    }
    client_ = client;
    add_root_ = add_root;
    prefix_ = prefix;
    std::filesystem::permissions(work_.path(), std::filesystem::perms(0755));
    const ProcessResult init = run_process(Service, {Service, "init", state_.path()});
    ASSERT_EQ(init.status, 0) << init.err;
    api_key_ = read_text_file(state_.file("demo.key")).substr(0, 64);
    service_ = std::make_unique<BackgroundProcess>(
        Service, std::vector<std::string>{Service, "serve", state_.path()});
    ASSERT_TRUE(service_->wait_for_line("listening on 127.0.0.1:8080", 10000));
  }

  // Under Wine in the test's prefix, in the work directory, with no OpenSSL
  // store named: the ROOT store is all the client may trust.
  ProcessOptions wine_options(const std::string& stderr_path = "") const {
    return {work_.path(),
            {{"WINEPREFIX", prefix_},
             {"SOLVE_API_KEY", api_key_},
             {"SSL_CERT_FILE", std::nullopt},
             {"SSL_CERT_DIR", std::nullopt}},
            stderr_path};
  }

  TempDir state_;
  TempDir work_;
  std::string client_, add_root_, prefix_, api_key_;
  std::unique_ptr<BackgroundProcess> service_;
};

TEST_F(WindowsTrustStore, ConnectsOnlyOnceTheServiceCaIsInTheRootStore) {
  work_.write("hs015.nl", read_text_file(Corpus + "/hs015.nl"));
  {
    // Not trusted yet: the handshake fails and the client would retry in
    // 10 s, where it is stopped.
    BackgroundProcess refused("/usr/bin/wine", {"wine", client_, "hs015"},
                              wine_options(work_.file("refused.err")));
    bool retrying = false;
    while (std::optional<std::string> line = refused.read_line(120000)) {
      if (line->find("Restarting in 10 seconds.") != std::string::npos) {
        retrying = true;
        break;
      }
    }
    EXPECT_TRUE(retrying);
    refused.stop();
  }
  EXPECT_EQ(stamped_errors(read_text_file(work_.file("refused.err"))),
            std::vector<std::string>{"ERROR: SSL handshake failed."});
  EXPECT_FALSE(std::filesystem::exists(work_.file("hs015.sol")));

  const ProcessResult added = run_process(
      "/usr/bin/wine", {"wine", add_root_, on_drive_z(state_.file("ca.pem"))}, wine_options());
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(without_carriage_returns(added.out), "added 1\n");

  const ProcessResult solved =
      run_process("/usr/bin/wine", {"wine", client_, "hs015"}, wine_options());
  EXPECT_EQ(solved.status, 0) << solved.err;
  EXPECT_EQ(stamped_errors(solved.err), std::vector<std::string>{});
  const std::string solution = read_text_file(work_.file("hs015.sol"));
  EXPECT_NE(solution.find("no solver is configured"), std::string::npos) << solution;
}

}  // namespace
