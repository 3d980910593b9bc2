#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "client/exchange/connection.h"
#include "client/model/codec.h"
#include "client/model/model_path.h"

// What a result may become. The local service returns no .sol over 85 MiB
// (compressed twice, which only shrinks it); 512 MiB holds over 20 million
// values of 25 bytes each. Both bounds are far above any real result and
// keep the client's memory near 1 GiB at worst: the payload and the two
// buffers of one pass.
inline constexpr std::size_t ResultPayloadLimit = std::size_t{128} << 20;  // field 12 as received
inline constexpr DecodeLimits SolutionDecodeLimits{std::size_t{512} << 20, 8};

// The ".sol" path beside the model: the absolute parent directory, the
// platform's separator, the model's stem and ".sol". Writes an ERROR line
// and returns nothing when the path cannot be made absolute.
std::optional<std::string> solution_path_for(const ModelPath& model_path);

// Checked before connecting, so that no solve is spent on a result that
// cannot be kept: true when a file can be created beside solution_path;
// otherwise writes "Unable to open file: " + solution_path and returns false.
bool check_solution_folder(const std::string& solution_path);

// Receives the result (header, digest, payload until the service closes,
// within ResultPayloadLimit), verifies the digest, decodes the payload
// within SolutionDecodeLimits and only then puts it at solution_path through
// a temporary file in the same directory, so a failed run leaves an earlier
// solution as it was. Reports the file and the solve status line; returns
// false after writing the ERROR line when no solution was written.
bool receive_solution(Connection& connection, const std::string& solution_path);

// The decoded solution up to its first "\n" (all of it when there is none).
std::string solve_status_line(const std::string& solution);
