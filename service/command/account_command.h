#pragma once

#include <string>
#include <vector>

namespace service {

// The operator's account commands, on the accounts file of service folder DIR:
//   solve-service account add DIR [--solves N] [--name LABEL] [--key-file PATH]
//   solve-service account list DIR [--json]
//   solve-service account set DIR LABEL --solves N
//   solve-service account add-solves DIR LABEL N
//   solve-service account remove DIR LABEL
//   solve-service account rotate DIR LABEL [--key-file PATH]
//   solve-service account disable DIR LABEL
//   solve-service account enable DIR LABEL
//   solve-service account usage DIR [--since DATE] [--json]
// LABEL is an account's label, or "sha256:" and the start of its hash as
// list shows it (see account_changes.h). add prints the new key, and only
// it, on standard output (or writes it to a new file of mode 0600 with
// --key-file) and what it made on standard error; list prints one line (or
// JSON object) per account with its name, hash prefix, solves left and last
// charge, never a key; rotate hands out the account's new key as add does;
// set, add-solves, remove, rotate, disable and enable say what they did on
// standard error. --help (or -h) anywhere prints the usage instead. A
// change goes through account_changes.h, so a running service sees it at
// its next key, and is recorded in DIR's usage.log. usage prints, per
// account, the solves usage.log records (charged, given back, run time,
// last), those from the UTC day DATE on with --since.

// The usage lines of the account commands, for solve-service --help.
extern const char* const AccountUsage;

// The usage log of service folder dir (see usage_log.h).
std::string usage_log_path(const std::string& dir);

// True when dir is a service folder (it holds server.pem and accounts);
// otherwise false with the reason in *error.
bool check_service_folder(const std::string& dir, std::string* error);

// Runs `account ARGS...` (args after "account"). Bad input, an unknown
// account or a file that cannot be read or written give one "ERROR: ..."
// line and status 1, the file then as it was. Returns the exit status.
int run_account_command(const std::vector<std::string>& args);

}  // namespace service
