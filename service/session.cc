#include "service/session.h"

#include <openssl/crypto.h>

#include "service/codec.h"
#include "service/log.h"
#include "service/solution.h"
#include "service/upload.h"
#include "service/wire.h"

namespace service {

namespace {

constexpr int ResultPasses = 2;

// What a finished job sends back.
struct JobResult {
  std::string solution;
  std::string status_word;
  std::string detail;
};

bool check_ready_token(SSL* ssl, const std::string& token, std::string* outcome) {
  std::string received;
  if (!read_exact(ssl, ReadyTokenWidth, &received)) {
    *outcome = "closed before the ready token arrived";
    return false;
  }
  if (received.size() != token.size() ||
      CRYPTO_memcmp(received.data(), token.data(), token.size()) != 0) {
    *outcome = "wrong ready token; closed without echo";
    return false;
  }
  if (!send_bytes(ssl, received)) {
    *outcome = "lost while echoing the ready token";
    return false;
  }
  return true;
}

bool check_version(SSL* ssl, const std::string& accepted, std::string* outcome) {
  std::string received;
  if (!read_exact(ssl, VersionWidth, &received)) {
    *outcome = "closed before the client version arrived";
    return false;
  }
  bool accept = field_text(received) == accepted;
  int code = accept ? ReplyAccepted : ReplyVersionRejected;
  if (!send_bytes(ssl, reply_code_field(code))) {
    *outcome = "lost while answering the client version";
    return false;
  }
  if (!accept) {
    *outcome = "client version rejected (code " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

int reply_code_for(const Charge& charge) {
  switch (charge.result) {
    case ChargeResult::Charged: return ReplyAccepted;
    case ChargeResult::UnknownKey: return ReplyUnknownKey;
    case ChargeResult::NoSolvesLeft: return ReplyNoSolvesLeft;
    case ChargeResult::StoreFailed: return ReplyAccountsUnavailable;
  }
  return ReplyAccountsUnavailable;
}

// One solve is charged here, when the key is accepted for a job.
bool authenticate(SSL* ssl, AccountBook& accounts, std::string* outcome) {
  std::string key;
  if (!read_exact(ssl, ApiKeyWidth, &key)) {
    *outcome = "closed before the API key arrived";
    return false;
  }
  Charge charge = charge_one_solve(accounts, field_text(key));
  if (charge.result == ChargeResult::StoreFailed) log_error(charge.error);
  int code = reply_code_for(charge);
  if (!send_bytes(ssl, reply_code_field(code))) {
    *outcome = "lost while answering the API key";
    return false;
  }
  if (code != ReplyAccepted) {
    *outcome = "API key rejected (code " + std::to_string(code) + ")";
    return false;
  }
  if (!send_field(ssl, std::to_string(charge.remaining), RemainingWidth)) {
    *outcome = "lost while sending the solves remaining";
    return false;
  }
  return true;
}

JobResult refused(const std::string& reason, const char* status_word, int solve_result_num) {
  return JobResult{
      failure_solution("solve-service: the job was refused: " + reason, NlSummary{},
                       solve_result_num),
      status_word, reason};
}

JobResult run_job(const ReceivedUpload& upload, std::string_view digest,
                  const SessionSettings& settings) {
  if (upload.end != UploadEnd::Complete) {
    return refused(upload.detail, "badupload", ResultBadUpload);
  }
  CheckedUpload checked = check_upload(upload, digest);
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
  SolveOutcome outcome = solve_model(settings.solver, checked.model_text, checked.summary);
  return JobResult{outcome.solution, outcome.status_word, outcome.detail};
}

bool send_result(SSL* ssl, std::uint32_t job_number, const JobResult& result,
                 std::size_t* sent_bytes) {
  std::string packed;
  if (!compress_passes(result.solution, ResultPasses, &packed)) return false;
  *sent_bytes = packed.size();
  return send_field(ssl, job_header(job_number, result.status_word), JobHeaderWidth) &&
         send_field(ssl, md5_hex(packed), DigestWidth) &&
         send_in_chunks(ssl, packed, MaxWriteSize);
}

}  // namespace

std::string job_header(std::uint32_t job_number, const std::string& status_word) {
  return std::to_string(job_number) + " " + status_word;
}

std::string serve_connection(SSL* ssl, const SessionSettings& settings, AccountBook& accounts,
                             std::atomic<std::uint32_t>& last_job_number) {
  std::string outcome;
  if (!check_ready_token(ssl, settings.ready_token, &outcome) ||
      !check_version(ssl, settings.accepted_version, &outcome) ||
      !authenticate(ssl, accounts, &outcome)) {
    return outcome;
  }
  std::string digest;
  if (!read_exact(ssl, DigestWidth, &digest)) return "closed before the upload digest arrived";
  ReceivedUpload upload = receive_upload_over_tls(ssl, MaxPackedBytes);
  if (upload.end == UploadEnd::ConnectionEnded) return upload.detail;

  std::uint32_t job_number = ++last_job_number;
  JobResult result = run_job(upload, field_text(digest), settings);
  std::size_t sent_bytes = 0;
  bool sent = send_result(ssl, job_number, result, &sent_bytes);
  std::string line = "job " + std::to_string(job_number) + ": " + result.status_word + ", " +
                     result.detail + "; upload " + std::to_string(upload.packed.size()) +
                     " bytes";
  if (upload.trailing > 0) {
    line += " (" + std::to_string(upload.trailing) + " further bytes ignored)";
  }
  line += sent ? "; result " + std::to_string(sent_bytes) + " bytes sent"
               : "; the result could not be sent";
  log_event(line);
  return sent ? "job " + std::to_string(job_number) + " answered"
              : "lost while sending the result of job " + std::to_string(job_number);
}

}  // namespace service
