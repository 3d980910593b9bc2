#include "service/accounts/accounts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "service/base/files.h"
#include "service/exchange/codec.h"

namespace service {

namespace {

constexpr std::size_t HexLength = 64;
constexpr std::string_view HashPrefix = "sha256:";
constexpr mode_t AccountsFileMode = 0600;
constexpr std::string_view LabelField = "label=";
constexpr std::string_view ChargedField = "charged=";
constexpr std::string_view DisabledWord = "disabled";
constexpr std::size_t MaxLabelLength = 64;
constexpr std::string_view TimePattern = "dddd-dd-ddTdd:dd:ddZ";

bool is_hex(std::string_view text, bool lowercase_only) {
  if (text.size() != HexLength) return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !(upper && !lowercase_only)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The account's hash from the first word of a line: "sha256:<hash>", or a
// key in clear, hashed here (*clear is then set).
bool parse_account_id(std::string_view word, std::string* key_hash, bool* clear,
                      std::string* reason) {
  if (word.substr(0, HashPrefix.size()) == HashPrefix) {
    std::string_view hash = word.substr(HashPrefix.size());
    if (!is_hex(hash, true)) {
      *reason = "the hash is not 64 lowercase hexadecimal characters";
      return false;
    }
    *key_hash = std::string(hash);
    *clear = false;
    return true;
  }
  if (!is_hex(word, false)) {
    *reason = "the key is not 64 hexadecimal characters";
    return false;
  }
  *key_hash = hash_api_key(word);
  *clear = true;
  if (key_hash->empty()) *reason = "the key cannot be hashed";
  return !key_hash->empty();
}

// The next word of text from *start on, moving *start past it; "" at the end.
std::string_view next_word(std::string_view text, std::size_t* start) {
  std::size_t begin = text.find_first_not_of(" \t", *start);
  if (begin == std::string_view::npos) {
    *start = text.size();
    return {};
  }
  std::size_t end = text.find_first_of(" \t", begin);
  if (end == std::string_view::npos) end = text.size();
  *start = end;
  return text.substr(begin, end - begin);
}

bool is_utc_time_text(std::string_view text) {
  if (text.size() != TimePattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (TimePattern[i] == 'd' ? !digit : text[i] != TimePattern[i]) return false;
  }
  return true;
}

// An optional field between the hash and the count: "label=<label>",
// "charged=<time>" or "disabled".
bool parse_optional_field(std::string_view word, Account* account, std::string* reason) {
  if (word == DisabledWord) {
    if (account->disabled) {
      *reason = "disabled is given twice";
      return false;
    }
    account->disabled = true;
    return true;
  }
  if (word.substr(0, LabelField.size()) == LabelField) {
    std::string_view label = word.substr(LabelField.size());
    if (!account->label.empty()) {
      *reason = "the label is given twice";
      return false;
    }
    if (!check_label(label, reason)) return false;
    account->label = std::string(label);
    return true;
  }
  if (word.substr(0, ChargedField.size()) == ChargedField) {
    std::string_view time = word.substr(ChargedField.size());
    if (!account->last_charge.empty() || !is_utc_time_text(time)) {
      *reason = "the time of the last charge is not one YYYY-MM-DDTHH:MM:SSZ";
      return false;
    }
    account->last_charge = std::string(time);
    return true;
  }
  *reason = "a field before the count is neither label=, charged= nor disabled";
  return false;
}

// One line "<id>[ label=<label>][ charged=<time>][ disabled] <count>"; the reason
// never includes the line's text. *room is room for the line's words, kept
// from line to line.
bool parse_account_line(std::string_view line, Account* account, bool* clear,
                        std::vector<std::string_view>* room, std::string* reason) {
  std::vector<std::string_view>& words = *room;
  words.clear();
  std::size_t start = 0;
  for (std::string_view word = next_word(line, &start); !word.empty();
       word = next_word(line, &start)) {
    words.push_back(word);
  }
  if (words.size() < 2) {
    *reason = "expected a key and a count";
    return false;
  }
  if (!parse_account_id(words.front(), &account->key_hash, clear, reason)) return false;
  std::string_view count = words.back();
  long long value = -1;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
  if (ec != std::errc() || end != count.data() + count.size() || value < 0) {
    *reason = "the count is not a whole number >= 0";
    return false;
  }
  account->solves_left = value;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (!parse_optional_field(words[i], account, reason)) return false;
  }
  return true;
}

// The version of the file at path now; false with the reason when it
// cannot be seen.
bool stat_version(const std::string& path, FileVersion* version, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  *version = FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                         info.st_mtim.tv_nsec};
  return true;
}

std::shared_ptr<const AccountsRead> last_read_of(AccountBook& book) {
  std::lock_guard<std::mutex> guard(book.last_read_mutex);
  return book.last_read;
}

void keep_read(AccountBook& book, std::shared_ptr<const AccountsRead> read) {
  std::lock_guard<std::mutex> guard(book.last_read_mutex);
  book.last_read = std::move(read);
}

// A read of a file that could not be seen: kept by nobody, so the next
// check tries again.
std::shared_ptr<const AccountsRead> failed_read(std::string error) {
  auto read = std::make_shared<AccountsRead>();
  read->error = std::move(error);
  return read;
}

// The accounts as the file holds them now: book.last_read while the file
// is the version it was read from, else a new read, kept in its place. A
// file malformed is kept as its error, so a flood of keys does not parse
// it again and again. The stat comes before the read: a rewrite between
// the two leaves a newer file under an older version, read again at the
// next check.
std::shared_ptr<const AccountsRead> current_accounts(AccountBook& book) {
  FileVersion version;
  std::string error;
  if (!stat_version(book.path, &version, &error)) return failed_read(error);
  std::shared_ptr<const AccountsRead> last = last_read_of(book);
  if (last && last->version == version) return last;
  std::lock_guard<std::mutex> one_reader(book.reread_mutex);
  if (!stat_version(book.path, &version, &error)) return failed_read(error);
  last = last_read_of(book);
  if (last && last->version == version) return last;
  std::string text;
  if (!read_whole_file(book.path, &text, &error)) return failed_read(error);
  auto read = std::make_shared<AccountsRead>();
  read->version = version;
  std::string reason;
  read->table = parse_account_table(text, &reason);
  if (!read->table) read->error = "accounts file " + book.path + ", " + reason;
  keep_read(book, read);
  return read;
}

// Rewrites the file with table, under the lock, and keeps it as the last
// read: the file is then this table, in the version the stat after the
// rename sees.
bool save_and_keep(AccountBook& book, AccountTable table, std::string* error) {
  if (!save_accounts(book.path, table.accounts, error)) return false;
  std::string unseen;
  FileVersion version;
  if (!stat_version(book.path, &version, &unseen)) {
    keep_read(book, nullptr);
    return true;
  }
  auto read = std::make_shared<AccountsRead>();
  read->version = version;
  read->table = std::move(table);
  keep_read(book, read);
  return true;
}

std::string folder_of(const std::string& path) {
  std::filesystem::path file(path);
  return file.has_parent_path() ? file.parent_path().string() : ".";
}

}  // namespace

