#include "service/command/account_command.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/accounts/account_changes.h"
#include "service/accounts/accounts.h"
#include "service/base/log.h"
#include "service/command/help.h"

namespace service {

const char* const AccountUsage =
    "       solve-service account add DIR [--solves N] [--name LABEL] [--key-file PATH]\n"
    "       solve-service account list DIR [--json]\n"
    "       solve-service account set DIR LABEL --solves N\n"
    "       solve-service account add-solves DIR LABEL N\n"
    "       solve-service account remove DIR LABEL\n"
    "       solve-service account rotate DIR LABEL [--key-file PATH]\n"
    "       solve-service account disable DIR LABEL\n"
    "       solve-service account enable DIR LABEL";

namespace {

constexpr long long DefaultSolves = 100;
constexpr mode_t KeyFileMode = 0600;
constexpr const char* Actions = "add, list, set, add-solves, remove, rotate, disable or enable";

struct AccountOptions {
  std::string action;
  std::string dir;
  std::vector<std::string> words;  // what follows DIR other than options
  std::optional<long long> solves;
  std::string label;
  std::string key_file;
  bool json = false;
};

bool parse_count(const std::string& text, long long* count, std::string* error) {
  long long value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > MaxSolves) {
    *error = "a count of solves is a whole number from 0 to " + std::to_string(MaxSolves) +
             ", not " + text.substr(0, 40);
    return false;
  }
  *count = value;
  return true;
}

// Which options each action takes.
bool option_allowed(const std::string& action, const std::string& name) {
  if (name == "--solves") return action == "add" || action == "set";
  if (name == "--name") return action == "add";
  if (name == "--key-file") return action == "add" || action == "rotate";
  if (name == "--json") return action == "list";
  return false;
}

bool parse_account_option(const std::vector<std::string>& args, std::size_t* i,
                          AccountOptions* options, std::string* error) {
  const std::string& name = args[*i];
  if (!option_allowed(options->action, name)) {
    *error = name + " is not an option of account " + options->action +
             (options->action == "add-solves" && name == "--solves"
                  ? ": it takes N after LABEL"
                  : "");
    return false;
  }
  if (name == "--json") {
    options->json = true;
    return true;
  }
  if (*i + 1 >= args.size()) {
    *error = name + " needs a value";
    return false;
  }
  const std::string& value = args[++*i];
  if (name == "--solves") {
    long long count = 0;
    if (!parse_count(value, &count, error)) return false;
    options->solves = count;
    return true;
  }
  if (name == "--name") {
    options->label = value;
    return check_label(value, error);
  }
  options->key_file = value;
  return true;
}

// The number of words after DIR each action takes.
std::optional<std::size_t> words_wanted(const std::string& action) {
  if (action == "add" || action == "list") return 0;
  if (action == "set" || action == "remove" || action == "rotate" || action == "disable" ||
      action == "enable") {
    return 1;
  }
  if (action == "add-solves") return 2;
  return std::nullopt;
}

// What the words after DIR lack or have too many of, named: a missing
// LABEL or N, a word more than the action takes, a count given bare where
// --solves takes it.
bool check_words(const AccountOptions& options, std::string* error) {
  const std::string& action = options.action;
  const std::vector<std::string>& words = options.words;
  std::size_t wanted = *words_wanted(action);
  if (action == "set" && !options.solves) {
    *error = "account set needs --solves N" +
             (words.size() > 1 ? ", not a bare " + words[1].substr(0, 40) : std::string());
    return false;
  }
  const char* shape = action == "add-solves" ? "LABEL and N" : wanted == 1 ? "LABEL" : "";
  if (words.size() > wanted) {
    *error = wanted == 0 ? "account " + action + " takes only options after DIR, not "
                         : "account " + action + " takes " + shape + " after DIR, not also ";
    *error += words[wanted].substr(0, 40);
    return false;
  }
  if (words.size() < wanted) {
    *error = action == "add-solves" && words.size() == 1
                 ? "account add-solves needs N after LABEL"
                 : "account " + action + " needs " + shape + " after DIR";
    return false;
  }
  return true;
}

std::optional<AccountOptions> parse_account_line(const std::vector<std::string>& args,
                                                 std::string* error) {
  if (args.empty()) {
    *error = std::string("expected account ") + Actions + " and a directory";
    return std::nullopt;
  }
  if (!words_wanted(args[0])) {
    *error = args[0].substr(0, 40) + " is not an account command (" + Actions + ")";
    return std::nullopt;
  }
  if (args.size() < 2 || args[1].rfind("-", 0) == 0) {
    *error = "account " + args[0] + " needs DIR, the service folder, before anything else";
    return std::nullopt;
  }
  AccountOptions options;
  options.action = args[0];
  options.dir = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      if (!parse_account_option(args, &i, &options, error)) return std::nullopt;
    } else {
      options.words.push_back(args[i]);
    }
  }
  if (!check_words(options, error)) return std::nullopt;
  return options;
}

