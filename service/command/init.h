#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

// `solve-service init DIR [--address A]`: the files a service runs from.
//   ca.pem, ca.key          a local certificate authority (trust anchor for clients)
//   server.pem, server.key  a server certificate for the address, signed by it
//   address                 the address the folder is for, one line; serve listens there
//   accounts                the accounts file (see accounts.h)
//   demo.key                the demo account's API key (mode 0600)

constexpr long DemoSolves = 100;
constexpr const char* DemoLabel = "demo";  // the demo account's label
constexpr const char* DefaultServiceAddress = "127.0.0.1";

// Whether address is one a client can be built for and connect to: one
// dotted-decimal IPv4 address (a.b.c.d, no leading zeros), not 0.0.0.0
// (every address of the machine), 255.255.255.255 or a multicast address.
// Returns false with the reason, naming address, in *error.
bool check_service_address(const std::string& address, std::string* error);

// The address recorded in dir/address (checked as above). Returns nothing
// with *error empty when dir holds no record, and nothing with the reason in
// *error when the record cannot be read or is not such an address.
std::optional<std::string> read_recorded_address(const std::string& dir, std::string* error);

// Makes the files above for address (nullopt: the recorded one, else
// 127.0.0.1). First checks the address and that it is the recorded one,
// making nothing when it is not. Then creates dir when missing (an existing
// one is set to mode 0700), removes temporary copies of the files above
// left by an interrupted write, and makes only what is missing: no
// certificate or key that is there is replaced. A server.pem and server.key
// there are kept (their key must match and the certificate must name the
// address; ca.pem and ca.key are then not needed); without them a new pair
// is signed with ca.pem and ca.key (a server.key there is kept and
// certified); without any of the four, all four are made. The address is
// recorded; an existing demo.key is kept and its account (labelled "demo"
// unless that label is taken) added to accounts when missing; accounts
// holding keys in clear are rewritten with their hashes; existing accounts
// are never changed otherwise. Appends one line per thing done or kept to
// *report (never a key). Returns false with the reason in *error.
bool init_service_directory(const std::string& dir, const std::optional<std::string>& address,
                            std::vector<std::string>* report, std::string* error);

}  // namespace service
