#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace service {

// Charged solves not answered yet: one small file each in a folder of the
// service's own (DIR/unanswered, mode 0700), written durably once the
// solve is charged and removed once it is answered, so that a service that
// is killed or crashes with solves running gives them back at its next
// start. A file holds
//   hash=<the key's SHA-256, as the accounts file holds it>
//   account=<the account's name, for the log>
//   job=<the job number>
//   folder=<the job's folder; empty when it has none>
// and nothing else; the folder is the service's own, as the accounts are.

struct UnansweredSolve {
  std::string key_hash;
  std::string account;
  std::uint32_t job_number = 0;
  std::string job_folder;
};

// The text of a record, and back; parse_unanswered is false on anything
// but a whole record.
std::string format_unanswered(const UnansweredSolve& solve);
bool parse_unanswered(const std::string& text, UnansweredSolve* solve);

// Writes solve's record into folder (made with mode 0700 when missing) as
// a new file, atomically and flushed to disk; *path is the file. `run`
// tells the service's runs apart (their job numbers start at 1 each).
// False with the reason in *error.
bool record_unanswered(const std::string& folder, const std::string& run,
                       const UnansweredSolve& solve, std::string* path, std::string* error);

// Removes a record once its solve is answered; false with the reason.
bool forget_unanswered(const std::string& path, std::string* error);

// A record left in a folder by a run before this one.
struct LeftRecord {
  std::string path;
  bool readable = false;  // false: not a whole record (solve then unknown)
  UnansweredSolve solve;
};

// Every record in folder (none when it does not exist), and the temporary
// copies an interrupted write left, which are removed. False with the
// reason when the folder cannot be read.
bool left_unanswered(const std::string& folder, std::vector<LeftRecord>* records,
                     std::string* error);

}  // namespace service
