#include "service/network/session.h"

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include <openssl/crypto.h>
#include <poll.h>

#include "service/accounts/account_changes.h"
#include "service/accounts/unanswered.h"
#include "service/accounts/usage_log.h"
#include "service/base/log.h"
#include "service/exchange/codec.h"
#include "service/exchange/solution.h"
#include "service/exchange/wire.h"

namespace service {

namespace {

constexpr int ResultPasses = 2;
// A job's share of the job disk grows by at least this much at a time.
constexpr std::size_t DiskStepBytes = 1u << 20;

// What a finished job sends back.
struct JobResult {
  std::string solution;
  std::string status_word;
  std::string detail;
  QuotaHold memory;
  bool give_back = false;  // the solve charged goes back to the key's account
};

// A field's deadline: its own stage limit, and no later than `latest_ns`.
void start_field_stage(Channel& channel, const SessionSettings& settings,
                       std::int64_t latest_ns) {
  channel.deadline = deadline_after(settings.clock, settings.limits.field_seconds);
  if (channel.deadline.at_ns > latest_ns) channel.deadline.at_ns = latest_ns;
}

// The deadline of a transfer that started at start_ns and has moved `moved` bytes.
Deadline transfer_deadline(const SessionSettings& settings, std::int64_t start_ns,
                           std::size_t moved) {
  const StageLimits& limits = settings.limits;
  std::int64_t allowed = limits.transfer_grace_seconds * NanosPerSecond +
                         static_cast<std::int64_t>(moved) * NanosPerSecond /
                             static_cast<std::int64_t>(limits.transfer_bytes_per_second);
  return Deadline{settings.clock, start_ns + allowed};
}

// Reads one field by its deadline; *outcome says what went wrong.
bool read_field(Channel& channel, const SessionSettings& settings, std::int64_t latest_ns,
                std::size_t width, const char* name, std::string* field,
                std::string* outcome) {
  start_field_stage(channel, settings, latest_ns);
  IoEnd end = channel_read_exact(channel, width, field);
  if (end == IoEnd::Done) return true;
  *outcome = end == IoEnd::TimedOut
                 ? std::string(name) + " did not arrive within its time limit"
                 : std::string("closed before ") + name + " arrived";
  return false;
}

bool check_ready_token(Channel& channel, const SessionSettings& settings,
                       std::int64_t preamble_end_ns, std::string* outcome) {
  std::string received;
  if (!read_field(channel, settings, preamble_end_ns, ReadyTokenWidth, "the ready token", &received, outcome)) {
    return false;
  }
  const std::string& token = settings.ready_token;
  if (received.size() != token.size() ||
      CRYPTO_memcmp(received.data(), token.data(), token.size()) != 0) {
    *outcome = "wrong ready token; closed without echo";
    return false;
  }
  if (channel_write(channel, received) != IoEnd::Done) {
    *outcome = "lost while echoing the ready token";
    return false;
  }
  return true;
}

bool check_version(Channel& channel, const SessionSettings& settings,
                   std::int64_t preamble_end_ns, std::string* outcome) {
  std::string received;
  if (!read_field(channel, settings, preamble_end_ns, VersionWidth, "the client version", &received, outcome)) {
    return false;
  }
  bool accept = field_text(received) == settings.accepted_version;
  int code = accept ? ReplyAccepted : ReplyVersionRejected;
  if (channel_write(channel, reply_code_field(code)) != IoEnd::Done) {
    *outcome = "lost while answering the client version";
    return false;
  }
  if (!accept) {
    *outcome = "client version rejected (code " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

// The answer to a key before it waits for a slot: accepted (0), or the
// refusal the accounts as last read make.
int code_before_slot(const KeyLookup& lookup) {
  switch (lookup.result) {
    case KeyCheck::Enabled: return lookup.solves_left > 0 ? ReplyAccepted : ReplyNoSolvesLeft;
    // Told apart from an unknown key only in the service's log.
    case KeyCheck::Disabled: return ReplyUnknownKey;
    case KeyCheck::UnknownKey: return ReplyUnknownKey;
    case KeyCheck::Unreadable: return ReplyAccountsUnavailable;
  }
  return ReplyAccountsUnavailable;
}

int reply_code_for(const Charge& charge) {
  switch (charge.result) {
    case ChargeResult::Charged: return ReplyAccepted;
    case ChargeResult::UnknownKey: return ReplyUnknownKey;
    // Told apart from an unknown key only in the service's log.
    case ChargeResult::Disabled: return ReplyUnknownKey;
    case ChargeResult::NoSolvesLeft: return ReplyNoSolvesLeft;
    case ChargeResult::StoreFailed: return ReplyAccountsUnavailable;
  }
  return ReplyAccountsUnavailable;
}

// How status names the account of a key: its label or its hash prefix.
std::string name_on_board(const std::string& label, const std::string& key_hash) {
  return label.empty() ? hash_prefix(Account{key_hash, 0, "", ""}) : label;
}

// A job past its key: whose it is, its number, and when its key arrived
// and was accepted.
struct AcceptedJob {
  std::string key_hash;
  std::string account;  // its label or hash prefix, for the log and status
  std::uint32_t number = 0;
  std::int64_t key_ns = 0;
  std::int64_t accepted_ns = 0;
};

// What a job past its key holds: its account's share and a job slot.
struct JobSlot {
  AccountJobHold account;
  QuotaHold slot;
};

// Waits for the account's share of jobs, then for a job slot, both by one
// deadline; *busy_reason says which did not come in time.
QuotaWait wait_for_job_slot(const SessionSettings& settings, SessionShared& shared,
                            const std::string& key_hash, JobSlot* held,
                            std::string* busy_reason) {
  Deadline deadline = deadline_after(settings.clock, settings.slot_wait_seconds);
  std::string waited = " within " + std::to_string(settings.slot_wait_seconds) + " s";
  QuotaWait wait = account_job_take_by(shared.account_jobs, key_hash, deadline);
  if (wait == QuotaWait::TimedOut) {
    *busy_reason = "the account had its " + std::to_string(shared.account_jobs.limit) +
                   " jobs at once running or waiting, and none ended" + waited;
  }
  if (wait != QuotaWait::Taken) return wait;
  held->account = AccountJobHold(&shared.account_jobs, key_hash);
  wait = quota_take_by(shared.jobs, 1, deadline);
  if (wait == QuotaWait::TimedOut) {
    *busy_reason = "all " + std::to_string(shared.jobs.limit) +
                   " job slots were taken, and none came free" + waited;
  }
  if (wait != QuotaWait::Taken) {
    held->account.release();
    return wait;
  }
  held->slot = QuotaHold(&shared.jobs, 1);
  return wait;
}

// Reads the key and refuses it at once, from the accounts as last read,
// when its account is unknown, disabled or has no solves left (*key_refused
// then set) or the file cannot be read: no job slot, no lock, no rewrite.
// Else calls key_accepted, waits for a job slot (held in *slot from then
// on) and charges one solve, numbering the job. A wait that runs out
// accepts the key uncharged, with *busy_reason set. The job is on the board
// (*entry) from its acceptance on.
bool authenticate(Channel& channel, const SessionSettings& settings, SessionShared& shared,
                  std::int64_t preamble_end_ns, const std::function<void()>& key_accepted,
                  JobSlot* slot, BoardEntry* entry, AcceptedJob* job, std::string* busy_reason,
                  std::string* outcome, bool* key_refused) {
  std::string key;
  if (!read_field(channel, settings, preamble_end_ns, ApiKeyWidth, "the API key", &key,
                  outcome)) {
    return false;
  }
  job->key_hash = hash_api_key(field_text(key));
  job->key_ns = settings.clock.now_ns();
  KeyLookup lookup = look_up_key(shared.accounts, field_text(key));
  if (lookup.result == KeyCheck::Unreadable) log_error(lookup.error);
  int refusal = code_before_slot(lookup);
  if (refusal != ReplyAccepted) {
    *key_refused = refusal == ReplyUnknownKey || refusal == ReplyNoSolvesLeft;
    *outcome = channel_write(channel, reply_code_field(refusal)) == IoEnd::Done
                   ? "API key rejected (code " + std::to_string(refusal) +
                         (lookup.result == KeyCheck::Disabled ? ": its account is disabled)" : ")")
                   : "lost while answering the API key";
    return false;
  }
  if (key_accepted) key_accepted();
  job->account = name_on_board(lookup.label, job->key_hash);
  entry->enter(shared.board, job->account, settings.clock.now_ns());
  QuotaWait wait = wait_for_job_slot(settings, shared, job->key_hash, slot, busy_reason);
  if (wait == QuotaWait::Closed) {
    *outcome = "the service stopped while the job waited for a slot";
    return false;
  }
  if (wait == QuotaWait::TimedOut) {
    if (channel_write(channel, reply_code_field(ReplyAccepted)) != IoEnd::Done ||
        channel_send_field(channel, std::to_string(lookup.solves_left), RemainingWidth,
                           Fill::Spaces) != IoEnd::Done) {
      *outcome = "lost while answering the API key of a job answered busy";
      return false;
    }
    return true;
  }
  Charge charge = charge_one_solve(shared.accounts, field_text(key));
  if (charge.result == ChargeResult::StoreFailed) log_error(charge.error);
  job->accepted_ns = settings.clock.now_ns();
  if (charge.result == ChargeResult::Charged) {
    count_charge(shared.board, shared.accounts.now());
    job->account = name_on_board(charge.label, job->key_hash);
    job->number = ++shared.last_job_number;
    entry->mark_running(job->account, job->number, settings.clock.now_ns());
  }
  int code = reply_code_for(charge);
  if (channel_write(channel, reply_code_field(code)) != IoEnd::Done) {
    *outcome = "lost while answering the API key";
    return false;
  }
  if (code != ReplyAccepted) {
    *outcome = "API key rejected (code " + std::to_string(code) +
               (charge.result == ChargeResult::Disabled ? ": its account is disabled)" : ")");
    *key_refused = code == ReplyUnknownKey || code == ReplyNoSolvesLeft;
    return false;
  }
  if (channel_send_field(channel, std::to_string(charge.remaining), RemainingWidth,
                         Fill::Spaces) != IoEnd::Done) {
    *outcome = "lost while sending the solves remaining";
    return false;
  }
  return true;
}

JobResult refused(const std::string& reason, const char* status_word, int solve_result_num) {
  return JobResult{
      failure_solution("solve-service: the job was refused: " + reason, NlSummary{},
                       solve_result_num),
      status_word, reason, QuotaHold()};
}

// A job the service had no room on disk for: its solve goes back.
JobResult refused_for_disk(const SessionShared& shared) {
  std::size_t limit = shared.disk.limit;
  std::string size = limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB"
                                         : std::to_string(limit) + " bytes";
  std::string reason = "the models of the jobs in progress fill the " + size +
                       " the service keeps for them (--job-disk)";
  JobResult result{failure_solution("solve-service: the service is busy: " + reason +
                                        "; the solve is given back; try again later",
                                    NlSummary{}, ResultJobDiskFull),
                   "busy", reason, QuotaHold()};
  result.give_back = true;
  return result;
}

JobResult failed_job(const std::string& reason) {
  return JobResult{failure_solution("solve-service: " + reason + "; no solution", NlSummary{},
                                    ResultServiceFailed),
                   "failed", reason, QuotaHold()};
}

// An upload that ended before its outer stream's end with a fault of its own.
JobResult refused_upload(const ReceivedUpload& upload) {
  switch (upload.end) {
    case UploadEnd::ModelTooLarge:
      return refused(upload.detail, "badupload", ResultModelTooLarge);
    case UploadEnd::SinkFailed:
      return failed_job(upload.detail);
    default:
      return refused(upload.detail, "badupload", ResultBadUpload);
  }
}

// Whether the job is still wanted: the service not stopping, the operator
// not cancelling it, its client still connected. Reads nothing from the
// connection.
JobWatch watch_job(const Channel& channel, const BoardEntry& entry) {
  pollfd fds[2] = {{channel.fd, POLLRDHUP, 0}, {channel.stop_fd, POLLIN, 0}};
  int count = channel.stop_fd >= 0 ? 2 : 1;
  int ready = ::poll(fds, static_cast<nfds_t>(count), 0);
  if (ready > 0 && count == 2 && fds[1].revents != 0) return JobWatch::ServiceStopping;
  if (entry.cancelled()) return JobWatch::Cancelled;
  if (ready > 0 && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    return JobWatch::ClientGone;
  }
  return JobWatch::Wanted;
}

JobResult solve(const Channel& channel, BoardEntry& entry, const SessionSettings& settings,
                SessionShared& shared, const JobFolder& folder, const NlSummary& summary) {
  if (!settings.runner) {
    SolveOutcome outcome = solve_builtin(summary);
    return JobResult{outcome.solution, outcome.status_word, outcome.detail, QuotaHold()};
  }
  SolveOutcome outcome = settings.runner->run(
      JobContext{folder, summary, shared.memory,
                 [&channel, &entry] { return watch_job(channel, entry); },
                 [&entry](const JobPlace& place) { entry.move_to(place); }});
  return JobResult{std::move(outcome.solution), outcome.status_word, outcome.detail,
                   std::move(outcome.memory), outcome.give_back};
}

// A job's upload and the folder it was decoded into (when a solver is
// configured), on its connection.
struct JobInput {
  const Channel& channel;
  BoardEntry& entry;
  const ReceivedUpload& upload;
  std::string_view digest;
  JobFolder& folder;
  const std::string& folder_error;  // why the job folder could not be made
  bool disk_full = false;           // the sink stopped at the job disk bound
};

JobResult run_job(const JobInput& input, const SessionSettings& settings,
                  SessionShared& shared) {
  const ReceivedUpload& upload = input.upload;
  if (upload.end == UploadEnd::SinkFailed && input.disk_full) return refused_for_disk(shared);
  if (upload.end != UploadEnd::Complete) return refused_upload(upload);
  if (!input.folder_error.empty()) return failed_job(input.folder_error);
  std::string error;
  if (settings.runner && !input.folder.finish_model(&error)) {
    return failed_job(error);
  }
  CheckedUpload checked = check_upload(upload, input.digest);
  switch (checked.verdict) {
    case UploadVerdict::DigestMismatch:
      return refused(checked.reason, "baddigest", ResultDigestMismatch);
    case UploadVerdict::BadUpload:
      return refused(checked.reason, "badupload", ResultBadUpload);
    case UploadVerdict::BadModel:
      return refused(checked.reason, "badmodel", ResultBadModel);
    case UploadVerdict::Accepted:
      break;
  }
  return solve(input.channel, input.entry, settings, shared, input.folder, checked.summary);
}

// The job and its packed result; a failure of any kind inside, running out
// of memory included, becomes a failure solution instead.
JobResult run_job_safely(const JobInput& input, const SessionSettings& settings,
                         SessionShared& shared, std::string* packed) {
  try {
    JobResult result = run_job(input, settings, shared);
    if (compress_passes(result.solution, ResultPasses, packed)) return result;
    JobResult failure = failed_job("the result could not be compressed");
    if (compress_passes(failure.solution, ResultPasses, packed)) return failure;
  } catch (const std::bad_alloc&) {
    packed->clear();
    packed->shrink_to_fit();
    JobResult failure = failed_job("the service ran out of memory for this job");
    if (compress_passes(failure.solution, ResultPasses, packed)) return failure;
  } catch (const std::exception& e) {
    JobResult failure = failed_job(std::string("the job failed: ") + e.what());
    if (compress_passes(failure.solution, ResultPasses, packed)) return failure;
  }
  throw std::runtime_error("no result could be made for the job");
}

bool send_result(const Channel& connection, const SessionSettings& settings,
                 std::uint32_t job_number, const JobResult& result, const std::string& packed) {
  // A stopping service still sends the answers it has, within the
  // transfer's own deadline.
  Channel channel = connection;
  channel.stop_fd = -1;
  std::int64_t start = settings.clock.now_ns();
  channel.deadline = transfer_deadline(settings, start, 0);
  if (channel_send_field(channel, job_header(job_number, result.status_word),
                         JobHeaderWidth) != IoEnd::Done ||
      channel_send_field(channel, md5_hex(packed), DigestWidth) != IoEnd::Done) {
    return false;
  }
  for (std::size_t done = 0; done < packed.size(); done += MaxWriteSize) {
    channel.deadline = transfer_deadline(settings, start, done);
    if (channel_write(channel, std::string_view(packed).substr(done, MaxWriteSize)) !=
        IoEnd::Done) {
      return false;
    }
  }
  return true;
}

// Decodes the upload as it arrives, the model going to the job folder's
// stub.nl when there is one, each piece covered by the job's share of the
// job disk before it is written (*disk_full when it cannot be). *timed_out
// tells a slow peer from one that left.
ReceivedUpload receive_job_upload(Channel& channel, const SessionSettings& settings,
                                  JobFolder& folder, DiskShare& disk, bool* disk_full,
                                  bool* timed_out) {
  std::int64_t start = settings.clock.now_ns();
  std::size_t received = 0;
  std::size_t written = 0;
  UploadOptions options;
  options.max_model = settings.max_model_bytes;
  if (folder.ready()) {
    options.sink = [&](std::string_view piece) {
      if (!disk.cover(written + piece.size())) {
        *disk_full = true;
        return false;
      }
      written += piece.size();
      return folder.write_model(piece);
    };
  }
  return receive_upload(
      [&](std::string* chunk) {
        channel.deadline = transfer_deadline(settings, start, received);
        IoEnd end = channel_read_some(channel, MaxWriteSize, chunk);
        *timed_out = end == IoEnd::TimedOut;
        received += chunk->size();
        return end == IoEnd::Done;
      },
      options);
}

// Returns a solve to the key's account, *given_back saying whether it
// went; the words for the job's log line.
std::string give_back_solve(SessionShared& shared, const std::string& key_hash,
                            bool* given_back) {
  std::string error;
  *given_back = give_back_one_solve(shared.accounts, key_hash, &error);
  return *given_back ? "the solve was given back"
                     : "the solve could not be given back (" + error + ")";
}

// A charged job's record among the unanswered ones, from its charge to
// its end, when the service keeps them.
class UnansweredRecord {
 public:
  UnansweredRecord(const SessionSettings& settings, const AcceptedJob& job,
                   const JobFolder& folder) {
    if (settings.unanswered_folder.empty()) return;
    std::string error;
    UnansweredSolve solve{job.key_hash, job.account, job.number, folder.directory()};
    if (!record_unanswered(settings.unanswered_folder, settings.run_name, solve, &path_,
                           &error)) {
      log_error("job " + std::to_string(job.number) + " is not recorded as unanswered, so a " +
                "crash would not give its solve back: " + error);
      path_.clear();
    }
  }
  ~UnansweredRecord() {
    std::string error;
    if (!path_.empty() && !forget_unanswered(path_, &error)) log_error(error);
  }
  UnansweredRecord(const UnansweredRecord&) = delete;
  UnansweredRecord& operator=(const UnansweredRecord&) = delete;

 private:
  std::string path_;
};

// The usage record of a job ending now: whose, when, and how long it took.
UsageLine usage_of(const SessionSettings& settings, SessionShared& shared,
                   std::uint64_t connection_number, const AcceptedJob& job) {
  UsageLine usage;
  usage.time = utc_time_text(shared.accounts.now());
  usage.connection = connection_number;
  usage.job = job.number;
  usage.account = job.account;
  usage.queue_ms = (job.accepted_ns - job.key_ns) / NanosPerMilli;
  usage.run_ms = (settings.clock.now_ns() - job.accepted_ns) / NanosPerMilli;
  return usage;
}

// Whether the service's stop, and not its client leaving, cut the
// exchange short.
bool cut_by_stop(const Channel& channel) {
  pollfd fds[2] = {{channel.fd, POLLRDHUP, 0}, {channel.stop_fd, POLLIN, 0}};
  if (channel.stop_fd < 0 || ::poll(fds, 2, 0) <= 0) return false;
  return fds[1].revents != 0 && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// The end of a job whose upload the service's stop cut short: charged and
// unanswered, its solve goes back.
std::string given_back_at_stop(const SessionSettings& settings, SessionShared& shared,
                               std::uint64_t connection_number, const AcceptedJob& job,
                               const std::string& what) {
  bool given_back = false;
  std::string line = what + "; the service is stopping: job " + std::to_string(job.number) +
                     " of " + job.account + ", " +
                     give_back_solve(shared, job.key_hash, &given_back);
  UsageLine usage = usage_of(settings, shared, connection_number, job);
  usage.status_word = "failed";
  usage.given_back = given_back;
  record_usage(shared.usage_log_path, usage);
  return line;
}

// The usage record of a job answered now.
UsageLine usage_of_job(const SessionSettings& settings, SessionShared& shared,
                       std::uint64_t connection_number, const AcceptedJob& job,
                       const JobResult& result, const ReceivedUpload& upload, bool given_back) {
  UsageLine usage = usage_of(settings, shared, connection_number, job);
  usage.model_bytes = upload.packed_bytes;
  usage.solve_result_num = solve_result_num_of(result.solution);
  usage.status_word = result.status_word;
  usage.given_back = given_back;
  return usage;
}

std::string job_line(std::uint32_t job_number, const JobResult& result,
                     const ReceivedUpload& upload, bool sent, std::size_t sent_bytes,
                     const UsageLine& usage) {
  std::string line = "job " + std::to_string(job_number) + ": " + result.status_word + ", " +
                     result.detail + "; upload " + std::to_string(upload.packed_bytes) +
                     " bytes";
  if (upload.trailing > 0) {
    line += " (" + std::to_string(upload.trailing) + " further bytes ignored)";
  }
  line += sent ? "; result " + std::to_string(sent_bytes) + " bytes sent"
               : "; the result could not be sent";
  return line + "; account " + usage.account + ", " + usage.time + ", queued " +
         usage_seconds_text(usage.queue_ms) + " s, " + usage_seconds_text(usage.run_ms) +
         " s from key to answer";
}

// A key whose wait for a job slot ran out: its upload is read (so that the
// client, which sends it whole before it reads, gets the answer) and
// answered with a failure solution, job number 0; nothing was charged.
SessionEnd answer_busy(Channel& channel, const SessionSettings& settings, const AcceptedJob& job,
                       const std::string& reason) {
  SessionEnd end;
  std::string digest;
  if (!read_field(channel, settings, INT64_MAX, DigestWidth, "the upload digest", &digest,
                  &end.outcome)) {
    return end;
  }
  JobFolder no_folder;
  DiskShare no_disk;
  bool disk_full = false;
  bool timed_out = false;
  ReceivedUpload upload =
      receive_job_upload(channel, settings, no_folder, no_disk, &disk_full, &timed_out);
  if (upload.end == UploadEnd::ConnectionEnded) {
    end.outcome = upload.detail;
    return end;
  }
  end.unread_upload = upload.end != UploadEnd::Complete;
  JobResult result{failure_solution("solve-service: the service is busy: " + reason +
                                        "; nothing was charged; try again later",
                                    NlSummary{}, ResultServiceBusy),
                   "busy", reason, QuotaHold()};
  std::string packed;
  bool sent = compress_passes(result.solution, ResultPasses, &packed) &&
              send_result(channel, settings, 0, result, packed);
  end.outcome = std::string(sent ? "answered" : "lost while answering") + " busy, account " +
                job.account + ", nothing charged: " + reason;
  return end;
}

}  // namespace

std::string job_header(std::uint32_t job_number, const std::string& status_word) {
  return std::to_string(job_number) + " " + status_word;
}

SessionEnd serve_connection(Channel& channel, const SessionSettings& settings,
                            SessionShared& shared, std::int64_t accepted_ns,
                            std::uint64_t connection_number,
                            const std::function<void()>& key_accepted) {
  SessionEnd end;
  JobSlot slot;
  BoardEntry board_entry;
  AcceptedJob job;
  std::string busy_reason;
  std::int64_t preamble_end = accepted_ns + settings.limits.preamble_seconds * NanosPerSecond;
  if (!check_ready_token(channel, settings, preamble_end, &end.outcome) ||
      !check_version(channel, settings, preamble_end, &end.outcome) ||
      !authenticate(channel, settings, shared, preamble_end, key_accepted, &slot, &board_entry,
                    &job, &busy_reason, &end.outcome, &end.key_refused)) {
    return end;
  }
  if (!busy_reason.empty()) return answer_busy(channel, settings, job, busy_reason);
  // Given back after the folder (declared after it) is removed.
  DiskShare disk(&shared.disk, DiskStepBytes);
  JobFolder folder;
  std::string folder_error;
  if (settings.runner && !folder.make(settings.runner->folder_base(), &folder_error)) {
    log_error(folder_error);
  }
  UnansweredRecord record(settings, job, folder);
  std::string digest;
  // The wait for a job slot may have been long: the digest has its own stage limit only.
  if (!read_field(channel, settings, INT64_MAX, DigestWidth, "the upload digest", &digest,
                  &end.outcome)) {
    if (cut_by_stop(channel)) {
      end.outcome = given_back_at_stop(settings, shared, connection_number, job, end.outcome);
    }
    return end;
  }
  bool timed_out = false;
  bool disk_full = false;
  ReceivedUpload upload =
      receive_job_upload(channel, settings, folder, disk, &disk_full, &timed_out);
  if (upload.end == UploadEnd::ConnectionEnded) {
    end.outcome = timed_out ? "the upload came in too slowly after " +
                                  std::to_string(upload.packed_bytes) + " bytes"
                            : upload.detail;
    if (cut_by_stop(channel)) {
      end.outcome = given_back_at_stop(settings, shared, connection_number, job, end.outcome);
    }
    return end;
  }
  end.unread_upload = upload.end != UploadEnd::Complete;

  std::string packed;
  JobResult result = run_job_safely(
      JobInput{channel, board_entry, upload, field_text(digest), folder, folder_error, disk_full},
      settings,
      shared, &packed);
  bool given_back = false;
  if (result.give_back) result.detail += "; " + give_back_solve(shared, job.key_hash, &given_back);
  bool sent = send_result(channel, settings, job.number, result, packed);
  UsageLine usage = usage_of_job(settings, shared, connection_number, job, result, upload,
                                 given_back);
  log_event(job_line(job.number, result, upload, sent, packed.size(), usage));
  record_usage(shared.usage_log_path, usage);
  end.outcome = sent ? "job " + std::to_string(job.number) + " answered"
                     : "lost while sending the result of job " + std::to_string(job.number);
  return end;
}

}  // namespace service
