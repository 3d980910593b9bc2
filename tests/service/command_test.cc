// The solve-service executable: init, serve, stop on SIGTERM, and errors.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "service/exchange/wire.h"
#include "service/jobs/confine.h"
#include "service/network/certs.h"
#include "tests/support/background_process.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/nested_model.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// Path of the built solve-service executable, fixed at build time. Every run below also passes it
// as argv[0].
const std::string Program = SOLVE_SERVICE_PATH;

// Builds 256 lowercase hexadecimal characters, the length and alphabet a token file must hold.
// Index (i * 5) % 16 visits the digits in the order f, a, 5, 0, b, and so on. Since 5 and 16 share
// no factor, each run of 16 uses every digit once.
std::string test_token() {
  std::string token;
  for (int i = 0; i < 256; ++i) token.push_back("fedcba9876543210"[(i * 5) % 16]);
  return token;
}

// Pads with NUL bytes to a fixed field width, the form in which wire fields are sent and answered.
// resize also cuts text longer than width.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

// Fixture with one service folder per test. serve() starts the executable in the background and
// records its pid, port and address; connect, send_job, read_answer and run_job then speak the
// wire protocol to it. Members are initialised in declaration order, so dir must stay declared
// before service_dir and log_path, which are paths inside it.
class ServiceCommand : public ::testing::Test {
 protected:
  // A write to a connection the service has closed (a refused token, say)
  // fails that check instead of ending every test with SIGPIPE, which would
  // leave the services running.
  ServiceCommand() { ignore_sigpipe(); }

