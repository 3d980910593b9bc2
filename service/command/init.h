#pragma once

#include <string>
#include <vector>

namespace service {

// `solve-service init DIR`: the files a local service runs from.
//   ca.pem, ca.key          a local certificate authority (trust anchor for clients)
//   server.pem, server.key  a server certificate for the address, signed by it
//   accounts                the accounts file (see accounts.h)
//   demo.key                the demo account's API key (mode 0600)

constexpr long DemoSolves = 100;
constexpr const char* DemoLabel = "demo";  // the demo account's label

// Creates dir when missing (an existing one is set to mode 0700), removes
// temporary copies of the files above left by an interrupted write, and
// makes whatever of the files is missing. Existing certificates are kept
// when all four files are there (otherwise all four are made anew); an
// existing demo.key is kept and its account (labelled "demo" unless that
// label is taken) added to accounts when missing;
// accounts holding keys in clear are rewritten with their hashes; existing
// accounts are never changed otherwise. Appends one line per thing done or
// kept to *report (never a key). Returns false with the reason in *error.
bool init_service_directory(const std::string& dir, const std::string& server_address,
                            std::vector<std::string>* report, std::string* error);

}  // namespace service
