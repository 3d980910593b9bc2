/*
 * Prepares a service folder that serve can run from: the address it serves, a 0700 directory, the
 * TLS files, an address record and a demo account. init_service_directory runs the steps in a
 * fixed order. Each step returns false with *error set, and that stops the rest. The address is
 * settled first, so a mismatch leaves the folder untouched. Leftover temporaries are removed
 * before any file is inspected, and the certificates are settled before the address is recorded.
 * Each step adds only what is missing and appends a line to the report for what it made or kept.
 */
#include "service/command/init.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <openssl/rand.h>

#include "service/accounts/accounts.h"
#include "service/base/files.h"
#include "service/exchange/codec.h"
#include "service/network/certs.h"
#include "service/network/tls.h"

namespace service {

namespace {

constexpr long CertificateStartOffset = -3600;  // tolerates clocks a little behind
// Ten years in seconds, ignoring leap days: 10 × 365 × 24 × 3600 = 315,360,000.
constexpr long CertificateLifetime = 10L * 365 * 24 * 3600;
constexpr mode_t PrivateFileMode = 0600;
constexpr mode_t PublicFileMode = 0644;
// 32 random bytes, turned into text by hex_text; ensure_demo_key later expects a 64-character
// hexadecimal key in demo.key.
constexpr std::size_t KeyBytes = 32;
constexpr const char* AddressFile = "address";
// A valid record is one dotted quad of at most 15 characters plus a line break, so this bound
// leaves ample room.
constexpr std::size_t MaxAddressRecordBytes = 256;

std::string in_dir(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// With an error code, a path that cannot be examined counts as absent instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// "a", "a and b", "a, b and c" (with "or" for last_word "or").
std::string joined_names(const std::vector<std::string>& names, const char* last_word = "and") {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Worked: for {"a", "b", "c"} the separator before "b" is ", " and before the last name " and
    // ", giving "a, b and c". A single name gets no separator, and an empty list gives "".
    if (i > 0) text += i + 1 == names.size() ? std::string(" ") + last_word + " " : ", ";
    text += names[i];
  }
  return text;
}

// The server pair there, kept once it is known to serve the address.
bool keep_server_pair(const std::string& dir, const std::string& address,
                      std::vector<std::string>* report, std::string* error) {
  std::string certificate = in_dir(dir, "server.pem");
  // Loads both files the way a server context is made, so a pair that cannot be loaded fails init
  // here and not first at serve.
  SslCtxPtr ctx = make_server_context_from_files(certificate, in_dir(dir, "server.key"), error);
  if (!ctx) return false;
  if (!certificate_names_ip_address(ctx.get(), address)) {
    *error = certificate + " does not name " + address +
             " as an IP subject alternative name; give init the --address it names, or "
             "remove server.pem and server.key to have a pair made for " + address;
    return false;
  }
  std::vector<std::string> kept = {"server.pem", "server.key"};
  // The CA files are only named in the report; a kept server pair does not need them.
  for (const char* name : {"ca.pem", "ca.key"}) {
    if (exists(in_dir(dir, name))) kept.push_back(name);
  }
  report->push_back("kept " + joined_names(kept) + " in " + dir + " (server.pem names " +
                    address + ")");
  return true;
}

// The certificate authority there (*kept set), or a new one written to dir.
std::optional<PemPair> ensure_certificate_authority(const std::string& dir, bool* kept,
                                                    std::string* error) {
  PemPair ca;
  *kept = exists(in_dir(dir, "ca.pem"));
  if (*kept) {
    if (!read_whole_file(in_dir(dir, "ca.pem"), &ca.certificate, error) ||
        !read_whole_file(in_dir(dir, "ca.key"), &ca.private_key, error)) {
      return std::nullopt;
    }
    return ca;
  }
  std::optional<PemPair> made =
      make_certificate_authority("solve-service local CA", CertificateStartOffset,
                                 CertificateLifetime);
  if (!made) {
    *error = "cannot make a certificate authority: " + openssl_error_text();
    return std::nullopt;
  }
  if (!write_file_atomically(in_dir(dir, "ca.key"), made->private_key, PrivateFileMode,
                             error) ||
      !write_file_atomically(in_dir(dir, "ca.pem"), made->certificate, PublicFileMode, error)) {
    return std::nullopt;
  }
  return made;
}

// A server.pem for the address signed by the CA, for the server.key there or
// a new one. The key is written first: a run killed between the two leaves a
// key that the next run certifies.
bool make_server_pair(const std::string& dir, const std::string& address,
                      std::vector<std::string>* report, std::string* error) {
  bool ca_kept = false;
  std::optional<PemPair> ca = ensure_certificate_authority(dir, &ca_kept, error);
  if (!ca) return false;
  std::string key_path = in_dir(dir, "server.key");
  // An existing server.key, for example one left by a run killed after writing the key, is read
  // and handed over, so the new certificate is made for it. Without one, make_server_certificate
  // supplies the private key it returns, which is written below.
  bool key_kept = exists(key_path);
  std::string key;
  if (key_kept && !read_whole_file(key_path, &key, error)) return false;
  std::optional<PemPair> server = make_server_certificate(
      *ca, address, CertificateStartOffset, CertificateLifetime, key);
  if (!server) {
    *error = "cannot make a server certificate for " + address + " with " +
             in_dir(dir, "ca.pem") + " and ca.key" + (key_kept ? " for server.key" : "") +
             ": " + openssl_error_text();
    return false;
  }
  if ((!key_kept &&
       !write_file_atomically(key_path, server->private_key, PrivateFileMode, error)) ||
      !write_file_atomically(in_dir(dir, "server.pem"), server->certificate, PublicFileMode,
                             error)) {
    return false;
  }
  std::vector<std::string> kept;
  std::vector<std::string> made;
  for (const char* name : {"ca.pem", "ca.key"}) (ca_kept ? kept : made).push_back(name);
  made.push_back("server.pem");
  (key_kept ? kept : made).push_back("server.key");
  if (!kept.empty()) report->push_back("kept " + joined_names(kept) + " in " + dir);
  report->push_back("made " + joined_names(made) + " (for " + address + ") in " + dir);
  return true;
}

// Makes only what is missing and never replaces a certificate or key: with
// server.pem there it is kept, else the CA there (or a new one) signs one.
bool ensure_certificates(const std::string& dir, const std::string& address,
                         std::vector<std::string>* report, std::string* error) {
  std::vector<std::string> present;
  std::vector<std::string> missing;
  // The cases are tried in order. With both server files present, they are kept. A server.pem
  // alone is refused, and so is one CA file without the other. Otherwise a new server.pem is
  // signed, with a new CA when neither CA file exists. A server.key alone falls through to signing
  // and is certified.
  for (const char* name : {"ca.pem", "ca.key", "server.pem", "server.key"}) {
    (exists(in_dir(dir, name)) ? present : missing).push_back(name);
  }
  auto there = [&](const char* name) {
    return std::find(present.begin(), present.end(), name) != present.end();
  };
  if (there("server.pem") && there("server.key")) {
    return keep_server_pair(dir, address, report, error);
  }
  if (there("server.pem")) {
    *error = in_dir(dir, "server.pem") + " has no server.key beside it; init replaces no "
             "certificate: put its key there, or remove it to have a pair made";
    return false;
  }
  // Worked: with only ca.pem present, present is {ca.pem} and missing is {ca.key, server.pem,
  // server.key}. The message then reads "DIR has ca.pem but no ca.key, server.pem or server.key"
  // and asks for ca.key.
  if (there("ca.pem") != there("ca.key")) {
    *error = dir + " has " + joined_names(present) + " but no " + joined_names(missing, "or") +
             ": init signs a server.pem only with ca.pem and ca.key, and replaces neither; "
             "add " + (there("ca.pem") ? "ca.key" : "ca.pem") +
             ", or an own server.pem and server.key";
    return false;
  }
  return make_server_pair(dir, address, report, error);
}

std::optional<std::string> new_api_key(std::string* error) {
  unsigned char bytes[KeyBytes];
  // RAND_bytes returns 1 only on success; any other result gives no key, and init stops.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    *error = "cannot draw random bytes for an API key";
    return std::nullopt;
  }
  return hex_text(bytes, sizeof bytes);
}

// The demo key from demo.key, made and written when the file is missing.
std::optional<std::string> ensure_demo_key(const std::string& dir, std::string* error) {
  std::string path = in_dir(dir, "demo.key");
  if (exists(path)) {
    std::string text;
    if (!read_whole_file(path, &text, error)) return std::nullopt;
    // Only the text up to the first space, tab or line break is the key, so a trailing newline is
    // ignored.
    std::string key = text.substr(0, text.find_first_of(" \t\r\n"));
    // The key is checked by parsing it as a one-line accounts entry with 0 solves, so demo.key
    // follows the same key rules as parse_accounts. Its error is replaced by one that names
    // demo.key.
    std::optional<std::vector<Account>> check = parse_accounts(key + " 0\n", error);
    if (!check) {
      *error = path + " does not hold a 64-character hexadecimal key";
      return std::nullopt;
    }
    return key;
  }
  std::optional<std::string> key = new_api_key(error);
  if (!key || !write_file_atomically(path, *key + "\n", PrivateFileMode, error)) {
    return std::nullopt;
  }
  return key;
}

bool ensure_demo_account(const std::string& dir, std::vector<std::string>* report,
                         std::string* error) {
  std::optional<std::string> key = ensure_demo_key(dir, error);
  if (!key) return false;
  std::string path = in_dir(dir, "accounts");
  std::vector<Account> accounts;
  std::size_t clear_keys = 0;
  if (exists(path)) {
    std::optional<std::vector<Account>> loaded = load_accounts(path, error, &clear_keys);
    if (!loaded) return false;
    accounts = *loaded;
  }
  // The file is saved again only when load_accounts counted keys in clear, so that they become
  // hashes. This happens whether or not the demo account is already there.
  if (clear_keys > 0) {
    if (!save_accounts(path, accounts, error)) return false;
    report->push_back("converted " + std::to_string(clear_keys) + " accounts in " + path +
                      " from keys in clear to SHA-256 hashes");
  }
  // The demo account is found by the hash of its key, not by its label, so a relabelled demo
  // account is still recognised and not added a second time.
  std::string demo_hash = hash_api_key(*key);
  for (const Account& account : accounts) {
    if (account.key_hash == demo_hash) {
      report->push_back("kept the demo account (" + std::to_string(account.solves_left) +
                        " solves left); its API key is in " + in_dir(dir, "demo.key"));
      return true;
    }
  }
  // Named for `account list`, unless the operator has given the name away.
  std::string label = DemoLabel;
  for (const Account& account : accounts) {
    // When another account already has the label "demo", the new entry's label is left empty
    // rather than duplicating it.
    if (account.label == DemoLabel) label.clear();
  }
  accounts.push_back(Account{demo_hash, DemoSolves, label, ""});
  if (!save_accounts(path, accounts, error)) return false;
  report->push_back("made a demo account with " + std::to_string(DemoSolves) +
                    " solves in " + path + "; its API key is in " + in_dir(dir, "demo.key"));
  return true;
}

// The directory, made when missing; its mode is 0700 either way, as it
// holds private keys and the accounts.
bool ensure_private_directory(const std::string& dir, std::vector<std::string>* report,
                              std::string* error) {
  std::error_code ec;
  // is_directory with an error code is false both for a missing path and for one that cannot be
  // examined. create_directories then either makes the folder or reports why not, for example when
  // dir is a file.
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create " + dir + ": " + ec.message();
      return false;
    }
    report->push_back("created " + dir);
  } else {
    std::filesystem::perms now = std::filesystem::status(dir, ec).permissions();
    // The mode is set below in every case; this only decides whether the report mentions a change.
    if (!ec && (now & std::filesystem::perms::mask) != std::filesystem::perms::owner_all) {
      report->push_back("tightened " + dir + " to mode 0700");
    }
  }
  // replace sets exactly owner read, write and search, clearing every group and other bit and any
  // set-id or sticky bit, on a new folder as on an old one.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) {
    *error = "cannot set the mode of " + dir + " to 0700: " + ec.message();
    return false;
  }
  return true;
}