// Writes the key to a new file of mode 0600; refuses one that exists.
bool write_key_file(const std::string& path, const std::string& key, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, KeyFileMode);
  if (fd < 0) {
    *error = "cannot create the key file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line = key + "\n";
  bool ok = ::fchmod(fd, KeyFileMode) == 0 &&
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  std::string reason = std::strerror(errno);
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    *error = "cannot write the key file " + path + ": " + reason;
  }
  return ok;
}

std::string solves_text(long long solves) {
  return std::to_string(solves) + (solves == 1 ? " solve" : " solves");
}

// A new key for add or rotate, already in --key-file when one is given.
std::optional<std::string> new_key(const AccountOptions& options, std::string* error) {
  std::optional<std::string> key = make_api_key(error);
  if (!key) return std::nullopt;
  if (!options.key_file.empty() && !write_key_file(options.key_file, *key, error)) {
    return std::nullopt;
  }
  return key;
}

// Where a new key is handed out: --key-file, or standard output.
std::string key_place(const AccountOptions& options) {
  return options.key_file.empty() ? "standard output" : options.key_file;
}

// A new key the accounts file did not take: its key file goes too, and
// the key is never printed.
int refuse_new_key(const AccountOptions& options, const std::string& error) {
  if (!options.key_file.empty()) ::unlink(options.key_file.c_str());
  log_error(error);
  return 1;
}

int run_add(AccountBook& book, const AccountOptions& options) {
  std::string error;
  std::optional<std::string> key = new_key(options, &error);
  if (!key) {
    log_error(error);
    return 1;
  }
  long long solves = options.solves.value_or(DefaultSolves);
  if (!add_account(book, *key, solves, options.label, &error)) {
    return refuse_new_key(options, error);
  }
  Account added{hash_api_key(*key), solves, options.label, ""};
  std::string hash = options.label.empty() ? "" : " (" + hash_prefix(added) + ")";
  log_event("added account " + account_name(added) + hash + " with " + solves_text(solves) +
            "; its key is on " + key_place(options));
  if (options.key_file.empty()) print_line(*key);
  return 0;
}

int run_rotate(AccountBook& book, const AccountOptions& options) {
  std::string error;
  std::optional<std::string> key = new_key(options, &error);
  if (!key) {
    log_error(error);
    return 1;
  }
  Account rotated;
  if (!rotate_key(book, options.words[0], *key, &rotated, &error)) {
    return refuse_new_key(options, error);
  }
  log_event("account " + account_name(rotated) + " has a new key (" + hash_prefix(rotated) +
            ") on " + key_place(options) + " and keeps its " +
            solves_text(rotated.solves_left) + "; its old key is refused from now on");
  if (options.key_file.empty()) print_line(*key);
  return 0;
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

void print_accounts_json(const std::vector<Account>& accounts) {
  print_line("[");
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const Account& account = accounts[i];
    std::string line = "  {\"label\": " +
                       (account.label.empty() ? "null" : json_string(account.label)) +
                       ", \"hash\": " + json_string(hash_prefix(account)) +
                       ", \"solves_left\": " + std::to_string(account.solves_left) +
                       ", \"last_charge\": " +
                       (account.last_charge.empty() ? "null" : json_string(account.last_charge)) +
                       ", \"disabled\": " + (account.disabled ? "true" : "false") + "}";
    print_line(line + (i + 1 < accounts.size() ? "," : ""));
  }
  print_line("]");
}

