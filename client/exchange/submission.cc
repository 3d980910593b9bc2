#include "client/exchange/submission.h"

#include <algorithm>

#include "client/console/console.h"
#include "client/console/version.h"
#include "client/exchange/wire.h"

namespace {

// Sends the token once and waits for its echo, re-reading after mismatches.
bool exchange_ready_token(Connection& connection, const ServiceSettings& settings,
                          const Clock& clock) {
  const std::string token = unpermute_text(settings.ready_token);
  if (write_buffer(connection.tls, token) == -1) {
    log_error("Failed to send ready message.");
    close_connection(connection);
    return false;
  }
  const std::int64_t start = clock.now_ns();
  for (;;) {
    // A peer that sends nothing at all is bounded like one that sends
    // wrong echoes.
    const FixedField echo =
        read_fixed_field_until(connection.tls, ReadyTokenWidth, start + EchoTimeoutNs, clock);
    if (echo.timed_out) {
      log_error("Connection timed out.");
      close_connection(connection);
      return false;
    }
    if (echo.read_result == 0) {
      log_error("Connection closed.");
      close_connection(connection);
      return false;
    }
    if (echo.bytes == token) return true;
    log_error("Handshake failed.");
    clock.sleep_until_ns(clock.now_ns() + EchoRetryNs);
    if (clock.now_ns() - start > EchoTimeoutNs) {
      log_error("Connection timed out.");
      close_connection(connection);
      return false;
    }
  }
}

// Reads a reply code field; false (after the ERROR line) unless it is 0.
// These stops leave the connection to be dropped with the run.
bool accept_reply(Connection& connection, const std::string& rejection_prefix) {
  const FixedField reply = read_fixed_field(connection.tls, ReplyCodeWidth);
  const std::optional<int> code = reply_code_value(reply.bytes);
  if (!code) {
    log_error("unexpected return code from server.");
  } else if (*code != 0) {
    log_error(rejection_prefix + " rejected by server (error code " + reply.bytes + ").");
  } else {
    return true;
  }
  drop_connection(connection);
  return false;
}

bool send_payload(Connection& connection, Payload& payload) {
  std::string_view remaining = payload;
  while (!remaining.empty()) {
    const int written = write_buffer(connection.tls, remaining.substr(0, TransferChunk));
    if (written <= 0) {
      log_error("Failed to send file data.");
      close_connection(connection);
      return false;
    }
    remaining.remove_prefix(static_cast<std::size_t>(written));
  }
  // The payload can be large; the wait for the solution does not need it.
  Payload().swap(payload);
  return true;
}

}  // namespace

bool run_submission(Connection& connection, const ServiceSettings& settings,
                    const std::string& api_key, PackedModel& packed, const Clock& clock) {
  if (!exchange_ready_token(connection, settings, clock)) return false;

  write_buffer(connection.tls, padded_field(ClientVersion, VersionWidth));
  if (!accept_reply(connection, std::string("Binary version ") + ClientVersion)) return false;

  write_buffer(connection.tls, padded_field(api_key, ApiKeyWidth));
  if (!accept_reply(connection, "API key")) return false;
  log_info("Server authentication successful.");

  const FixedField remaining = read_fixed_field(connection.tls, RemainingWidth);
  log_info("Solves remaining: " + remaining.bytes);

  write_buffer(connection.tls, padded_field(packed.digest, DigestWidth));
  if (!send_payload(connection, packed.payload)) return false;
  log_info("Model sent to neural service (velkaR_small).");
  log_info("Your job is in the queue, waiting for solution.");
  return true;
}
