/*
 * Runs the TLS service. start_server checks the configuration, prepares the accounts, gives back
 * solves an earlier run left unanswered, builds the TLS context and listener, then starts the
 * acceptor thread and, if a path is set, a control-socket thread. The acceptor waits for a free
 * connection slot, asks admission about each connection and gives each one it takes a worker
 * thread. The worker handshakes, calls serve_connection and logs the outcome. A pipe's read end is
 * the stop signal polled by every wait. RunningServerStop writes to it, closes the quotas, joins
 * all threads and flushes the refusal summaries.
 */
#include "service/network/server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/accounts/accounts.h"
#include "service/accounts/unanswered.h"
#include "service/accounts/usage_log.h"
#include "service/base/files.h"
#include "service/base/json.h"
#include "service/base/log.h"
#include "service/network/channel.h"
#include "service/network/control_socket.h"
#include "service/network/refusal_log.h"
#include "service/network/tls.h"

namespace service {

namespace {

struct Worker {
  // Joined by reap_finished_workers once done is set, or by the stop at the end.
  std::thread thread;
  // This is set as the worker's last step, so joining a done thread does not block.
  std::atomic<bool> done{false};
};

}  // namespace

struct RunningServer {
  // A reload replaces ctx and settings.ready_token under this mutex; each
  // connection takes a copy of both when it starts.
  std::mutex credentials_mutex;
  std::shared_ptr<SSL_CTX> ctx;
  Listener listener;
  SessionSettings settings;
  std::size_t max_connections = 0;
  Admission admission;
  SessionShared shared;
  // No one reads this pipe, so one byte written at stop keeps it readable for every poll from then
  // on.
  SocketFd stop_read;
  SocketFd stop_write;
  std::thread acceptor;
  std::mutex workers_mutex;
  std::condition_variable worker_left;
  // stopping is guarded by workers_mutex, as are open_connections and workers. worker_left is
  // notified when stopping or open_connections changes.
  bool stopping = false;
  std::size_t open_connections = 0;
  // A list, so a Worker's address stays valid for its thread while other workers are added and
  // erased.
  std::list<Worker> workers;
  std::string address;
  SocketFd status_socket;  // the control socket, when there is one
  std::string status_path;
  std::thread status_answerer;
  std::vector<std::string> solver_words;  // the solver's command line; empty: built-in
  RefusalLog refusals;  // the lines of refused keys, by address
};

namespace {

// check_config requires the ready token to have exactly this many characters.
constexpr std::size_t TokenLength = 256;

// A client checks that the certificate names the address it connects to, so
// one that does not would fail every handshake.
SslCtxPtr make_context(const ServerConfig& config, std::string* error) {
  // A certificate given in PEM takes precedence over the certificate and key file paths.
  bool from_pem = !config.pem.certificate.empty();
  SslCtxPtr ctx = from_pem ? make_server_context_from_pem(config.pem, error)
                           : make_server_context_from_files(config.certificate_path,
                                                            config.private_key_path, error);
  if (ctx && !certificate_names_ip_address(ctx.get(), config.address)) {
    *error = (from_pem ? std::string("the server certificate") : config.certificate_path) +
             " does not name " + config.address +
             ", the address served, as an IP subject alternative name";
    return nullptr;
  }
  return ctx;
}

// The limits that keep one peer or one account from shutting the others out.
bool check_attack_limits(const ServerConfig& config, std::string* error) {
  const StartupLimits& startups = config.startups;
  // For example, with max_connections at 10, START 3 and FULL 9 pass, and FULL 10 is rejected.
  if (startups.start < 1 || startups.start > startups.full || startups.rate_percent < 0 ||
      startups.rate_percent > 100 || startups.full >= config.max_connections) {
    *error = "--max-startups " + startup_limits_text(startups) +
             ": START:RATE:FULL needs 1 <= START <= FULL < " +
             std::to_string(config.max_connections) +
             " (the connections served at once) and RATE 0 to 100";
    return false;
  }
  if (startups.per_address < 1 || config.account_jobs < 1) {
    *error = "--max-per-address and --account-jobs must be at least 1";
    return false;
  }
  if (config.slot_wait_seconds < 0) {
    *error = "--slot-wait must not be negative";
    return false;
  }
  // A job must be able to hold at least one largest model on disk.
  if (config.job_disk_bytes < config.max_model_bytes) {
    *error = "--job-disk must be at least " + std::to_string(config.max_model_bytes) +
             " bytes, the largest model taken";
    return false;
  }
  return true;
}

bool check_config(const ServerConfig& config, std::string* error) {
  // Each check stops at the first failure, so *error names one problem.
  if (config.ready_token.size() != TokenLength) {
    *error = "the ready token must be " + std::to_string(TokenLength) + " characters";
    return false;
  }
  if (config.solver.time_limit_seconds < 1) {
    *error = "the time limit must be at least 1 second";
    return false;
  }
  if (config.solver.kill_grace_seconds < 0) {
    *error = "the kill grace must not be negative";
    return false;
  }
  if (config.max_connections < 1 || config.max_jobs < 1 ||
      config.limits.transfer_bytes_per_second < 1) {
    *error = "the connection and job limits and the transfer rate must be at least 1";
    return false;
  }
  return check_attack_limits(config, error);
}

// Brings the accounts file to its present form before anything is served.
bool prepare_accounts(const std::string& path, std::string* error) {
  std::size_t removed = 0;
  // Stale temporaries are removed before keys are hashed, so only the real accounts file is
  // converted.
  if (!remove_stale_temporaries(path, &removed, error)) return false;
  if (removed > 0) {
    log_event("removed " + std::to_string(removed) + " temporary copies of " + path +
              " left by an interrupted rewrite");
  }
  std::size_t converted = 0;
  if (!hash_clear_keys(path, &converted, error)) return false;
  if (converted > 0) {
    log_event("converted " + std::to_string(converted) + " accounts in " + path +
              " from keys in clear to SHA-256 hashes");
  }
  return true;
}

// Gives back the solves a run before this one left unanswered, killed or
// crashed with them running, and removes their job folders; a record whose
// solve cannot be given back now is kept for the next start.
void settle_unanswered(const std::string& folder, AccountBook& book,
                       const std::string& usage_log) {
  std::vector<LeftRecord> records;
  std::string error;
  if (!left_unanswered(folder, &records, &error)) {
    log_error(error);
    return;
  }
  for (const LeftRecord& record : records) {
    const UnansweredSolve& solve = record.solve;
    if (!record.readable) {
      log_error(record.path + " is not a record of an unanswered job; left as it is");
      continue;
    }
    std::error_code ec;
    std::filesystem::path job_folder(solve.job_folder);
    // Only folders whose name starts with the job prefix are removed. An empty path has an empty
    // file name, so nothing is removed.
    if (job_folder.filename().string().rfind("solve-service-job-", 0) == 0) {
      std::filesystem::remove_all(job_folder, ec);
    }
    std::string line = "job " + std::to_string(solve.job_number) + " of " + solve.account +
                       " was left unanswered by the last run (killed or crashed): ";
    // If the give-back fails, the loop continues before forget_unanswered, so the record stays for
    // the next start.
    if (!give_back_one_solve(book, solve.key_hash, &error)) {
      log_error(line + "its solve could not be given back (" + error +
                "); kept for the next start");
      continue;
    }
    line += "the solve was given back";
    if (!solve.job_folder.empty()) line += ", its folder " + solve.job_folder + " removed";
    log_event(line);
    UsageLine usage;
    usage.time = utc_time_text(book.now());
    usage.job = solve.job_number;
    usage.account = solve.account;
    usage.status_word = "failed";
    usage.given_back = true;
    // A usage line is written only for a solve that was actually given back.
    record_usage(usage_log, usage);
    if (!forget_unanswered(record.path, &error)) log_error(error);
  }
}

// A name for this run of the service, unique among the runs of its folder.
std::string run_name() {
  // Seconds since the epoch and the process id. Two runs in the same second differ in the pid.
  return std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid());
}

// Runs one accepted connection from its handshake to its close.
// The connection's outcome; *key_refused says its key was refused.
std::string serve_accepted(RunningServer& server, SocketFd socket, std::string peer,
                           unsigned number, AdmissionTicket& ticket, bool* key_refused) {
  std::string error;
  // Channel's waits rely on non-blocking calls that stop at the deadline.
  if (!make_nonblocking(socket.fd)) return std::string("cannot set up the socket: ") +
                                          std::strerror(errno);
  // What a reload changes later is not this connection's.
  std::shared_ptr<SSL_CTX> ctx;
  SessionSettings settings;
  {
    // Both are copied under the lock, so a reload in the middle of a handshake cannot mix old and
    // new credentials.
    std::lock_guard<std::mutex> lock(server.credentials_mutex);
    ctx = server.ctx;
    settings = server.settings;
  }
  std::optional<TlsConnection> connection =
      tls_prepare(ctx.get(), std::move(socket), std::move(peer), &error);
  if (!connection) return error;
  // This is taken before the handshake and passed on to serve_connection.
  std::int64_t accepted_ns = settings.clock.now_ns();
  // stop_read ends the handshake's waits at stop. The handshake gets its own time limit.
  Channel channel{connection->ssl.get(), connection->socket.fd,
                  deadline_after(settings.clock, settings.limits.handshake_seconds),
                  server.stop_read.fd};
  SessionEnd end;
  // A failed or late handshake leaves only the error as the outcome, and nothing is served.
  if (channel_handshake(channel, &error) != IoEnd::Done) {
    end.outcome = error;
  } else {
    end = serve_connection(channel, settings, server.shared, accepted_ns, number,
                           [&ticket] { ticket.key_accepted(); });
  }
  // Close notify is sent first. The drain then gets a fresh linger deadline and reads at most
  // MaxPackedBytes.
  if (end.unread_upload) {
    SSL_shutdown(connection->ssl.get());
    channel.deadline = deadline_after(settings.clock, settings.limits.linger_seconds);
    drain_until_peer_closes(channel, MaxPackedBytes);
  }
  close_tls_connection(*connection);
  *key_refused = end.key_refused;
  return end.outcome;
}

void log_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) log_event(line);
}