  // Starts `serve` on a free port through a shell that prints its pid first
  // (the exec keeps it). Returns the port; 0 when it did not start.
  int serve(const std::vector<std::string>& extra, const ProcessOptions& options = {}) {
    // $$ is the shell's pid, and exec replaces the shell with the service under that same pid, so
    // the first line read is the pid that kill and prlimit act on. $0 is Program and $@ the words
    // after it.
    std::vector<std::string> args{"sh", "-c", "echo $$; exec \"$0\" \"$@\"", Program,
                                  "serve", service_dir, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The service's standard error goes to log_path, where the tests look for its messages and
    // errors.
    ProcessOptions with_log = options;
    with_log.stderr_path = log_path;
    service = std::make_unique<BackgroundProcess>("/bin/sh", args, with_log);
    pid = std::stoi(service->read_line(10000).value_or("0"));
    std::string listening = service->read_line(10000).value_or("");
    if (listening.rfind("listening on ", 0) != 0) return 0;
    std::size_t colon = listening.rfind(':');
    listening_address = listening.substr(13, colon - 13);
    return std::stoi(listening.substr(colon + 1));
  }

  // Only the first 64 characters of demo.key are the key that gets sent.
  std::string demo_key() { return read_text_file(service_dir + "/demo.key").substr(0, 64); }

  // A connection to client_ip trusting the folder's ca.pem as it is now.
  std::unique_ptr<RawClient> connect(int port) {
    std::string error;
    // ca.pem is read at each call, so after a reload the client trusts whatever CA the folder then
    // holds. A failed connection is recorded as a test failure and returned as null.
    std::unique_ptr<RawClient> client =
        connect_raw_client(static_cast<std::uint16_t>(port),
                           read_text_file(service_dir + "/ca.pem"), &error, client_ip);
    EXPECT_TRUE(client) << error;
    return client;
  }

  // Fields 1 to 9 with token, the demo key and this digest.
  void send_job(RawClient& client, const std::string& model, std::string digest = "") {
    // The ready token must come back unchanged before anything else is sent.
    EXPECT_TRUE(raw_write(client, token));
    EXPECT_EQ(raw_read_once(client, ReadyTokenWidth), token);
    // When accepted, the version and the key are each answered with a reply code field holding "0"
    // padded with NUL bytes.
    EXPECT_TRUE(raw_write(client, padded("0.1.0", VersionWidth)));
    EXPECT_EQ(raw_read_once(client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
    EXPECT_TRUE(raw_write(client, demo_key()));
    EXPECT_EQ(raw_read_once(client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
    // The remaining-solves field is read only to keep the stream in step; the first test checks
    // its value.
    raw_read_once(client, RemainingWidth);
    // The model is compressed twice. The digest is the MD5 hex of those packed bytes, unless the
    // caller passes a digest to send a wrong or hostile one.
    std::string packed = test_compress(test_compress(model));
    EXPECT_TRUE(raw_write(client, digest.empty() ? test_md5_hex(packed) : digest));
    EXPECT_TRUE(raw_write(client, packed));
  }

  // The job header and the solution of a job sent.
  std::pair<std::string, std::string> read_answer(RawClient& client) {
    // The header field ends at its first NUL. The digest field after it is skipped, and the rest
    // up to the close is the solution, inflated twice to undo the two compressions.
    std::string header = raw_read_once(client, JobHeaderWidth);
    raw_read_once(client, DigestWidth);
    bool clean = false;
    std::string result = raw_read_to_close(client, &clean);
    return {header.substr(0, header.find('\0')), test_inflate(test_inflate(result))};
  }

  std::pair<std::string, std::string> run_job(int port, const std::string& model,
                                              std::string digest = "") {
    std::unique_ptr<RawClient> client = connect(port);
    // Returns an empty pair when no connection was made, so the caller's comparisons fail instead
    // of reaching a null client.
    if (!client) return {};
    send_job(*client, model, digest);
    return read_answer(*client);
  }

  // Whether the service's log holds text count times within 10 s.
  bool wait_for_log(const std::string& text, std::size_t count = 1) {
    // Makes 500 polls 20 ms apart, about 10 s in all. Each search restarts one byte after the last
    // match, so count can wait for the n-th copy of a line that repeats, as the SIGHUP lines do.
    for (int i = 0; i < 500; ++i) {
      std::string log = read_text_file(log_path);
      std::size_t seen = 0;
      for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++seen;
      }
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The token serve expects when it is given no --token-file; run_job relies on it in those tests.
  static std::string default_token() { return SOLVE_TEST_READY_TOKEN; }

  TempDir dir;
  std::string service_dir = dir.file("svc");
  std::string log_path = dir.file("serve.err");
  std::unique_ptr<BackgroundProcess> service;
  // Set from the shell's first line; it stays 0 when that line did not come.
  int pid = 0;
  std::string listening_address;  // as serve printed it
  std::string client_ip = "127.0.0.1";
  // Tests that serve with --token-file set this to the file's token, so send_job sends the one the
  // service expects.
  std::string token = default_token();
};

// A small model the tests send. Stub solvers grep their stub.nl for a comment line appended to it,
// such as # BIG or # SLOW, to choose what to do.
const std::string Model = "g3 1 1 0\n 2 1 1 0 0\n 0 0\n 0 0\n 0 0 0\n";

TEST_F(ServiceCommand, InitThenServeAnswersTheDemoAccountAndStopsOnSigterm) {
  // init makes the folder with its certificates, the recorded address and a demo account.
  ProcessResult init = run_process(Program, {Program, "init", service_dir});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "");
  std::string key = read_text_file(service_dir + "/demo.key").substr(0, 64);
  EXPECT_EQ(split_lines(init.out),
            (std::vector<std::string>{
                "created " + service_dir,
                "made ca.pem, ca.key, server.pem and server.key (for 127.0.0.1) in " +
                    service_dir,
                "recorded the address 127.0.0.1 in " + service_dir +
                    "/address; serve listens there",
                "made a demo account with 100 solves in " + service_dir +
                    "/accounts; its API key is in " + service_dir + "/demo.key"}));

  // A 256-character token followed by a line end, as a token file holds it.
  write_test_file(dir.file("token"), test_token() + "\n");
  std::string err_path = dir.file("serve.err");
  BackgroundProcess serve(
      Program, {Program, "serve", service_dir, "--port", "0", "--token-file", dir.file("token")},
      {.stderr_path = err_path});
  const std::string listening = serve.read_line(10000).value_or("");
  ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
  int port = std::stoi(listening.substr(listening.rfind(':') + 1));

  std::string error;
  std::unique_ptr<RawClient> client = connect_raw_client(
      static_cast<std::uint16_t>(port), read_text_file(service_dir + "/ca.pem"), &error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(raw_write(*client, test_token()));
  EXPECT_EQ(raw_read_once(*client, ReadyTokenWidth), test_token());
  ASSERT_TRUE(raw_write(*client, padded("0.1.0", VersionWidth)));
  EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  // Accepting the key takes a solve at once: the 100 solves init gave become 99 in the remaining
  // field that follows, before any model is sent.
  ASSERT_TRUE(raw_write(*client, key));
  EXPECT_EQ(raw_read_once(*client, ReplyCodeWidth), padded("0", ReplyCodeWidth));
  // Spaces, not zero bytes, after the count: the client shows the field as it is.
  EXPECT_EQ(raw_read_once(*client, RemainingWidth), "99" + std::string(14, ' '));
  client.reset();

  // stop() ends it with SIGTERM.
  EXPECT_EQ(serve.stop(), 0);
  std::string log = read_text_file(err_path);
  EXPECT_NE(log.find("solve-service: stopped"), std::string::npos) << log;
  // Neither the API key nor the ready token may appear in the log, even in part; a 16-character
  // prefix is enough to find either one.
  EXPECT_EQ(log.find(key.substr(0, 16)), std::string::npos) << log;
  EXPECT_EQ(log.find(test_token().substr(0, 16)), std::string::npos) << log;
  // The charge names its time: a UTC time between the label and the count.
  EXPECT_TRUE(std::regex_match(read_text_file(service_dir + "/accounts"),
                               std::regex("sha256:" + test_sha256_hex(key) +
                                          " label=demo charged=[0-9-]{10}T[0-9:]{8}Z 99\n")))
      << read_text_file(service_dir + "/accounts");
}

TEST_F(ServiceCommand, MistakesEndWithAnErrorLineAndStatusOne) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  write_test_file(dir.file("short-token"), "abc\n");
  // Refused values include 70000, above the largest TCP port 65535; 1048575, one byte under 1 MiB;
  // and 17179869184G, which is 2^34 times 2^30, or 2^64 bytes, past any 64-bit count.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "ERROR: expected init, serve, account, status or cancel and a directory"},
      {{"solve", service_dir}, "ERROR: expected init, serve, account, status or cancel and a directory"},
      {{"serve", dir.file("nothing-here")},
       "ERROR: " + dir.file("nothing-here") + " has no server.pem; run: solve-service init"},
      {{"serve", service_dir, "--port", "70000"}, "ERROR: bad value for --port: 70000"},
      {{"serve", service_dir, "--time-limit", "0"}, "ERROR: bad value for --time-limit: 0"},
      {{"serve", service_dir, "--kill-grace", "-1"}, "ERROR: bad value for --kill-grace: -1"},
      {{"serve", service_dir, "--kill-grace", "3601"}, "ERROR: bad value for --kill-grace: 3601"},
      {{"init", service_dir, "--kill-grace", "5"},
       "ERROR: --kill-grace is an option of serve only"},
      {{"serve", service_dir, "--solver-memory", "200MB"},
       "ERROR: bad value for --solver-memory: 200MB"},
      {{"serve", service_dir, "--solver-memory", "M"}, "ERROR: bad value for --solver-memory: M"},
      {{"serve", service_dir, "--solver-memory", "1048575"},
       "ERROR: bad value for --solver-memory: 1048575"},
      {{"serve", service_dir, "--solver-memory", "17179869184G"},
       "ERROR: bad value for --solver-memory: 17179869184G"},
      {{"init", service_dir, "--solver-memory", "1G"},
       "ERROR: --solver-memory is an option of serve only"},
      {{"serve", service_dir, "--solver"}, "ERROR: --solver needs a program"},
      {{"serve", service_dir, "--token-file", dir.file("short-token")},
       "ERROR: " + dir.file("short-token") + " does not hold 256"},
      {{"serve", service_dir, "--address", "localhost"},
       "ERROR: --address localhost is not an address the client can use: it takes one "
       "dotted-decimal IPv4 address (a.b.c.d)\n"},
      {{"serve", service_dir, "--address", "127.0.0.2"},
       "ERROR: --address 127.0.0.2 differs from 127.0.0.1, the address " + service_dir +
           "/address records (the folder was made for that one; serve it without --address)\n"},
      {{"init", service_dir, "--port", "1"}, "ERROR: --port is an option of serve only"},
      // A solver that cannot run is refused at the start, not at each job.
      {{"serve", service_dir, "--solver", "/nonexistent/solver"},
       "ERROR: the solver /nonexistent/solver is not an executable file"},
      {{"serve", service_dir, "--solver", dir.file("short-token")},
       "ERROR: the solver " + dir.file("short-token") + " is not an executable file"},
      {{"serve", service_dir, "--solver", "no-such-solver-on-the-path"},
       "ERROR: the solver no-such-solver-on-the-path is not an executable file"},
      {{"serve", service_dir, "--slurm", "--solver", "/bin/true"},
       "ERROR: --slurm needs --slurm-spool DIR and --solver PROGRAM"},
      {{"serve", service_dir, "--slurm-cpus", "2", "--solver", "/bin/true"},
       "ERROR: the --slurm-* options need --slurm"},
      {{"serve", service_dir, "--slurm", "--slurm-spool", dir.file("no-spool"), "--solver",
        "/bin/true"},
       "ERROR: the spool folder " + dir.file("no-spool") + " is not a folder the service can write"},
      {{"serve", service_dir, "--slurm", "--slurm-spool", dir.path(), "--slurm-cpus", "0"},
       "ERROR: bad value for --slurm-cpus: 0"},
      {{"init", service_dir, "--slurm"}, "ERROR: --slurm is an option of serve only"},
  };
  // Each case must end with status 1, nothing on standard output, and standard error starting with
  // want. Wants that end in a line end must match the whole message.
  for (const Case& c : cases) {
    std::vector<std::string> argv{Program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult run = run_process(Program, argv);
    EXPECT_EQ(run.status, 1) << c.want;
    EXPECT_EQ(run.out, "") << c.want;
    // rfind(want, 0) == 0 is a prefix test, since only a match at position 0 counts.
    EXPECT_EQ(run.err.rfind(c.want, 0), 0u) << run.err;
  }
}

TEST_F(ServiceCommand, VersionAndHelp) {
  // Both version flags print the same single line and exit 0.
  for (const char* word : {"--version", "-v"}) {
    const ProcessResult run = run_process(Program, {Program, word});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.out, "solve-service 0.1.0\n") << word;
  }
  const ProcessResult help = run_process(Program, {Program, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[--slurm --slurm-spool DIR"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("[--kill-grace S]"), std::string::npos) << help.out;
}

// Every file of a folder and what it holds.
std::map<std::string, std::string> folder_contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : file_names_in(folder)) {
    contents[name] = read_text_file(folder + "/" + name);
  }
  return contents;
}

// --help or -h anywhere among a command's words: its usage and nothing
// else on standard output, status 0, the folder named neither made nor
// changed (nor one named --help made where it runs).
TEST_F(ServiceCommand, EveryCommandTakesHelpAndTouchesNothing) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // fresh must never come into being, whichever command named it.
  const std::string fresh = dir.file("fresh");
  const std::map<std::string, std::string> before = folder_contents(service_dir);
  // These are the names in the test folder, which is also the working directory below. A folder
  // made there, such as one named --help, would show up as a change.
  const std::vector<std::string> around = file_names_in(dir.path());
  const std::string account = "usage: solve-service account ";
  struct Case {
    std::vector<std::string> args;  // DIR: the service folder, NEW: a folder not there
    std::string want;               // the start of standard output
    std::size_t commands;           // the usage lines it holds, one per command
  } cases[] = {
      {{"init", "--help"}, "usage: solve-service init DIR [--address A]\n", 1},
      {{"init", "NEW", "-h"}, "usage: solve-service init DIR [--address A]\n", 1},
      {{"init", "-h", "NEW", "--address", "127.0.0.1"}, "usage: solve-service init DIR", 1},
      {{"serve", "--help"}, "usage: solve-service serve DIR [--address A] [--port P]", 1},
      {{"serve", "DIR", "--port", "0", "-h"}, "usage: solve-service serve DIR", 1},
      {{"account", "--help"}, account + "add DIR [--solves N] [--name LABEL]", 9},
      {{"account", "add", "DIR", "--name", "x", "--help"},
       account + "add DIR [--solves N] [--name LABEL] [--key-file PATH]\n", 1},
      {{"account", "add", "NEW", "-h"}, account + "add DIR", 1},
      {{"account", "list", "DIR", "--help"}, account + "list DIR [--json]\n", 1},
      {{"account", "set", "DIR", "demo", "--solves", "0", "--help"},
       account + "set DIR LABEL --solves N\n", 1},
      {{"account", "add-solves", "-h", "DIR", "demo", "5"}, account + "add-solves DIR LABEL N\n",
       1},
      {{"account", "remove", "DIR", "demo", "--help"}, account + "remove DIR LABEL\n", 1},
      {{"account", "rotate", "DIR", "demo", "--key-file", "NEW", "--help"},
       account + "rotate DIR LABEL [--key-file PATH]\n", 1},
      {{"account", "disable", "DIR", "demo", "-h"}, account + "disable DIR LABEL\n", 1},
      {{"account", "enable", "--help"}, account + "enable DIR LABEL\n", 1},
      {{"account", "rename", "DIR", "--help"}, account + "add DIR", 9},
      {{"status", "DIR", "--help"}, "usage: solve-service status DIR [--json]\n", 1},
      {{"cancel", "-h", "DIR", "7"}, "usage: solve-service cancel DIR JOB\n", 1},
  };
  // DIR and NEW are swapped for the real folders, while shown keeps the words as written for the
  // failure messages.
  for (const Case& c : cases) {
    std::vector<std::string> argv{Program};
    std::string shown;
    for (const std::string& arg : c.args) {
      argv.push_back(arg == "DIR" ? service_dir : arg == "NEW" ? fresh : arg);
      shown += arg + " ";
    }
    // Runs in the test folder, so anything a command made in its working directory would appear in
    // file_names_in.
    const ProcessResult run = run_process(Program, argv, {.working_dir = dir.path()});
    EXPECT_EQ(run.status, 0) << shown << run.err;
    EXPECT_EQ(run.err, "") << shown;
    EXPECT_EQ(run.out.rfind(c.want, 0), 0u) << shown << "\n" << run.out;
    std::size_t commands = 0;
    for (const std::string& line : split_lines(run.out)) {
      // Counts the lines that name the program. Plain account --help and account rename --help
      // both print all 9 account usage lines; every other case prints exactly one.
      commands += line.find("solve-service ") != std::string::npos;
    }
    EXPECT_EQ(commands, c.commands) << shown << "\n" << run.out;
    // Checked after each case, so a failure names the case that made or changed something.
    EXPECT_FALSE(std::filesystem::exists(fresh)) << shown;
    EXPECT_EQ(file_names_in(dir.path()), around) << shown;
    EXPECT_EQ(folder_contents(service_dir), before) << shown;
  }
  // The words after --solver are the solver's: a -h there is not a plea for help.
  const ProcessResult solver_words =
      run_process(Program, {Program, "serve", service_dir, "--solver", dir.file("none"), "-h"});
  EXPECT_EQ(solver_words.status, 1);
  EXPECT_EQ(solver_words.out, "");
  EXPECT_EQ(solver_words.err,
            "ERROR: the solver " + dir.file("none") + " is not an executable file\n");
}

TEST_F(ServiceCommand, ServeConvertsKeysInClearAndRemovesCopiesLeftByAKilledRewrite) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // An accounts file in the older form, with a key in clear and a count per line. Beside it is a
  // hidden copy named like those an interrupted rewrite leaves behind.
  std::string other_key(64, 'e');
  write_test_file(service_dir + "/accounts", demo_key() + " 7\n" + other_key + " 1\n");
  write_test_file(service_dir + "/.accounts.Xy12ab", demo_key() + " 7\n");
  int port = serve({});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  // By the time serve prints its listening line, each key in the file has been replaced by its
  // SHA-256 hash with its count kept, and the copy is gone.
  EXPECT_EQ(read_text_file(service_dir + "/accounts"),
            "sha256:" + test_sha256_hex(demo_key()) + " 7\n" + "sha256:" +
                test_sha256_hex(other_key) + " 1\n");
  EXPECT_FALSE(std::filesystem::exists(service_dir + "/.accounts.Xy12ab"));
  // With no --solver the job is answered nosolver; as the service's first job, it is number 1.
  EXPECT_EQ(run_job(port, Model).first, "1 nosolver");
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find("solve-service: removed 1 temporary copies of " + service_dir +
                     "/accounts left by an interrupted rewrite\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("solve-service: converted 2 accounts in " + service_dir +
                     "/accounts from keys in clear to SHA-256 hashes\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(demo_key().substr(0, 16)), std::string::npos) << log;
  // serve records the job in the folder's usage log, which account usage reads.
  const std::string name = "sha256:" + test_sha256_hex(demo_key()).substr(0, 12);
  std::vector<std::string> usage = split_lines(read_text_file(service_dir + "/usage.log"));
  ASSERT_EQ(usage.size(), 1u);
  // One job gives one line of tab-separated fields, among them the job number, the account name
  // and the nosolver outcome marked charged.
  EXPECT_NE(usage[0].find("\tsolve\t1\t1\t" + name + "\t"), std::string::npos) << usage[0];
  EXPECT_NE(usage[0].find("\t500\tnosolver\tcharged"), std::string::npos) << usage[0];
  ProcessResult sums = run_process(Program, {Program, "account", "usage", service_dir});
  EXPECT_EQ(sums.status, 0) << sums.err;
  // Two lines of output, the account's line following the first, with its one solve.
  EXPECT_EQ(split_lines(sums.out).size(), 2u) << sums.out;
  EXPECT_NE(sums.out.find("\n" + name + "  1         0    "), std::string::npos) << sums.out;
}

TEST_F(ServiceCommand, WhatAPeerSendsCannotForgeOrColourALogLine) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  int port = serve({});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  // A digest field that would end the line, forge another and clear the
  // screen, with DEL and a byte above 0x7f.
  std::string digest = "0\r\nsolve-service: job 9\x1b[2J\\\x7f\xe9";
  // The digest must fit its field; resize then pads it with 'f' up to DigestWidth.
  ASSERT_LE(digest.size(), DigestWidth);
  digest.resize(DigestWidth, 'f');
  auto [header, solution] = run_job(port, Model, digest);
  // The digest cannot match the packed model, so the job ends as baddigest.
  EXPECT_EQ(header, "1 baddigest");
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  // The log writes each control or non-ASCII byte as \xNN and a backslash as two backslashes. So
  // CR LF cannot start a forged line and ESC cannot reach a terminal: the sent \r\n appears as
  // \x0d\x0a and 0xe9 as \xe9.
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("\nsolve-service: job 9"), std::string::npos) << log;
  EXPECT_NE(log.find("digest sent (0\\x0d\\x0asolve-service: job 9\\x1b[2J\\\\\\x7f\\xe9ff)"),
            std::string::npos)
      << log;
  // Every byte of every log line must be printable ASCII, 0x20 to 0x7e.
  for (const std::string& line : split_lines(log)) {
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << line;
  }
  // The result's message line, which carries the digest, holds no line end.
  std::string first_line = solution.substr(0, solution.find('\n'));
  EXPECT_EQ(first_line.find('\r'), std::string::npos) << first_line;
  EXPECT_NE(first_line.find("solve-service: job 9"), std::string::npos) << first_line;
}

TEST_F(ServiceCommand, AnAllocationFailureFailsThatJobAndTheServiceGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
#endif
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // 80 MiB of solution fits the memory quota, not the address space left below.
  write_test_file(dir.file("solver.sh"),
                  "#!/bin/sh\nif grep -q BIG stub.nl; then truncate -s 80M stub.sol;\n"
                  "else echo small solution > stub.sol; fi\n",
                  true);
  // MALLOC_ARENA_MAX=1 holds glibc to a single malloc arena, so the service does not reserve
  // address space for more arenas out of the margin set below.
  int port = serve({"--solver", dir.file("solver.sh")}, {.env = {{"MALLOC_ARENA_MAX", "1"}}});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  ASSERT_GT(pid, 0);
  // VmSize in /proc/PID/status is the address space in use, in kB. The limit is that plus 48 MiB,
  // in bytes: with 200000 kB in use it comes to (200000 + 49152) * 1024 = 255131648 bytes.
  long size_kib = 0;
  for (const std::string& line : split_lines(read_text_file("/proc/" + std::to_string(pid) +
                                                            "/status"))) {
    if (line.rfind("VmSize:", 0) == 0) size_kib = std::stol(line.substr(7));
  }
  ASSERT_GT(size_kib, 0);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size_kib + 48 * 1024) * 1024;
  // prlimit changes the running service's limit from outside, so the limit holds only from here
  // on.
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);

