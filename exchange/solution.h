#pragma once

#include <optional>
#include <string>

#include "exchange/connection.h"
#include "model/model_path.h"

// The ".sol" path beside the model: the absolute parent directory, the
// platform's separator, the model's stem and ".sol". Writes an ERROR line and returns nothing when the
// path cannot be made absolute.
std::optional<std::string> solution_path_for(const ModelPath& model_path);

// Receives the result (header, digest, payload until the service closes),
// verifies the digest, decodes the payload and puts it at solution_path
// through a temporary file in the same directory, so a failed run leaves an
// earlier solution as it was. Reports the file and the solve status line;
// returns false after writing the ERROR line when no solution was written.
bool receive_solution(Connection& connection, const std::string& solution_path);

// The decoded solution up to its first "\n" (all of it when there is none).
std::string solve_status_line(const std::string& solution);