bool check_label(std::string_view label, std::string* reason) {
  if (label.empty() || label.size() > MaxLabelLength) {
    *reason = "a label has 1 to " + std::to_string(MaxLabelLength) + " characters";
    return false;
  }
  for (char c : label) {
    if (c <= ' ' || c > '~') {
      *reason = "a label has no spaces, control characters or bytes outside ASCII";
      return false;
    }
  }
  if (label.substr(0, HashPrefix.size()) == HashPrefix || label[0] == '-') {
    *reason = std::string("a label does not start with - or ") + std::string(HashPrefix);
    return false;
  }
  return true;
}

std::string utc_time_text(std::time_t time) {
  std::tm parts{};
  char text[32] = "";
  if (::gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::string();
  }
  return text;
}

AccountsLock::AccountsLock(AccountBook& book) : mutex_lock_(book.mutex) {
  std::string folder = folder_of(book.path);
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int result = folder_fd_ < 0 ? -1 : ::flock(folder_fd_, LOCK_EX);
  while (result != 0 && folder_fd_ >= 0 && errno == EINTR) result = ::flock(folder_fd_, LOCK_EX);
  if (result != 0) {
    error_ = "cannot lock the folder " + folder + " of " + book.path + ": " +
             std::strerror(errno);
  }
}

AccountsLock::~AccountsLock() {
  // Closing the folder releases its flock.
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

bool AccountsLock::held(std::string* error) const {
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

std::string hash_api_key(std::string_view key) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), key.data(), key.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    // Matches no account: a stored hash is always 64 characters.
    return std::string();
  }
  return hex_text(digest, length);
}

std::optional<AccountTable> parse_account_table(std::string_view text, std::string* error,
                                                std::size_t* clear_keys) {
  AccountTable table;
  auto index = std::make_shared<AccountIndex>();
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  table.accounts.reserve(lines);
  index->by_hash.reserve(lines);
  index->by_label.reserve(lines);
  std::vector<std::string_view> words;
  std::size_t clear_count = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    Account account;
    bool clear = false;
    std::string reason;
    if (!parse_account_line(line, &account, &clear, &words, &reason)) {
      *error = "line " + std::to_string(number) + ": " + reason;
      return std::nullopt;
    }
    std::size_t position = table.accounts.size();
    if (!index->by_hash.emplace(account.key_hash, position).second) {
      *error = "line " + std::to_string(number) + ": the key appears on an earlier line";
      return std::nullopt;
    }
    if (!account.label.empty() && !index->by_label.emplace(account.label, position).second) {
      *error = "line " + std::to_string(number) + ": the label appears on an earlier line";
      return std::nullopt;
    }
    if (clear) ++clear_count;
    table.accounts.push_back(std::move(account));
  }
  if (clear_keys != nullptr) *clear_keys = clear_count;
  table.index = std::move(index);
  return table;
}

