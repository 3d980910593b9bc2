#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/base/clock.h"
#include "service/exchange/upload.h"
#include "service/jobs/runner.h"
#include "service/network/admission.h"
#include "service/network/certs.h"
#include "service/network/session.h"

namespace service {

// The service: a TLS listener whose connections are each served on their own
// thread, until stopped. Usable in-process (tests) and by `solve-service serve`.

struct ServerConfig {
  std::string address = "127.0.0.1";  // IPv4 address to listen on
  std::uint16_t port = 8080;          // 0 picks a free port
  std::string ready_token;            // 256 characters, the token expected and echoed
  std::string accepted_version = "0.1.0";
  PemPair pem;                   // certificate and key; used when pem.certificate is set
  std::string certificate_path;  // otherwise these PEM files
  std::string private_key_path;
  std::string accounts_path;     // the accounts file (see accounts.h)
  std::string usage_log_path;    // the usage log (see usage_log.h); "" for none
  SolverCommand solver;          // empty argv: the built-in backend
  std::optional<SlurmSettings> slurm;  // set: each solve a Slurm job, else a child process
  // Set: answers every job in place of the runner solver and slurm describe
  // (an in-process test's own runner).
  std::shared_ptr<JobRunner> runner;
  StageLimits limits;            // how long each stage of a connection may take
  ServiceClock clock = real_service_clock();  // what those limits are read on
  // Connections served at once; further ones wait in the listen queue.
  // startups.full must be below it, so connections past their key always
  // have threads left.
  std::size_t max_connections = 512;
  // Connections not yet past their key, and connections from one address
  // (see admission.h).
  StartupLimits startups;
  // Jobs past their key at once; further keys wait for a slot before they are charged.
  std::size_t max_jobs = 32;
  // Jobs of one account at once, holding or waiting for a slot.
  std::size_t account_jobs = 8;
  // How long a key waits for a job slot (and its account's share) before
  // its job is answered busy, uncharged.
  int slot_wait_seconds = 30;
  // Bytes all job folders' stub.nl together may hold; at least max_model_bytes.
  std::size_t job_disk_bytes = std::size_t{4} << 30;
  // Bytes all jobs together may hold for their solutions (see outcome_of_run).
  std::size_t memory_budget_bytes = 256u * 1024u * 1024u;
  std::size_t max_model_bytes = MaxModelBytes;  // the largest decoded model taken
  // Set: the service's status (status_text) is answered on a control socket
  // there (see control_socket.h), and cancels are taken; "" for none.
  std::string status_socket_path;
  // Set: charged solves are recorded there until answered (unanswered.h),
  // and those a killed run left are given back at start; "" for none.
  std::string unanswered_folder;
};

struct RunningServer;

// Stops the server (see stop_server) and frees it.
struct RunningServerStop {
  void operator()(RunningServer* server) const;
};
using ServerHandle = std::unique_ptr<RunningServer, RunningServerStop>;

// Checks the config (token length, TLS certificate and key, a certificate
// naming the address as an IP subject alternative name, accounts file),
// converts an accounts file holding keys in clear to hashed keys (logging a
// line), removes temporary copies of it left by an interrupted rewrite,
// gives back the solves a killed run left unanswered and removes their job
// folders (a line each), listens, and serves connections on background
// threads; with a
// status_socket_path, answers the status there too (a socket that cannot be
// made is logged, and the service runs without it). Logs one line per
// connection and per job to standard error. Returns null with the reason in
// *error when it cannot start.
ServerHandle start_server(const ServerConfig& config, std::string* error);

// Makes a TLS context from config's certificate and key anew (the files are
// read again), checked as at the start, and gives it to the connections
// accepted from then on; those accepted before keep the one they have.
// config is the one the server started with. Returns false with the reason
// in *error, and the context in use kept, when the new one cannot be made.
bool reload_server_certificate(RunningServer& server, const ServerConfig& config,
                               std::string* error);

// The ready token (256 characters) of the connections accepted from now on.
void set_server_ready_token(RunningServer& server, const std::string& ready_token);

// The port the server listens on.
std::uint16_t server_port(const RunningServer& server);

// What answers its jobs, for the log: "built-in (no solver configured)",
// or what runs the solver.
std::string backend_description(const RunningServer& server);

// What the service is doing now, as `solve-service status` prints it: the
// version, the listening address, the backend, the solver's command line
// and the job slots, each job past its key (waiting for a slot, or
// numbered and waiting in the backend or running, its account's name, its
// age, where it runs), and the solves charged today. Never a key or the
// token. status_json says the same as one JSON object.
std::string status_text(RunningServer& server);
std::string status_json(RunningServer& server);

// Asks the running job job_number to stop (solve-service cancel): its
// solver is stopped as at the time limit, the client answered 540 and the
// solve given back. The line to answer with; "ERROR: ..." when no job
// running has that number.
std::string cancel_job(RunningServer& server, std::uint32_t job_number);

// Stops accepting, cuts open connections short, and waits for every
// connection thread: each running solver, local or Slurm, is stopped as at
// the time limit (SIGTERM, the kill grace, then the end), the stub.sol it
// writes by then is answered and stays charged, and without one the solve
// is given back. Resetting the handle does the same; a null handle is left
// as it is.
void stop_server(ServerHandle& server);

}  // namespace service