// A connection's line; that of a refused key only when its address had no
// other logged in the last minute (see refusal_log.h).
void log_connection_end(RunningServer& server, const std::string& peer, const std::string& line,
                        bool key_refused) {
  // Only refused keys go through the per-address limit; every other outcome is logged at once.
  if (!key_refused) {
    log_event(line);
    return;
  }
  // This can give no line, the refusal alone, or a summary followed by the refusal.
  log_lines(refusal_lines(server.refusals, peer_address(peer), server.settings.clock.now_ns(),
                          line));
}

void serve_worker(RunningServer& server, Worker& worker, SocketFd socket, std::string peer,
                  unsigned number, AdmissionTicket ticket) {
  // It is built before peer is moved into serve_accepted.
  std::string prefix = "connection " + std::to_string(number) + " from " + peer + ": ";
  std::string outcome;
  bool key_refused = false;
  // Whatever goes wrong on one connection ends that connection only.
  try {
    // bad_alloc is caught before std::exception because it gets its own message.
    outcome = serve_accepted(server, std::move(socket), peer, number, ticket, &key_refused);
  } catch (const std::bad_alloc&) {
    outcome = "closed: the service ran out of memory";
  } catch (const std::exception& e) {
    outcome = std::string("closed: ") + e.what();
  }
  // Out of the counts before the thread counts as free.
  { AdmissionTicket leaving = std::move(ticket); }
  {
    std::lock_guard<std::mutex> lock(server.workers_mutex);
    // The slot is freed before logging, so slow logging never holds a connection slot.
    server.open_connections -= 1;
  }
  server.worker_left.notify_all();
  try {
    // An exception leaving a thread's function would end the process, so any from logging is
    // dropped.
    log_connection_end(server, peer, prefix + outcome, key_refused);
  } catch (const std::exception&) {
  }
  // This is the last touch of shared state, so the reaper may join and erase this worker from here
  // on.
  worker.done = true;
}