std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error,
                                                   std::size_t* clear_keys) {
  std::optional<AccountTable> table = parse_account_table(text, error, clear_keys);
  if (!table) return std::nullopt;
  return std::move(table->accounts);
}

// A lookup whose time depends on the hash only: a hash tells nothing of
// its key.
const Account* find_by_hash(const AccountTable& table, const std::string& key_hash) {
  auto found = table.index->by_hash.find(key_hash);
  return found == table.index->by_hash.end() ? nullptr : &table.accounts[found->second];
}

std::string format_accounts(const std::vector<Account>& accounts) {
  // A line with a label and a charge is about 120 bytes: one allocation
  // for most files.
  std::string text;
  text.reserve(accounts.size() * 128);
  for (const Account& account : accounts) {
    text.append(HashPrefix).append(account.key_hash).append(" ");
    if (!account.label.empty()) text.append(LabelField).append(account.label).append(" ");
    if (!account.last_charge.empty()) {
      text.append(ChargedField).append(account.last_charge).append(" ");
    }
    if (account.disabled) text.append(DisabledWord).append(" ");
    text.append(std::to_string(account.solves_left)).append("\n");
  }
  return text;
}

std::optional<AccountTable> load_account_table(const std::string& path, std::string* error,
                                               std::size_t* clear_keys) {
  std::string text;
  if (!read_whole_file(path, &text, error)) return std::nullopt;
  std::string reason;
  std::optional<AccountTable> table = parse_account_table(text, &reason, clear_keys);
  if (!table) *error = "accounts file " + path + ", " + reason;
  return table;
}

std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error,
                                                  std::size_t* clear_keys) {
  std::optional<AccountTable> table = load_account_table(path, error, clear_keys);
  if (!table) return std::nullopt;
  return std::move(table->accounts);
}

bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error) {
  return write_file_atomically(path, format_accounts(accounts), AccountsFileMode, error);
}

bool hash_clear_keys(const std::string& path, std::size_t* converted, std::string* error) {
  AccountBook book;
  book.path = path;
  AccountsLock lock(book);
  if (!lock.held(error)) return false;
  std::size_t clear = 0;
  std::optional<std::vector<Account>> accounts = load_accounts(path, error, &clear);
  if (!accounts) return false;
  *converted = clear;
  return clear == 0 || save_accounts(path, *accounts, error);
}

bool operator==(const FileVersion& a, const FileVersion& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

Charge charge_one_solve(AccountBook& book, std::string_view key) {
  AccountsLock lock(book);
  Charge charge;
  if (!lock.held(&charge.error)) return charge;
  std::shared_ptr<const AccountsRead> read = current_accounts(book);
  if (!read->table) {
    charge.error = read->error;
    return charge;
  }
  const Account* found = find_by_hash(*read->table, hash_api_key(key));
  if (found == nullptr) {
    charge.result = ChargeResult::UnknownKey;
    return charge;
  }
  charge.label = found->label;
  if (found->disabled) {
    charge.result = ChargeResult::Disabled;
    return charge;
  }
  if (found->solves_left == 0) {
    charge.result = ChargeResult::NoSolvesLeft;
    return charge;
  }
  AccountTable changed = *read->table;
  Account& account = changed.accounts[changed.index->by_hash.at(found->key_hash)];
  account.solves_left -= 1;
  account.last_charge = utc_time_text(book.now());
  long long remaining = account.solves_left;
  if (!save_and_keep(book, std::move(changed), &charge.error)) return charge;
  charge.result = ChargeResult::Charged;
  charge.remaining = remaining;
  return charge;
}

bool give_back_one_solve(AccountBook& book, const std::string& key_hash, std::string* error) {
  AccountsLock lock(book);
  if (!lock.held(error)) return false;
  std::shared_ptr<const AccountsRead> read = current_accounts(book);
  if (!read->table) {
    *error = read->error;
    return false;
  }
  if (find_by_hash(*read->table, key_hash) == nullptr) {
    *error = "the key's account is no longer in " + book.path;
    return false;
  }
  AccountTable changed = *read->table;
  changed.accounts[changed.index->by_hash.at(key_hash)].solves_left += 1;
  return save_and_keep(book, std::move(changed), error);
}

KeyLookup look_up_key(AccountBook& book, std::string_view key) {
  std::shared_ptr<const AccountsRead> read = current_accounts(book);
  KeyLookup lookup;
  if (!read->table) {
    lookup.error = read->error;
    return lookup;
  }
  const Account* account = find_by_hash(*read->table, hash_api_key(key));
  if (account == nullptr) {
    lookup.result = KeyCheck::UnknownKey;
    return lookup;
  }
  lookup.result = account->disabled ? KeyCheck::Disabled : KeyCheck::Enabled;
  lookup.label = account->label;
  lookup.solves_left = account->solves_left;
  return lookup;
}

}  // namespace service
