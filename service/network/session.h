#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/accounts/accounts.h"
#include "service/accounts/quota.h"
#include "service/base/clock.h"
#include "service/exchange/upload.h"
#include "service/jobs/runner.h"
#include "service/network/channel.h"
#include "service/network/job_board.h"

namespace service {

// The service's side of one exchange, from the ready token to the result.

// How long each stage of an exchange may take, each from its own start. The
// client sends every field as soon as it has read the one before, so a few
// seconds are plenty; the upload and the result move at a minimum rate.
struct StageLimits {
  int handshake_seconds = 10;  // the TLS handshake, from accept
  int field_seconds = 10;      // the token, the version, the key and the digest,
                               // each from the end of the stage before it
  int preamble_seconds = 20;   // the handshake, token, version and key together, from accept
  int transfer_grace_seconds = 10;       // the upload and the result: this long,
  std::size_t transfer_bytes_per_second = 8192;  // plus a second per this many bytes moved
  int linger_seconds = 5;  // after an upload answered before its end, for the peer to stop
};

struct SessionSettings {
  std::string ready_token;       // 256 lowercase hex characters
  std::string accepted_version;  // the one client version accepted
  std::shared_ptr<JobRunner> runner;  // null: the built-in answer
  StageLimits limits;
  ServiceClock clock = real_service_clock();
  std::size_t max_model_bytes = MaxModelBytes;
  // Set: each charged job is recorded there until it is answered (see
  // unanswered.h), as job-RUN_NAME-N.
  std::string unanswered_folder;
  std::string run_name;
  // How long an accepted key waits for its account's share and a job slot
  // before its job is answered busy (543), uncharged.
  int slot_wait_seconds = 30;
};

// What every connection of a service shares.
struct SessionShared {
  AccountBook accounts;
  std::atomic<std::uint32_t> last_job_number{0};
  Quota jobs;    // one per job from its key's acceptance to its end
  AccountJobs account_jobs;  // each account's jobs past its key, waiting or holding a slot
  Quota memory;  // bytes of solutions held in memory, over all jobs
  Quota disk;    // bytes of stub.nl in the job folders, over all jobs
  JobBoard board;  // the jobs past their key, for status
  std::string usage_log_path;  // where each answered job is recorded (usage_log.h); "" for nowhere
};

// Job header (field 10): "<job number> <status word>", zero-padded to 20
// bytes. The status words:
//   solved     the solver command ran and its stub.sol is the result
//   nosolver   no solver is configured; the result says so
//   failed     no solution could be given; the result says why
//   baddigest  the upload's MD5 differs from its digest
//   badupload  the upload is not the model compressed twice, or too large
//   badmodel   the model has no valid NL header
//   busy       no job slot came free in time (543, job number 0, nothing
//              charged), or the job folders' disk bound was reached (544,
//              the solve given back)
std::string job_header(std::uint32_t job_number, const std::string& status_word);

struct SessionEnd {
  std::string outcome;          // the line for the connection log (never a key or the token)
  bool unread_upload = false;   // answered before the upload's end: the peer may still send
  bool key_refused = false;     // the key was unknown or had no solves left (codes 2, 3)
};

// Runs the exchange on a connection whose handshake is done: checks the
// token (no echo when wrong), the version, the key (refused at once when
// unknown or out of solves; else key_accepted is called, and it waits, up
// to settings.slot_wait_seconds, for its account's share of jobs and a job
// slot, then one solve is charged), decodes the
// upload, answers with the result of settings.runner or with a failure
// solution; a job that ended for the service's own reason gives its solve
// back to the key's account. From its key to its end the job is on
// shared.board, by its account's name. Each stage runs under its limit, the preamble (up to the key)
// within preamble_seconds of accepted_ns, a reading of settings.clock; any
// exception inside the job answers it as failed. Does not close the
// connection. Job lines are logged here as jobs finish, and recorded in
// shared.usage_log_path under connection_number, the server's count.
SessionEnd serve_connection(Channel& channel, const SessionSettings& settings,
                            SessionShared& shared, std::int64_t accepted_ns,
                            std::uint64_t connection_number,
                            const std::function<void()>& key_accepted = {});

}  // namespace service