  // The BIG model makes the stub write an 80 MiB stub.sol, more than the 48 MiB margin, so the
  // service cannot allocate for it. The job is answered failed, and job 2 being solved shows the
  // service went on.
  auto [header, solution] = run_job(port, Model + "# BIG\n");
  EXPECT_EQ(header, "1 failed");
  EXPECT_NE(solution.find("the service ran out of memory for this job"), std::string::npos)
      << solution;
  EXPECT_NE(solution.find("objno 0 540\n"), std::string::npos) << solution;
  auto [next_header, next_solution] = run_job(port, Model);
  EXPECT_EQ(next_header, "2 solved");
  EXPECT_EQ(next_solution, "small solution\n");
  EXPECT_EQ(service->stop(), 0) << read_text_file(log_path);
}

// The time limit and the grace after it as serve takes them, on the real
// clock: a solver that answers SIGTERM with its best point has it returned,
// one that carries on is killed once the grace has passed.
TEST_F(ServiceCommand, AtTheTimeLimitTheSolversBestPointIsReturned) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // The usual stub answers SIGTERM by writing its point through stub.tmp and a rename, then
  // exiting. The STUBBORN one only notes the signal and keeps looping, so it has to be killed.
  write_test_file(dir.file("solver.sh"),
                  "#!/bin/sh\n"
                  "if grep -q STUBBORN stub.nl; then trap 'echo late >> termed' TERM;\n"
                  "else trap 'echo best so far > stub.tmp; mv stub.tmp stub.sol; exit 0' TERM; fi\n"
                  "while :; do sleep 1; done\n",
                  true);
  // The solver gets one second to solve, then one more after SIGTERM before it is killed.
  int port = serve({"--time-limit", "1", "--kill-grace", "1", "--solver", dir.file("solver.sh")});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  auto [header, solution] = run_job(port, Model);
  EXPECT_EQ(header, "1 solved");
  EXPECT_EQ(solution, "best so far\n");
  auto [stubborn_header, stubborn_solution] = run_job(port, Model + "# STUBBORN\n");
  // The killed solver left no stub.sol, so the job fails with the time-limit message.
  EXPECT_EQ(stubborn_header, "2 failed");
  EXPECT_NE(stubborn_solution.find("stopped at the time limit of 1 seconds; no solution"),
            std::string::npos)
      << stubborn_solution;
  EXPECT_NE(stubborn_solution.find("objno 0 511\n"), std::string::npos) << stubborn_solution;
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find("backend: solver " + dir.file("solver.sh") +
                     ", time limit 1 s, kill grace 1 s"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("job 1: solved, the solver was stopped at the time limit of 1 seconds; "
                     "the stub.sol it wrote was returned;"),
            std::string::npos)
      << log;
  // Both solves stay charged.
  std::string accounts = read_text_file(service_dir + "/accounts");
  // The count is the text after the last space: 100 less two charged solves gives 98.
  EXPECT_EQ(accounts.substr(accounts.rfind(' ')), " 98\n") << accounts;
}

