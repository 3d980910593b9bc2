#include "service/command/init.h"

#include <filesystem>
#include <optional>

#include <openssl/rand.h>

#include "service/accounts/accounts.h"
#include "service/base/files.h"
#include "service/exchange/codec.h"
#include "service/network/certs.h"

namespace service {

namespace {

constexpr long CertificateStartOffset = -3600;  // tolerates clocks a little behind
constexpr long CertificateLifetime = 10L * 365 * 24 * 3600;
constexpr mode_t PrivateFileMode = 0600;
constexpr mode_t PublicFileMode = 0644;
constexpr std::size_t KeyBytes = 32;

std::string in_dir(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool make_certificates(const std::string& dir, const std::string& address, std::string* error) {
  std::optional<PemPair> ca =
      make_certificate_authority("solve-service local CA", CertificateStartOffset,
                                 CertificateLifetime);
  std::optional<PemPair> server =
      ca ? make_server_certificate(*ca, address, CertificateStartOffset, CertificateLifetime)
         : std::nullopt;
  if (!server) {
    *error = "cannot make certificates for " + address;
    return false;
  }
  return write_file_atomically(in_dir(dir, "ca.key"), ca->private_key, PrivateFileMode, error) &&
         write_file_atomically(in_dir(dir, "ca.pem"), ca->certificate, PublicFileMode, error) &&
         write_file_atomically(in_dir(dir, "server.key"), server->private_key, PrivateFileMode,
                               error) &&
         write_file_atomically(in_dir(dir, "server.pem"), server->certificate, PublicFileMode,
                               error);
}

bool ensure_certificates(const std::string& dir, const std::string& address,
                         std::vector<std::string>* report, std::string* error) {
  if (exists(in_dir(dir, "ca.pem")) && exists(in_dir(dir, "ca.key")) &&
      exists(in_dir(dir, "server.pem")) && exists(in_dir(dir, "server.key"))) {
    report->push_back("kept the existing certificates in " + dir);
    return true;
  }
  if (!make_certificates(dir, address, error)) return false;
  report->push_back("made ca.pem, ca.key, server.pem and server.key (for " + address + ") in " +
                    dir);
  return true;
}

std::optional<std::string> new_api_key(std::string* error) {
  unsigned char bytes[KeyBytes];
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
    std::string key = text.substr(0, text.find_first_of(" \t\r\n"));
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
  if (clear_keys > 0) {
    if (!save_accounts(path, accounts, error)) return false;
    report->push_back("converted " + std::to_string(clear_keys) + " accounts in " + path +
                      " from keys in clear to SHA-256 hashes");
  }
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
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create " + dir + ": " + ec.message();
      return false;
    }
    report->push_back("created " + dir);
  } else {
    std::filesystem::perms now = std::filesystem::status(dir, ec).permissions();
    if (!ec && (now & std::filesystem::perms::mask) != std::filesystem::perms::owner_all) {
      report->push_back("tightened " + dir + " to mode 0700");
    }
  }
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
  for (const char* name : {"ca.key", "ca.pem", "server.key", "server.pem", "accounts",
                           "demo.key"}) {
    std::size_t removed = 0;
    if (!remove_stale_temporaries(in_dir(dir, name), &removed, error)) return false;
    if (removed > 0) {
      report->push_back("removed " + std::to_string(removed) + " temporary copies of " +
                        in_dir(dir, name) + " left by an interrupted write");
    }
  }
  return true;
}

}  // namespace

bool init_service_directory(const std::string& dir, const std::string& server_address,
                            std::vector<std::string>* report, std::string* error) {
  return ensure_private_directory(dir, report, error) &&
         remove_interrupted_writes(dir, report, error) &&
         ensure_certificates(dir, server_address, report, error) &&
         ensure_demo_account(dir, report, error);
}

}  // namespace service