void reap_finished_workers(RunningServer& server) {
  std::lock_guard<std::mutex> lock(server.workers_mutex);
  for (auto it = server.workers.begin(); it != server.workers.end();) {
    if (it->done) {
      // The join happens under workers_mutex. A done worker takes no lock afterwards, so the join
      // cannot deadlock.
      it->thread.join();
      it = server.workers.erase(it);
    } else {
      ++it;
    }
  }
}

void start_worker(RunningServer& server, SocketFd socket, std::string peer, unsigned number,
                  AdmissionTicket ticket) {
  std::lock_guard<std::mutex> lock(server.workers_mutex);
  // The count is raised under the lock before the thread exists, so a quick worker's decrement can
  // never come first.
  Worker& worker = server.workers.emplace_back();
  server.open_connections += 1;
  try {
    // The server and the list element are passed by reference. Socket, peer and ticket are moved
    // into the thread.
    worker.thread = std::thread(serve_worker, std::ref(server), std::ref(worker),
                                std::move(socket), peer, number, std::move(ticket));
  } catch (const std::exception& e) {
    // Without a thread, the slot and list entry are taken back at once.
    server.open_connections -= 1;
    server.workers.pop_back();
    log_event("connection " + std::to_string(number) + " from " + peer +
              ": closed at once, no thread for it: " + e.what());
  }
}