TEST_F(ServiceCommand, ASolverPastItsMemoryLimitIsAnsweredSoAndTheNextSolveIsServed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
#elif !defined(NL_SOLVE_PATH)
  GTEST_SKIP() << "nl-solve is not built";
#else
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // 200M is 200 * 1048576 = 209715200 bytes, the figure the messages below carry.
  int port = serve({"--solver-memory", "200M", "--solver", NL_SOLVE_PATH});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  // 8 MB of model, about 25 bytes of the solver's memory for each.
  std::string bomb = nested_minus_model(2'000'000);
  // The model is small on the wire, under 16 KiB once packed twice.
  EXPECT_LT(test_compress(test_compress(bomb)).size(), 16u * 1024);
  auto [header, solution] = run_job(port, bomb);
  EXPECT_EQ(header, "1 failed");
  EXPECT_NE(solution.find("solve-service: the solver ran out of its memory limit of 209715200 "
                          "bytes; no solution"),
            std::string::npos)
      << solution;
  EXPECT_NE(solution.find("objno 0 510\n"), std::string::npos) << solution;
  // nested_minus_model(2) solves within the limit; its job 2 shows the service went on.
  auto [next_header, next_solution] = run_job(port, nested_minus_model(2));
  EXPECT_EQ(next_header, "2 solved") << next_solution;
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find(", memory limit 209715200 bytes, "), std::string::npos) << log;
  // Both solves stay charged: the first failed for the solver's own reason.
  std::string accounts = read_text_file(service_dir + "/accounts");
  EXPECT_EQ(accounts.substr(accounts.rfind(' ')), " 98\n") << accounts;
