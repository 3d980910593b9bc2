#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "service/accounts.h"
#include "service/backend.h"
#include "service/tls.h"

namespace service {

// The service's side of one exchange, from the ready token to the result.

struct SessionSettings {
  std::string ready_token;       // 256 lowercase hex characters
  std::string accepted_version;  // the one client version accepted
  SolverCommand solver;
};

// Job header (field 10): "<job number> <status word>", zero-padded to 20
// bytes. The status words:
//   solved     the solver command ran and its stub.sol is the result
//   nosolver   no solver is configured; the result says so
//   failed     the solver could not give a solution; the result says why
//   baddigest  the upload's MD5 differs from its digest
//   badupload  the upload is not the model compressed twice
//   badmodel   the model has no valid NL header
std::string job_header(std::uint32_t job_number, const std::string& status_word);

// Runs the exchange on an established connection: checks the token (no echo
// when wrong), the version, the key (charging one solve from accounts when
// accepted), receives and checks the upload, answers with the result of
// settings.solver or with a failure solution. Does not close the
// connection. Returns the line for the connection log (never a key or the
// token); job lines are logged here as jobs finish.
std::string serve_connection(SSL* ssl, const SessionSettings& settings, AccountBook& accounts,
                             std::atomic<std::uint32_t>& last_job_number);

}  // namespace service