// Temporary copies of the files below, left by a run that was killed while
// it wrote one; some hold keys.
bool remove_interrupted_writes(const std::string& dir, std::vector<std::string>* report,
                               std::string* error) {
  // Runs before the certificate and account steps, which look only at the final file names.
  for (const char* name : {"ca.key", "ca.pem", "server.key", "server.pem", AddressFile,
                           "accounts", "demo.key"}) {
    std::size_t removed = 0;
    if (!remove_stale_temporaries(in_dir(dir, name), &removed, error)) return false;
    if (removed > 0) {
      report->push_back("removed " + std::to_string(removed) + " temporary copies of " +
                        in_dir(dir, name) + " left by an interrupted write");
    }
  }
  return true;
}

struct InitAddress {
  std::string address;
  bool recorded = false;  // dir/address holds it already
};

// The address init makes the folder for: the one given, which must be the
// recorded one when there is a record, else the recorded one, else the
// default.
std::optional<InitAddress> address_for_init(const std::string& dir,
                                            const std::optional<std::string>& given,
                                            std::string* error) {
  // The given address is checked on its own first, so a malformed --address is reported as such
  // even when a record exists.
  if (given && !check_service_address(*given, error)) {
    *error = "--address " + *error;
    return std::nullopt;
  }
  std::optional<std::string> recorded = read_recorded_address(dir, error);
  if (!recorded && !error->empty()) return std::nullopt;
  if (given && recorded && *given != *recorded) {
    *error = "--address " + *given + " differs from " + *recorded + ", the address " +
             in_dir(dir, AddressFile) + " records; init changes no address (to make the "
             "folder for another, remove address, server.pem and server.key from it first)";
    return std::nullopt;
  }
  if (recorded) return InitAddress{*recorded, true};
  return InitAddress{given.value_or(DefaultServiceAddress), false};
}