#endif
}

// serve confines its solvers: what is outside the job folder, the service's
// own folder first, can be neither read nor written.
TEST_F(ServiceCommand, ASolverReachesOnlyItsJobFolder) {
  std::string why;
  // Skipped where solver confinement is not available, and why says what is lacking.
  if (!solver_confinement_available(&why)) GTEST_SKIP() << why;
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // Its own folder is the solver's to read, so it is not the one it is kept from.
  std::filesystem::create_directory(dir.file("bin"));
  std::string solver = dir.file("bin/solver.sh");
  const std::string accounts = service_dir + "/accounts";
  const std::string outside = dir.file("escaped");
  // The stub acts on the mark in stub.nl. READ copies the accounts file into its answer or exits
  // 7, and WRITE writes a file outside its folder or exits 8. Otherwise it answers through a
  // rename inside its job folder.
  write_test_file(solver,
                  "#!/bin/sh\n"
                  "if grep -q READ stub.nl; then cat '" + accounts + "' > stub.sol || exit 7;\n"
                  "elif grep -q WRITE stub.nl; then echo out > '" + outside + "' || exit 8;\n"
                  "  echo wrote > stub.sol;\n"
                  "else echo answer > stub.tmp; mv stub.tmp stub.sol; fi\n",
                  true);
  int port = serve({"--solver", solver});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  const std::string key_hash = test_sha256_hex(demo_key());
  struct Case {
    const char* name;
    std::string model_mark;
    std::string want_header_word;
    std::string want_in_solution;
  } cases[] = {
      {"reads the service's accounts", "# READ\n", "failed",
       "the solver exited with status 7 (cat: " + accounts + ": Permission denied)"},
      {"writes outside its folder", "# WRITE\n", "failed", "the solver exited with status 8"},
      {"writes its stub.sol by rename", "", "solved", "answer\n"},
  };
  // Job numbers run on across the cases, 1, 2 and 3.
  int number = 0;
  for (const Case& c : cases) {
    auto [header, solution] = run_job(port, Model + c.model_mark);
    EXPECT_EQ(header, std::to_string(++number) + " " + c.want_header_word) << c.name;
    EXPECT_NE(solution.find(c.want_in_solution), std::string::npos) << c.name << "\n" << solution;
    // The accounts' key hash must not reach a solution in any case.
    EXPECT_EQ(solution.find(key_hash), std::string::npos) << c.name;
  }
  // The WRITE case's file must not exist, whatever header that job got.
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find(", confined to its job folder by Landlock\n"), std::string::npos) << log;
}

