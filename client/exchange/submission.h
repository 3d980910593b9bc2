#pragma once

#include <string>

#include "client/exchange/clock.h"
#include "client/exchange/connection.h"
#include "client/exchange/settings.h"
#include "client/model/packing.h"

// The echo of the ready token is re-read every 100 ms after a mismatch, for
// at most 100 s, which also bounds the wait for any echo at all.
inline constexpr std::int64_t EchoRetryNs = 100 * NanosPerMilli;
inline constexpr std::int64_t EchoTimeoutNs = 100 * NanosPerSecond;

// The client's side of the exchange up to the end of the upload: ready token
// and echo, version, API key, solves remaining, digest and payload. Releases
// the packed payload once it is sent. Writes every line; returns false on a
// stop (the connection is closed or dropped by then, as each stop requires).
bool run_submission(Connection& connection, const ServiceSettings& settings,
                    const std::string& api_key, PackedModel& packed, const Clock& clock);
