#include "client/exchange/solution.h"

#include <filesystem>

#include "client/console/console.h"
#include "client/exchange/output_file.h"
#include "client/exchange/wire.h"
#include "client/model/path_rules.h"

namespace {

// Field 12: everything until the service closes the connection. A failed
// read ends it after "Could not receive data.". False, after its ERROR line,
// when it would pass ResultPayloadLimit.
bool receive_result_payload(SSL* tls, Payload* payload) {
  Payload chunk;
  for (;;) {
    chunk.clear();
    const int result = read_some(tls, TransferChunk, &chunk);
    if (result == 0) return true;
    if (result < 0) {
      log_error("Could not receive data.");
      return true;
    }
    if (chunk.size() > ResultPayloadLimit - payload->size()) {
      log_error("Received solution exceeds the limit of " + std::to_string(ResultPayloadLimit) +
                " bytes.");
      return false;
    }
    payload->append(chunk);
  }
}

// Fields 10 (not used) to 12. A read of field 10 or 11 that fails or finds
// the connection closed writes "Could not receive data." and ends the
// result there, so the digest check that follows finds the mismatch.
bool receive_result(SSL* tls, std::string* digest, Payload* payload) {
  const FixedField header = read_fixed_field(tls, ResultHeaderWidth);
  if (header.read_result <= 0) {
    log_error("Could not receive data.");
    return true;
  }
  const FixedField digest_field = read_fixed_field(tls, DigestWidth);
  *digest = digest_field.bytes;
  if (digest_field.read_result <= 0) {
    log_error("Could not receive data.");
    return true;
  }
  return receive_result_payload(tls, payload);
}

// The temporary file is made only now that the solution is whole, so a run
// stopped any earlier leaves nothing beside the model.
bool write_solution_file(const std::string& solution, const std::string& solution_path) {
  PendingFile file;
  if (!create_pending_file(solution_path, &file)) {
    log_error("Unable to open file: " + solution_path);
    return false;
  }
  if (!write_pending_file(file, solution) || !commit_pending_file(file, solution_path)) {
    log_error("Failed to write solution file: " + solution_path);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> solution_path_for(const ModelPath& model_path) {
  std::string reason;
  const std::optional<std::string> absolute = absolute_path(model_path, &reason);
  if (!absolute) {
    log_error("Cannot make " + model_path + " an absolute path: " + reason + ".");
    return std::nullopt;
  }
  return join_directory_and_name(std::filesystem::path(*absolute).parent_path().string(),
                                 path_stem(model_path) + ".sol");
}

bool check_solution_folder(const std::string& solution_path) {
  if (can_create_beside(solution_path)) return true;
  log_error("Unable to open file: " + solution_path);
  return false;
}

std::string solve_status_line(const std::string& solution) {
  return solution.substr(0, solution.find('\n'));
}

bool receive_solution(Connection& connection, const std::string& solution_path) {
  // Zero bytes match no digest, so a result cut short before field 11 fails.
  std::string digest(DigestWidth, '\0');
  Payload payload;
  if (!receive_result(connection.tls, &digest, &payload)) return false;
  if (md5_hex(payload) != digest) {
    log_error("MD5 of compressed sol content does not match expected MD5.");
    return false;
  }
  if (!decode_solution_payload(&payload, SolutionDecodeLimits)) return false;
  if (payload.empty()) {
    log_error("Solution file is empty.");
    return false;
  }
  if (!write_solution_file(payload, solution_path)) return false;
  log_info("Solution file received: " + solution_path);
  log_info("Solve status: " + solve_status_line(payload));
  return true;
}