TEST_F(ServiceCommand, InitRefusesAnAddressTheClientCannotUseAndMakesNothing) {
  for (const char* address : {"::1", "0.0.0.0", "localhost", "127.1", "224.0.0.1"}) {
    const ProcessResult run =
        run_process(Program, {Program, "init", service_dir, "--address", address});
    EXPECT_EQ(run.status, 1) << address;
    EXPECT_EQ(run.out, "") << address;
    std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind(std::string("ERROR: --address ") + address +
                                 " is not an address the client can use: ",
                             0),
              0u)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(service_dir)) << address;
  }
}

// One service per folder: a second serve on it refuses to start, and the
// first keeps its control socket and its unanswered solves.
TEST_F(ServiceCommand, ASecondServeOnTheSameFolderRefusesToStart) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  const int port = serve({});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  // Bounded: a second service that did start is ended after 10 s.
  const ProcessResult second = run_process(
      "/usr/bin/timeout", {"timeout", "10", Program, "serve", service_dir, "--port", "0"});
  // The second serve is refused before it serves: status 1, nothing on standard output, and one
  // error line naming the folder.
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "ERROR: another service is serving " + service_dir + "\n");
  // The status that answers, once the second has gone, is the first's.
  const ProcessResult status = run_process(Program, {Program, "status", service_dir});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\nlistening on 127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(service->stop(), 0);
  // Once the first has stopped, the folder may be served again.
  ASSERT_GT(serve({}), 0) << read_text_file(log_path);
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(ServiceCommand, ServeListensOnTheAddressTheFolderWasMadeFor) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir, "--address", "127.0.0.2"}).status,
            0);
  // connect() now reaches the service at the address the folder records.
  client_ip = "127.0.0.2";
  int port = serve({});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  // listening_address is the address part of the listening line serve() parsed.
  EXPECT_EQ(listening_address, "127.0.0.2");
  EXPECT_EQ(run_job(port, Model).first, "1 nosolver");
  EXPECT_EQ(service->stop(), 0);
  EXPECT_NE(read_text_file(log_path).find("solve-service: address 127.0.0.2: recorded in " +
                                          service_dir + "/address by init\n"),
            std::string::npos)
      << read_text_file(log_path);

  // Through serve(), so a service that starts where it should not is
  // stopped rather than waited for.
  auto serve_error = [&](const std::vector<std::string>& extra) {
    std::filesystem::remove(log_path);
    if (serve(extra) == 0) {
      EXPECT_EQ(service->wait_for_exit(), 1);
    } else {
      ADD_FAILURE() << "serve started";
      service->stop();
    }
    return read_text_file(log_path);
  };
  EXPECT_EQ(serve_error({"--address", "127.0.0.3"}),
            "ERROR: --address 127.0.0.3 differs from 127.0.0.2, the address " + service_dir +
                "/address records (the folder was made for that one; serve it without "
                "--address)\n");
  // A folder made before the record serves 127.0.0.1 unless told otherwise,
  // and its certificate is checked against the address served.
  std::filesystem::remove(service_dir + "/address");
  EXPECT_EQ(serve_error({}), "ERROR: " + service_dir +
                                 "/server.pem does not name 127.0.0.1, the address served, as "
                                 "an IP subject alternative name\n");
  // Once told the address, serve starts, and the new process numbers its jobs from 1 again.
  port = serve({"--address", "127.0.0.2"});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  EXPECT_EQ(listening_address, "127.0.0.2");
  EXPECT_EQ(run_job(port, Model).first, "1 nosolver");
  EXPECT_EQ(service->stop(), 0);
  EXPECT_NE(read_text_file(log_path).find("solve-service: address 127.0.0.2: from --address (" +
                                          service_dir + " has no address record; init "
                                                        "--address A makes one)\n"),
            std::string::npos)
      << read_text_file(log_path);
}

