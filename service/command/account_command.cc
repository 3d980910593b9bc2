#include "service/command/account_command.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/accounts/account_changes.h"
#include "service/accounts/accounts.h"
#include "service/accounts/usage_log.h"
#include "service/base/files.h"
#include "service/base/json.h"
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
    "       solve-service account enable DIR LABEL\n"

    "       solve-service account usage DIR [--since DATE] [--json]";

namespace {

constexpr long long DefaultSolves = 100;
constexpr mode_t KeyFileMode = 0600;
constexpr const char* Actions =
    "add, list, set, add-solves, remove, rotate, disable, enable or usage";

struct AccountOptions {
  std::string action;
  std::string dir;
  std::vector<std::string> words;  // what follows DIR other than options
  std::optional<long long> solves;
  std::string label;
  std::string key_file;
  bool json = false;
  std::string since;  // usage: YYYY-MM-DD, "" for all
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
  if (name == "--json") return action == "list" || action == "usage";
  if (name == "--since") return action == "usage";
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
  if (name == "--since") {
    options->since = value;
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
  if (action == "add" || action == "list" || action == "usage") return 0;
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

// The record of a change in the folder's usage log; a failed write is
// logged, and the change stands.
void record_change(const AccountOptions& options, const std::string& name,
                   std::optional<long long> before, std::optional<long long> after) {
  record_account_change(usage_log_path(options.dir),
                        AccountChangeLine{utc_time_text(std::time(nullptr)), options.action,
                                          name, before, after});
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
  record_change(options, account_name(added), std::nullopt, solves);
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
  record_change(options, account_name(rotated), rotated.solves_left, rotated.solves_left);
  if (options.key_file.empty()) print_line(*key);
  return 0;
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The lines of a list go out some 64 KiB at a time: a print per line
// would flush each one, a print of the whole list would hold it twice.
constexpr std::size_t ListPrintBytes = 64 * 1024;

// Adds line to *pending, printing what is pending once it is large enough.
void print_listed(std::string* pending, const std::string& line) {
  if (!pending->empty()) pending->push_back('\n');
  pending->append(line);
  if (pending->size() >= ListPrintBytes) {
    print_line(*pending);
    pending->clear();
  }
}

void print_accounts_json(const std::vector<Account>& accounts) {
  std::string pending;
  print_listed(&pending, "[");
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const Account& account = accounts[i];
    std::string line = "  {\"label\": " +
                       (account.label.empty() ? "null" : json_string(account.label)) +
                       ", \"hash\": " + json_string(hash_prefix(account)) +
                       ", \"solves_left\": " + std::to_string(account.solves_left) +
                       ", \"last_charge\": " +
                       (account.last_charge.empty() ? "null" : json_string(account.last_charge)) +
                       ", \"disabled\": " + (account.disabled ? "true" : "false") + "}";
    print_listed(&pending, line + (i + 1 < accounts.size() ? "," : ""));
  }
  print_listed(&pending, "]");
  if (!pending.empty()) print_line(pending);
}

void print_accounts_table(const std::vector<Account>& accounts) {
  std::size_t width = std::string("ACCOUNT").size();
  for (const Account& account : accounts) width = std::max(width, account_name(account).size());
  constexpr std::size_t HashWidth = 21;  // "sha256:" and 12 characters, and a gap
  constexpr std::size_t ChargeWidth = 22;  // a time and a gap
  std::string pending;
  print_listed(&pending, padded("ACCOUNT", width + 2) + padded("HASH", HashWidth) +
                             padded("SOLVES LEFT", 13) + padded("LAST CHARGE", ChargeWidth) +
                             "STATE");
  for (const Account& account : accounts) {
    print_listed(&pending, padded(account_name(account), width + 2) +
                               padded(hash_prefix(account), HashWidth) +
                               padded(std::to_string(account.solves_left), 13) +
                               padded(account.last_charge.empty() ? "never" : account.last_charge,
                                      ChargeWidth) +
                               (account.disabled ? "disabled" : "enabled"));
  }
  if (!pending.empty()) print_line(pending);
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
  std::optional<long long> before;
  std::optional<long long> after;
  if (options.action == "remove") {
    ok = remove_account(book, who, &account, &error);
    done = "removed account " + account_name(account) + "; its key is refused from now on";
    before = account.solves_left;
  } else if (options.action == "set") {
    long long held = 0;
    ok = set_solves(book, who, *options.solves, &account, &error, &held);
    done = "account " + account_name(account) + " has " + solves_text(account.solves_left);
    before = held;
    after = account.solves_left;
  } else {
    long long more = 0;
    ok = parse_count(options.words[1], &more, &error) &&
         add_solves(book, who, more, &account, &error);
    done = "account " + account_name(account) + " has " + solves_text(account.solves_left);
    before = account.solves_left - more;
    after = account.solves_left;
  }
  if (!ok) {
    log_error(error);
    return 1;
  }
  log_event(done);
  record_change(options, account_name(account), before, after);
  return 0;
}

void print_usage_json(const std::vector<AccountUsageSum>& sums) {
  print_line("[");
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const AccountUsageSum& sum = sums[i];
    print_line("  {\"account\": " + json_string(sum.account) +
               ", \"charged\": " + std::to_string(sum.charged) +
               ", \"given_back\": " + std::to_string(sum.given_back) +
               ", \"run_seconds\": " + usage_seconds_text(sum.run_ms) +
               ", \"last_solve\": " + json_string(sum.last_solve) + "}" +
               (i + 1 < sums.size() ? "," : ""));
  }
  print_line("]");
}

void print_usage_table(const std::vector<AccountUsageSum>& sums, const std::string& since) {
  if (sums.empty()) {
    print_line(since.empty() ? "no solves recorded" : "no solves recorded since " + since);
    return;
  }
  std::size_t width = std::string("ACCOUNT").size();
  for (const AccountUsageSum& sum : sums) width = std::max(width, sum.account.size());
  print_line(padded("ACCOUNT", width + 2) + padded("CHARGED", 10) + padded("GIVEN BACK", 12) +
             padded("RUN TIME", 12) + "LAST SOLVE");
  for (const AccountUsageSum& sum : sums) {
    print_line(padded(sum.account, width + 2) + padded(std::to_string(sum.charged), 10) +
               padded(std::to_string(sum.given_back), 12) +
               padded(usage_seconds_text(sum.run_ms) + " s", 12) + sum.last_solve);
  }
}

// account usage: the solves of each account in the folder's usage log.
int run_usage(const AccountOptions& options) {
  if (!options.since.empty() && !is_utc_day(options.since)) {
    log_error("--since takes a UTC day as YYYY-MM-DD, not " + options.since.substr(0, 40));
    return 1;
  }
  std::string path = usage_log_path(options.dir);
  std::string text;
  std::string error;
  std::error_code ec;
  // No usage log yet is no solve yet.
  if (std::filesystem::exists(path, ec) && !read_whole_file(path, &text, &error)) {
    log_error(error);
    return 1;
  }
  UsageRecords records = parse_usage_text(text);
  if (records.skipped > 0) {
    log_event("skipped " + std::to_string(records.skipped) + " lines of " + path +
              " that are not whole records");
  }
  std::vector<AccountUsageSum> sums = sum_usage(records.solves, options.since);
  if (options.json) {
    print_usage_json(sums);
  } else {
    print_usage_table(sums, options.since);
  }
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
  if (before.disabled != disable) {
    record_change(options, name, before.solves_left, before.solves_left);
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

std::string usage_log_path(const std::string& dir) { return dir + "/usage.log"; }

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
  if (options->action == "usage") return run_usage(*options);
  if (options->action == "rotate") return run_rotate(book, *options);
  if (options->action == "disable" || options->action == "enable") {
    return run_disable_or_enable(book, *options);
  }
  return run_change(book, *options);
}

}  // namespace service