bool ensure_address_record(const std::string& dir, const InitAddress& address,
                           std::vector<std::string>* report, std::string* error) {
  std::string path = in_dir(dir, AddressFile);
  if (address.recorded) {
    report->push_back("kept the address " + address.address + " in " + path);
    return true;
  }
  // The record is written only after the certificates were settled, so a failure there leaves no
  // new record behind.
  if (!write_file_atomically(path, address.address + "\n", PublicFileMode, error)) return false;
  report->push_back("recorded the address " + address.address + " in " + path +
                    "; serve listens there");
  return true;
}

}  // namespace

bool check_service_address(const std::string& address, std::string* error) {
  in_addr parsed{};
  // INET_ADDRSTRLEN holds the longest dotted quad and its terminator.
  char canonical[INET_ADDRSTRLEN] = {};
  // inet_ntop writes the one dotted-decimal form; anything else inet_pton
  // takes (there is little) is not what the client is built with.
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
      inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) == nullptr ||
      address != canonical) {
    *error = address + " is not an address the client can use: it takes one dotted-decimal "
             "IPv4 address (a.b.c.d)";
    return false;
  }
  std::uint32_t host_order = ntohl(parsed.s_addr);
  if (host_order == 0) {
    *error = address + " is not an address the client can use: it stands for every address "
             "of the machine; give the one clients connect to";
    return false;
  }
  if (host_order == 0xffffffffu || (host_order >> 28) == 0xeu) {
    *error = address + " is not an address the client can use: a broadcast or multicast "
             "address takes no connection";
    return false;
  }
  return true;
}

std::optional<std::string> read_recorded_address(const std::string& dir, std::string* error) {
  error->clear();
  std::string path = in_dir(dir, AddressFile);
  if (!exists(path)) return std::nullopt;
  std::string text;
  if (!read_whole_file(path, &text, error, MaxAddressRecordBytes)) return std::nullopt;
  std::string line = text.substr(0, text.find('\n'));
  line.erase(line.find_last_not_of(" \t\r") + 1);
  if (!check_service_address(line, error)) {
    *error = path + " holds no address for the service: " + *error;
    return std::nullopt;
  }
  return line;
}

bool init_service_directory(const std::string& dir, const std::optional<std::string>& address,
                            std::vector<std::string>* report, std::string* error) {
  // The && chain stops at the first step that fails. The address is settled before the directory
  // is even created, so a refused --address changes nothing on disk.
  std::optional<InitAddress> served = address_for_init(dir, address, error);
  return served && ensure_private_directory(dir, report, error) &&
         remove_interrupted_writes(dir, report, error) &&
         ensure_certificates(dir, served->address, report, error) &&
         ensure_address_record(dir, *served, report, error) &&
         ensure_demo_account(dir, report, error);
}

}  // namespace service