// SIGHUP with the folder's CA, server pair and token replaced: new
// connections get the new ones, a solve running across it is answered with
// what it started with, and the service goes on.
TEST_F(ServiceCommand, SighupReloadsTheCertificateAndTokenWhileASolveRuns) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  std::string token_path = dir.file("token");
  // The fixture's token becomes the file's, so connect() and send_job() pass the service's check.
  token = test_token();
  write_test_file(token_path, token + "\n");
  // With SLOW in its model the stub waits for the release file, so one solve stays running across
  // the reload.
  write_test_file(dir.file("solver.sh"),
                  "#!/bin/sh\n"
                  "if grep -q SLOW stub.nl; then"
                  "  while [ ! -e '" + dir.file("release") + "' ]; do sleep 0.05; done; fi\n"
                  "echo solved by the script > stub.sol\n",
                  true);
  // Lets the slow solve end however the test ends.
  struct Release {
    std::string path;
    ~Release() { write_test_file(path, ""); }
  } release{dir.file("release")};
  int port = serve({"--token-file", token_path, "--solver", dir.file("solver.sh")});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  std::string old_ca = read_text_file(service_dir + "/ca.pem");
  std::unique_ptr<RawClient> running = connect(port);
  ASSERT_TRUE(running);
  send_job(*running, Model + "# SLOW\n");
  // The solver may write only in its job folder: status says when it runs.
  auto solver_runs = [&] {
    return run_process(Program, {Program, "status", service_dir}).out.find("here as process") !=
           std::string::npos;
  };
  // Polls status up to 500 times, 20 ms apart, until it reports the solver as running.
  for (int i = 0; i < 500 && !solver_runs(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(solver_runs()) << read_text_file(log_path);

  std::optional<PemPair> ca = make_certificate_authority("a new CA", -3600, 3600);
  ASSERT_TRUE(ca);
  std::optional<PemPair> server = make_server_certificate(*ca, "127.0.0.1", -3600, 3600);
  ASSERT_TRUE(server);
  write_test_file(service_dir + "/ca.pem", ca->certificate);
  write_test_file(service_dir + "/ca.key", ca->private_key);
  write_test_file(service_dir + "/server.pem", server->certificate);
  write_test_file(service_dir + "/server.key", server->private_key);
  std::string old_token = token;
  // A new token of 256 'a's, which the fixture sends from now on.
  token = std::string(256, 'a');
  write_test_file(token_path, token + "\n");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(wait_for_log("reloaded on SIGHUP")) << read_text_file(log_path);

  std::string error;
  // A client that trusts only the old CA cannot complete a handshake with the reloaded
  // certificate.
  EXPECT_FALSE(connect_raw_client(static_cast<std::uint16_t>(port), old_ca, &error));
  EXPECT_EQ(error, "TLS handshake failed");
  std::unique_ptr<RawClient> old_token_client = connect(port);
  ASSERT_TRUE(old_token_client);
  ASSERT_TRUE(raw_write(*old_token_client, old_token));
  // The old token is now refused, and the service closes the connection.
  EXPECT_TRUE(closed_by_server(old_token_client->socket.fd, 5000)) << "the old token";
  // A new connection with the new CA and token is served as job 2.
  auto [header, solution] = run_job(port, Model);
  EXPECT_EQ(header, "2 solved");
  EXPECT_EQ(solution, "solved by the script\n");

  write_test_file(release.path, "");
  // The solve started before the reload is answered on its first connection, as job 1.
  auto [running_header, running_solution] = read_answer(*running);
  EXPECT_EQ(running_header, "1 solved");
  EXPECT_EQ(running_solution, "solved by the script\n");
  EXPECT_EQ(run_job(port, Model).first, "3 solved") << "the service goes on";
  EXPECT_EQ(service->stop(), 0);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find("solve-service: reloaded on SIGHUP: the certificate and key (" +
                     service_dir + "/server.pem, " + service_dir +
                     "/server.key) and the ready token (" + token_path +
                     "), for the connections from now on\n"
                     "solve-service: not reloaded on SIGHUP, a restart changes them: the "
                     "address, the port, the backend and solver command, the limits\n"),
            std::string::npos)
      << log;
  // Nothing failed, and neither token appears in the log, even in part.
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find(token.substr(0, 16)), std::string::npos) << log;
  EXPECT_EQ(log.find(old_token.substr(0, 16)), std::string::npos) << log;
}