// Waits until a connection may be taken, leaving the next ones in the listen
// queue meanwhile. Returns false on stop.
bool wait_for_free_slot(RunningServer& server) {
  std::unique_lock<std::mutex> lock(server.workers_mutex);
  server.worker_left.wait(lock, [&] {
    // Connections beyond the limit stay in the kernel's listen queue instead of being accepted and
    // dropped.
    return server.stopping || server.open_connections < server.max_connections;
  });
  return !server.stopping;
}

// Logs the line of the connections dropped, when one is due.
void report_drops(RunningServer& server, bool flush) {
  std::optional<std::string> line = drop_report(server.admission, flush);
  if (line) log_event(*line);
}

// How long to wait for a connection: until the next line of drops or
// summary of refused keys is due, in the clock's slices; -1 (no end) when
// neither is.
int accept_wait_ms(RunningServer& server) {
  const ServiceClock& clock = server.settings.clock;
  int wait = -1;
  std::int64_t left = time_to_next_refusal_summary(server.refusals, clock.now_ns());
  // At least 1 ms is used. With a summary already due (left 0), the wait is the slice for 1 ms,
  // never a busy 0.
  if (left >= 0) wait = std::max(1, clock.wait_slice_ms(std::max(left, NanosPerMilli)));
  std::optional<std::int64_t> due = next_drop_report_ns(server.admission);
  if (due) {
    int drops = next_wait_ms(Deadline{server.admission.clock, *due});
    // The earlier of the two due times wins. -1 remains only when neither is due.
    wait = wait < 0 ? drops : std::min(wait, drops);
  }
  return wait;
}