void print_accounts_table(const std::vector<Account>& accounts) {
  std::size_t width = std::string("ACCOUNT").size();
  for (const Account& account : accounts) width = std::max(width, account_name(account).size());
  constexpr std::size_t HashWidth = 21;  // "sha256:" and 12 characters, and a gap
  constexpr std::size_t ChargeWidth = 22;  // a time and a gap
  print_line(padded("ACCOUNT", width + 2) + padded("HASH", HashWidth) +
             padded("SOLVES LEFT", 13) + padded("LAST CHARGE", ChargeWidth) + "STATE");
  for (const Account& account : accounts) {
    print_line(padded(account_name(account), width + 2) +
               padded(hash_prefix(account), HashWidth) +
               padded(std::to_string(account.solves_left), 13) +
               padded(account.last_charge.empty() ? "never" : account.last_charge,
                      ChargeWidth) +
               (account.disabled ? "disabled" : "enabled"));
  }
}

int run_list(AccountBook& book, const AccountOptions& options) {
  std::string error;
  std::optional<std::vector<Account>> accounts = load_accounts(book.path, &error);
  if (!accounts) {
    log_error(error);
    return 1;
  }
  if (options.json) {
    print_accounts_json(*accounts);
  } else {
    print_accounts_table(*accounts);
  }
  return 0;
}

int run_change(AccountBook& book, const AccountOptions& options) {
  std::string error;
  Account account;
  const std::string& who = options.words[0];
  bool ok = false;
  std::string done;
  if (options.action == "remove") {
    ok = remove_account(book, who, &account, &error);
    done = "removed account " + account_name(account) + "; its key is refused from now on";
  } else if (options.action == "set") {
    ok = set_solves(book, who, *options.solves, &account, &error);
    done = "account " + account_name(account) + " has " + solves_text(account.solves_left);
  } else {
    long long more = 0;
    ok = parse_count(options.words[1], &more, &error) &&
         add_solves(book, who, more, &account, &error);
    done = "account " + account_name(account) + " has " + solves_text(account.solves_left);
  }
  if (!ok) {
    log_error(error);
    return 1;
  }
  log_event(done);
  return 0;
}

int run_disable_or_enable(AccountBook& book, const AccountOptions& options) {
  bool disable = options.action == "disable";
  std::string error;
  Account before;
  if (!set_disabled(book, options.words[0], disable, &before, &error)) {
    log_error(error);
    return 1;
  }
  std::string name = account_name(before);
  if (before.disabled == disable) {
    log_event("account " + name + " is " + options.action + "d already");
  } else if (disable) {
    log_event("disabled account " + name + "; its key is refused until account enable");
  } else {
    log_event("enabled account " + name + "; its key is accepted again");
  }
  return 0;
}

// The usage of the account command args name: its action's, or every
// account command's when the action is not one.
std::string account_help(const std::vector<std::string>& args) {
  std::string command = "account";
  if (!args.empty() && words_wanted(args[0])) command += " " + args[0];
  return usage_of(AccountUsage, command);
}

}  // namespace

bool check_service_folder(const std::string& dir, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec) ||
      !std::filesystem::is_regular_file(dir + "/server.pem", ec) ||
      !std::filesystem::is_regular_file(dir + "/accounts", ec)) {
    *error = dir + " is not a service folder (no server.pem and accounts there); "
             "make one with: solve-service init " + dir;
    return false;
  }
  return true;
}

int run_account_command(const std::vector<std::string>& args) {
  if (asks_for_help(args)) {
    print_line(account_help(args));
    return 0;
  }
  std::string error;
  std::optional<AccountOptions> options = parse_account_line(args, &error);
  if (!options) {
    log_error(error);
    print_error_line(account_help(args));
    return 1;
  }
  if (!check_service_folder(options->dir, &error)) {
    log_error(error);
    return 1;
  }
  AccountBook book;
  book.path = options->dir + "/accounts";
  if (options->action == "add") return run_add(book, *options);
  if (options->action == "list") return run_list(book, *options);
  if (options->action == "rotate") return run_rotate(book, *options);
  if (options->action == "disable" || options->action == "enable") {
    return run_disable_or_enable(book, *options);
  }
  return run_change(book, *options);
}

}  // namespace service