// A reload that cannot be made keeps the certificate in use: a file that is
// no certificate, then one for another address.
TEST_F(ServiceCommand, AReloadThatFailsKeepsTheCertificateInUse) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  write_test_file(dir.file("short-token"), "abc\n");
  int port = serve({"--token-file", dir.file("short-token")});
  // A three-character token file is refused at the start, so no listening line comes.
  EXPECT_EQ(port, 0) << "a bad token file stops the start";
  write_test_file(dir.file("token"), std::string(256, 'b') + "\n");
  token = std::string(256, 'b');
  port = serve({"--token-file", dir.file("token")});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  std::string pem = read_text_file(service_dir + "/server.pem");
  PemPair ca{read_text_file(service_dir + "/ca.pem"), read_text_file(service_dir + "/ca.key")};
  std::optional<PemPair> elsewhere = make_server_certificate(ca, "127.0.0.9", -3600, 3600);
  ASSERT_TRUE(elsewhere);
  struct Case {
    std::string server_pem;
    std::string server_key;
    std::string want;
  } cases[] = {
      {"not a certificate\n", "", "ERROR: SIGHUP: cannot load certificate " + service_dir +
                                       "/server.pem: "},
      {elsewhere->certificate, elsewhere->private_key,
       "ERROR: SIGHUP: " + service_dir + "/server.pem does not name 127.0.0.1, the address "
       "served, as an IP subject alternative name; the certificate and key in use are kept\n"},
  };
  std::string key = read_text_file(service_dir + "/server.key");
  std::size_t reloads = 0;
  for (const Case& c : cases) {
    write_test_file(service_dir + "/server.pem", c.server_pem);
    // An empty server_key means the folder's own key is written back beside the new server.pem.
    write_test_file(service_dir + "/server.key", c.server_key.empty() ? key : c.server_key);
    // Each reload also meets a bad token file, which is refused alongside the certificate.
    write_test_file(dir.file("token"), "abc\n");
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // Each failed reload still logs a "reloaded on SIGHUP: nothing" line. Waiting for the n-th one
    // ties this check to this round's SIGHUP.
    ASSERT_TRUE(wait_for_log("solve-service: reloaded on SIGHUP: nothing", ++reloads))
        << read_text_file(log_path);
    std::string log = read_text_file(log_path);
    EXPECT_NE(log.find(c.want), std::string::npos) << c.want << "\n" << log;
    EXPECT_NE(log.find("ERROR: SIGHUP: " + dir.file("token") +
                       " does not hold 256 lowercase hexadecimal characters; the ready token "
                       "in use is kept\n"),
              std::string::npos)
        << log;
    // There is one job per round, so round n's job is number n. It passes with the token of 256
    // 'b's, which works only because the token in use was kept.
    EXPECT_EQ(run_job(port, Model).first, std::to_string(reloads) + " nosolver") << c.want;
  }
  EXPECT_EQ(service->stop(), 0);
}

}  // namespace

// A usage log the service can no longer write (a file-size limit) fails
// that line, logged, and the service goes on answering and charging.
TEST_F(ServiceCommand, AUsageLogPastTheFileSizeLimitKeepsTheServiceAnswering) {
  ASSERT_EQ(run_process(Program, {Program, "init", service_dir}).status, 0);
  // Full to the limit: the next write gets EFBIG, and SIGXFSZ.
  write_test_file(service_dir + "/usage.log", std::string(4095, '#') + "\n");
  int port = serve({});
  ASSERT_GT(port, 0) << read_text_file(log_path);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4096;
  // RLIMIT_FSIZE is set on the running service, so only writes made after the start meet it.
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  // Both jobs are answered even though neither can be written to the usage log.
  EXPECT_EQ(run_job(port, Model).first, "1 nosolver");
  EXPECT_EQ(run_job(port, Model).first, "2 nosolver");
  EXPECT_EQ(service->stop(), 0) << read_text_file(log_path);
  std::string log = read_text_file(log_path);
  EXPECT_NE(log.find("ERROR: usage.log could not be written: " + service_dir + "/usage.log"),
            std::string::npos)
      << log;
  std::string accounts = read_text_file(service_dir + "/accounts");
  // Both solves are still charged, leaving 98.
  EXPECT_EQ(accounts.substr(accounts.rfind(' ')), " 98\n") << accounts;
}

}  // namespace service