// Waits for a connection or the stop signal, logging the lines of drops
// and the summaries of refused keys as they fall due. Returns false on stop.
bool wait_for_connection(RunningServer& server) {
  pollfd fds[2] = {{server.listener.socket.fd, POLLIN, 0}, {server.stop_read.fd, POLLIN, 0}};
  for (;;) {
    // Due drop lines are logged on every pass, including after a wakeup for a connection.
    report_drops(server, false);
    int ready = ::poll(fds, 2, accept_wait_ms(server));
    // A timeout means a summary is due. The ended minutes are logged and the wait resumes.
    if (ready == 0) {
      log_lines(ended_refusal_minutes(server.refusals, server.settings.clock.now_ns()));
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      log_error(std::string("waiting for connections failed: ") + std::strerror(errno));
      return false;
    }
    // Stop is checked before the listener, so a stop with connections queued still stops.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Closes a dropped connection at once with a reset: no thread, no TLS, and
// no TIME_WAIT left on this side.
void drop_connection(SocketFd socket) {
  // Linger on with a zero time makes the close send a reset instead of a FIN.
  linger reset{1, 0};
  ::setsockopt(socket.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void accept_loop(RunningServer& server) {
  // Only connections given a worker get numbers, from 1 upward. Dropped ones take none.
  unsigned number = 0;
  while (wait_for_free_slot(server) && wait_for_connection(server)) {
    std::string peer;
    std::string error;
    SocketFd socket = accept_socket(server.listener, &peer, &error);
    // errno is saved at once, because reaping joins threads and could change it.
    int accept_errno = errno;
    reap_finished_workers(server);
    if (socket.fd < 0) {
      log_event(error);
      // Out of descriptors, say: give the connections being served time to end.
      if (accept_errno == EMFILE || accept_errno == ENFILE || accept_errno == ENOMEM ||
          accept_errno == ENOBUFS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    AdmissionTicket ticket;
    // A connection admission refuses gets no thread and no TLS.
    if (admit_connection(server.admission, peer_address(peer), &ticket) != Admit::Accepted) {
      drop_connection(std::move(socket));
      continue;
    }
    start_worker(server, std::move(socket), std::move(peer), ++number, std::move(ticket));
  }
  // This flushes the drop counts still pending when the loop ends.
  report_drops(server, true);
}

// A reader that does not read, or sends no request, gets this long.
constexpr int StatusWriteMs = 2000;

// The answer to one request on the control socket.
std::string control_answer(RunningServer& server, const std::string& request) {
  if (request == "status") return status_text(server);
  if (request == "status --json") return status_json(server);
  constexpr std::string_view Cancel = "cancel ";
  // A prefix test: rfind at position 0 only matches at the start.
  if (request.rfind(Cancel, 0) == 0) {
    std::string number = request.substr(Cancel.size());
    std::uint32_t job = 0;
    // The whole remainder must be digits and fit in 32 bits. "cancel 12x", "cancel 0" and
    // out-of-range numbers all get the error.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), job);
    if (ec == std::errc() && end == number.data() + number.size() && job > 0) {
      return cancel_job(server, job);
    }
    // The number text comes from the asker, so it is escaped before being echoed.
    return "ERROR: not a job number: " + escape_log_text(number) + "\n";
  }
  return "ERROR: unknown request\n";
}

// Answers each connection on the control socket, until stop.
void answer_status(RunningServer& server) {
  pollfd fds[2] = {{server.status_socket.fd, POLLIN, 0}, {server.stop_read.fd, POLLIN, 0}};
  for (;;) {
    // No timeout is set; only a new asker or the stop wakes this thread.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return;
    SocketFd asker(::accept4(server.status_socket.fd, nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is skipped and the next connection is awaited.
    if (asker.fd < 0) continue;
    std::string request;
    // Askers are served one at a time, so a silent or slow one delays the rest by at most
    // StatusWriteMs for reading and each waited write.
    if (!read_control_request(asker.fd, StatusWriteMs, &request)) continue;
    // An exception from building or writing the answer is logged, and the thread keeps serving.
    try {
      answer_control_connection(asker.fd, control_answer(server, request), StatusWriteMs);
    } catch (const std::exception& e) {
      log_event(std::string("the status could not be answered: ") + e.what());
    }
  }
}

void start_status_socket(RunningServer& server, const std::string& path) {
  std::string error;
  std::optional<SocketFd> socket = listen_on_control_socket(path, &error);
  // The service runs on without a control socket; only the reason is logged.
  if (!socket) {
    log_event("no status socket: " + error);
    return;
  }
  server.status_socket = std::move(*socket);
  server.status_path = path;
  server.status_answerer = std::thread(answer_status, std::ref(server));
}

std::int64_t age_seconds(std::int64_t since_ns, std::int64_t now_ns) {
  // A clock reading earlier than since_ns gives 0 instead of a negative age.
  return now_ns > since_ns ? (now_ns - since_ns) / NanosPerSecond : 0;
}

// A job past its key as status counts it.
bool job_running(const BoardJob& job) {
  // A job its runner reports as waiting is not counted as running, even after its charge.
  return job.state == JobState::Running && !job.place.waiting;
}

// One job's line under "jobs:".
std::string job_status_line(const BoardJob& job, std::int64_t now_ns) {
  std::string age = " for " + std::to_string(age_seconds(job.since_ns, now_ns)) + " s";
  if (job.state == JobState::Waiting) return "  waiting for a job slot: " + job.account + age;
  std::string line = "  job " + std::to_string(job.job_number) +
                     (job.place.waiting ? " waiting: " : " running: ") + job.account + age;
  if (!job.place.text.empty()) line += ", " + job.place.text;
  return line;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // Words are joined with single spaces and no trailing space.
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::size_t slots_in_use(RunningServer& server) {
  // This reads the count under the job quota's own mutex.
  std::lock_guard<std::mutex> lock(server.shared.jobs.mutex);
  return server.shared.jobs.used;
}

std::string holders_text(RunningServer& server) {
  // With no runner there is no holder line.
  return server.settings.runner ? server.settings.runner->state_text() : "";
}

}  // namespace

std::string status_text(RunningServer& server) {
  // This works on a snapshot, so the board is not locked while the text is built.
  std::vector<BoardJob> jobs = board_jobs(server.shared.board);
  std::size_t running = 0;
  for (const BoardJob& job : jobs) running += job_running(job) ? 1 : 0;
  std::int64_t now_ns = server.settings.clock.now_ns();
  std::string text = std::string("solve-service ") + SOLVE_SERVICE_VERSION + "\n";
  text += "listening on " + server.address + ":" + std::to_string(server.listener.port) + "\n";
  text += "backend: " + backend_description(server) + "\n";
  if (!server.solver_words.empty()) {
    // The words that follow the configured command are also shown.
    text += "solver command: " + joined(server.solver_words) + " stub -AMPL\n";
  }
  std::string held = holders_text(server);
  if (!held.empty()) text += held + "\n";
  text += "job slots: " + std::to_string(slots_in_use(server)) + " of " +
          std::to_string(server.shared.jobs.limit) + " in use\n";
  text += "jobs: " + std::to_string(running) + " running, " +
          std::to_string(jobs.size() - running) + " waiting\n";
  for (const BoardJob& job : jobs) text += job_status_line(job, now_ns) + "\n";
  // The UTC day comes from the accounts' clock, the same clock count_charge is given its times
  // from.
  text += "solves charged today (UTC): " +
          std::to_string(charged_today(server.shared.board, server.shared.accounts.now())) +
          "\n";
  return text;
}

std::string status_json(RunningServer& server) {
  std::vector<BoardJob> jobs = board_jobs(server.shared.board);
  std::int64_t now_ns = server.settings.clock.now_ns();
  std::string words;
  for (const std::string& word : server.solver_words) {
    words += (words.empty() ? "" : ", ") + json_string(word);
  }
  // This matches the text form, which also appends these two words after the configured command.
  if (!server.solver_words.empty()) words += ", \"stub\", \"-AMPL\"";
  std::string held = holders_text(server);
  std::string text = std::string("{\"version\": ") + json_string(SOLVE_SERVICE_VERSION) +
                     ", \"address\": " + json_string(server.address) +
                     ", \"port\": " + std::to_string(server.listener.port) +
                     ", \"backend\": " + json_string(backend_description(server)) +
                     ", \"solver_command\": [" + words + "]" +
                     ", \"holders\": " + (held.empty() ? "null" : json_string(held)) +
                     ", \"job_slots\": {\"used\": " + std::to_string(slots_in_use(server)) +
                     ", \"limit\": " + std::to_string(server.shared.jobs.limit) + "}" +
                     ", \"jobs\": [";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const BoardJob& job = jobs[i];
    // There are three states: no slot yet, charged but held by the runner, and running.
    const char* state = job.state == JobState::Waiting ? "waiting for a job slot"
                        : job.place.waiting            ? "waiting"
                                                       : "running";
    text += std::string(i == 0 ? "" : ", ") + "{\"job\": " +
            (job.job_number == 0 ? "null" : std::to_string(job.job_number)) +
            ", \"state\": " + json_string(state) + ", \"account\": " + json_string(job.account) +
            ", \"seconds\": " + std::to_string(age_seconds(job.since_ns, now_ns)) +
            ", \"where\": " + (job.place.text.empty() ? "null" : json_string(job.place.text)) +
            "}";
  }
  text += "], \"charged_today\": " +
          std::to_string(charged_today(server.shared.board, server.shared.accounts.now())) +
          "}\n";
  return text;
}

std::string cancel_job(RunningServer& server, std::uint32_t job_number) {
  // Only a running job with that number can be cancelled.
  if (!cancel_on_board(server.shared.board, job_number)) {
    return "ERROR: no job " + std::to_string(job_number) + " is running\n";
  }
  log_event("job " + std::to_string(job_number) + ": cancelled by the operator");
  return "job " + std::to_string(job_number) +
         " is being stopped; its client is answered and its solve given back\n";
}

ServerHandle start_server(const ServerConfig& config, std::string* error) {
  ignore_sigpipe();
  // Configuration is checked, then accounts are prepared, then loaded. Nothing is allocated until
  // all three succeed.
  if (!check_config(config, error) || !prepare_accounts(config.accounts_path, error) ||
      !load_accounts(config.accounts_path, error)) {
    return nullptr;
  }
  // From here on an early return destroys the handle through RunningServerStop. With no threads
  // started, that only closes the quotas and deletes.
  ServerHandle server(std::make_unique<RunningServer>().release());
  server->shared.accounts.path = config.accounts_path;
  if (!config.unanswered_folder.empty()) {
    // Earlier runs' solves are given back before any connection is accepted.
    settle_unanswered(config.unanswered_folder, server->shared.accounts, config.usage_log_path);
  }
  server->ctx = make_context(config, error);
  if (!server->ctx) return nullptr;
  std::optional<Listener> listener = listen_on(config.address, config.port, error);
  if (!listener) return nullptr;
  server->listener = std::move(*listener);
  std::shared_ptr<JobRunner> runner = config.runner;
  // A runner from the configuration wins. Otherwise a solver command picks the Slurm or local
  // runner, and with neither there is no runner.
  if (!runner && !config.solver.argv.empty()) {
    runner = config.slurm ? make_slurm_runner(config.solver, *config.slurm, config.clock)
                          : make_local_runner(config.solver, config.clock);
  }
  server->settings = SessionSettings{config.ready_token,        config.accepted_version,
                                     std::move(runner),         config.limits,
                                     config.clock,              config.max_model_bytes,
                                     config.unanswered_folder,  run_name()};
  server->settings.slot_wait_seconds = config.slot_wait_seconds;
  // With a runner supplied, no command line is shown in status.
  server->solver_words = config.runner ? std::vector<std::string>() : config.solver.argv;
  server->max_connections = config.max_connections;
  server->admission.limits = config.startups;
  server->admission.clock = config.clock;
  server->shared.usage_log_path = config.usage_log_path;
  server->shared.jobs.limit = config.max_jobs;
  server->shared.account_jobs.limit = config.account_jobs;
  server->shared.disk.limit = config.job_disk_bytes;
  server->shared.memory.limit = config.memory_budget_bytes;
  int pipe_fds[2];
  // O_CLOEXEC keeps the stop pipe out of programs the service execs.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
    return nullptr;
  }
  server->stop_read = SocketFd(pipe_fds[0]);
  server->stop_write = SocketFd(pipe_fds[1]);
  server->address = config.address;
  // The acceptor starts only after every field it reads has been set.
  server->acceptor = std::thread(accept_loop, std::ref(*server));
  // The status socket is optional; its failure is logged inside and does not stop the start.
  if (!config.status_socket_path.empty()) start_status_socket(*server, config.status_socket_path);
  return server;
}

std::uint16_t server_port(const RunningServer& server) { return server.listener.port; }

bool reload_server_certificate(RunningServer& server, const ServerConfig& config,
                               std::string* error) {
  // The new context is built outside the lock, so connections starting meanwhile are not held up.
  std::shared_ptr<SSL_CTX> ctx = make_context(config, error);
  if (!ctx) return false;
  std::lock_guard<std::mutex> lock(server.credentials_mutex);
  // Connections that already copied the old context keep it alive through their shared_ptr.
  server.ctx = std::move(ctx);
  return true;
}

void set_server_ready_token(RunningServer& server, const std::string& ready_token) {
  std::lock_guard<std::mutex> lock(server.credentials_mutex);
  // Only connections that start after this see the new token.
  server.settings.ready_token = ready_token;
}

std::string backend_description(const RunningServer& server) {
  const std::shared_ptr<JobRunner>& runner = server.settings.runner;
  return runner ? runner->description() : "built-in (no solver configured)";
}

// Resetting the handle runs RunningServerStop.
void stop_server(ServerHandle& server) { server.reset(); }

void RunningServerStop::operator()(RunningServer* server) const {
  // The acceptor is joinable only if start_server got as far as starting it.
  if (server->acceptor.joinable()) {
    // The byte left in the stop pipe also ends every wait of every connection.
    {
      std::lock_guard<std::mutex> lock(server->workers_mutex);
      // stopping is set under the lock and then notified, so wait_for_free_slot cannot miss it.
      server->stopping = true;
    }
    server->worker_left.notify_all();
    char byte = 0;
    // The byte's write result is ignored; the stop proceeds in any case.
    ssize_t ignored = ::write(server->stop_write.fd, &byte, 1);
    (void)ignored;
    server->acceptor.join();
  }
  if (server->status_answerer.joinable()) {
    // The answering thread is joined first, so the socket file is unlinked only after it stops
    // accepting.
    server->status_answerer.join();
    ::unlink(server->status_path.c_str());
  }
  // Jobs waiting for a slot leave uncharged; a solution waiting for its
  // share of memory gets it as the answers before it go out.
  quota_close(server->shared.jobs);
  // Closing the quotas releases workers still waiting on a slot, so the joins below return.
  account_jobs_close(server->shared.account_jobs);
  // No thread adds workers now, so the list can be walked without the lock;
  // each worker takes it briefly on its way out.
  for (Worker& worker : server->workers) worker.thread.join();
  // The refusals held back are counted still, though their minute is not over.
  log_lines(ended_refusal_minutes(server->refusals, INT64_MAX));
  // The deleter then frees the server itself.
  std::default_delete<RunningServer>()(server);
}

}  // namespace service
