#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

namespace service {

// Accounts: a text file with one account per line,
//   sha256:<hash>[ label=<label>][ charged=<time>][ disabled] <solves left>
// where the hash is the lowercase hexadecimal SHA-256 of the API key, the
// label the operator's name for the account (see check_label), the time
// that of the last charge, in UTC as YYYY-MM-DDTHH:MM:SSZ, "disabled" there
// while the operator has the account's key refused, and the count a
// decimal number >= 0, always the last word. The optional words come in
// any order, each at most once; a line of two words is an account with
// none, as every file written before labels is. Blank lines are ignored. A
// line in the older form "<key> <solves left>", with the key itself (64
// hexadecimal characters), is read as the account of that key and written
// back hashed.
// Labels, like hashes, are unique in a file.
// The file is the only store: every charge and every account command
// changes it and rewrites it atomically under one lock (AccountsLock), so
// changes made while the service runs are honoured at the next key. Every
// rewrite renames a new file over the old one; a running service keeps the
// file as it last read it, indexed by hash, and reads it again only when a
// stat tells a rewrite (see FileVersion).
// No key is ever stored, logged or put into any message.

struct Account {
  std::string key_hash;  // 64 lowercase hexadecimal characters
  long long solves_left = 0;
  std::string label;        // "" when the account has none
  std::string last_charge;  // YYYY-MM-DDTHH:MM:SSZ; "" when never charged
  bool disabled = false;    // its key is refused until the account is enabled
};

// The largest count of solves an account may hold.
constexpr long long MaxSolves = 1'000'000'000'000;

// True when label may name an account: 1 to 64 bytes, each printable ASCII
// other than a space, not starting with "-" (an option) or "sha256:"
// (which names an account by its hash). Otherwise false with the reason in *reason.
bool check_label(std::string_view label, std::string* reason);

// time as the accounts file writes it: YYYY-MM-DDTHH:MM:SSZ, in UTC.
std::string utc_time_text(std::time_t time);

// The lowercase hexadecimal SHA-256 of key, as the accounts file holds it.
std::string hash_api_key(std::string_view key);

// Where each account is in a table's accounts, by its hash and by its label.
struct AccountIndex {
  std::unordered_map<std::string, std::size_t> by_hash;
  std::unordered_map<std::string, std::size_t> by_label;  // the labelled accounts only
};

// Accounts in the file's order with their index. A copy shares the index,
// which stays true while no account is added, removed or given another
// hash or label (a charge, a give-back): the copy of 100,000 accounts for a
// charge is then the accounts alone.
struct AccountTable {
  std::vector<Account> accounts;
  std::shared_ptr<const AccountIndex> index;
};

// Parses accounts text. Returns nothing with "line N: reason" in *error
// (the reason never quotes the line) when a line is malformed or an account
// appears twice. *clear_keys, when given, counts the lines in the older form.
std::optional<AccountTable> parse_account_table(std::string_view text, std::string* error,
                                                std::size_t* clear_keys = nullptr);

// parse_account_table's accounts alone.
std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error,
                                                   std::size_t* clear_keys = nullptr);

// The account whose key has this hash in table, or null.
const Account* find_by_hash(const AccountTable& table, const std::string& key_hash);

// The file text for accounts, one hashed line each, in the order given.
std::string format_accounts(const std::vector<Account>& accounts);

// Reads and parses the accounts file at path.
std::optional<AccountTable> load_account_table(const std::string& path, std::string* error,
                                               std::size_t* clear_keys = nullptr);

// load_account_table's accounts alone.
std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error,
                                                  std::size_t* clear_keys = nullptr);

// Replaces the accounts file at path atomically (mode 0600).
bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error);

// Rewrites the accounts file at path with every key in clear replaced by its
// hash, when it holds any; *converted is how many. False with the reason
// (the file then unchanged) when it cannot be read, parsed or rewritten.
bool hash_clear_keys(const std::string& path, std::size_t* converted, std::string* error);

// Which version of a file a stat saw. A rewrite renames a new file over
// the old one, so the inode tells versions apart; the size and the time of
// the last change are compared too.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::time_t modified_seconds = 0;
  long modified_nanoseconds = 0;
};

bool operator==(const FileVersion& a, const FileVersion& b);

// One read of the accounts file: its table, or why there is none.
struct AccountsRead {
  FileVersion version;  // the file's, by a stat before it was read
  std::optional<AccountTable> table;
  std::string error;  // when there is no table
};

// The accounts file of a running service or of an account command.
struct AccountBook {
  std::string path;
  std::mutex mutex;  // serialises the changes made by this process's threads
  std::time_t (*now)() = [] { return std::time(nullptr); };  // the time a charge records
  // The file as this process last read or wrote it, for key checks without
  // the lock: replaced whole, never changed, so a reader keeps its copy.
  std::shared_ptr<const AccountsRead> last_read;
  std::mutex last_read_mutex;  // held only to copy or replace last_read
  std::mutex reread_mutex;     // one thread reads a changed file; the others use its read
};

// The lock every change of the accounts file is made under: the book's
// mutex, then an exclusive flock on the folder that holds the file, which
// the account commands of other processes take too. A folder, not the file,
// because each rewrite replaces the file; the folder is the service's own.
class AccountsLock {
 public:
  explicit AccountsLock(AccountBook& book);
  ~AccountsLock();
  AccountsLock(const AccountsLock&) = delete;
  AccountsLock& operator=(const AccountsLock&) = delete;
  // False with the reason in *error when the folder could not be locked:
  // then nothing may be changed.
  bool held(std::string* error) const;

 private:
  std::unique_lock<std::mutex> mutex_lock_;
  int folder_fd_ = -1;
  std::string error_;
};

enum class ChargeResult {
  Charged,       // one solve was taken; remaining is what is left after it
  UnknownKey,    // no account has this key
  Disabled,      // the key's account is disabled; nothing was changed
  NoSolvesLeft,  // the account has 0 solves left; nothing was changed
  StoreFailed,   // the file could not be read or rewritten; nothing was changed
};

struct Charge {
  ChargeResult result = ChargeResult::StoreFailed;
  long long remaining = 0;
  std::string label;  // the account's label, for Charged and NoSolvesLeft
  std::string error;  // for StoreFailed
};

// Takes one solve from the account with this key, rewriting the file with
// the time of the charge (book.now) as the account's last charge. Under
// the lock, book.last_read is read again first when another process
// changed the file, and is the file as rewritten after.
Charge charge_one_solve(AccountBook& book, std::string_view key);

// Adds one solve back to the account whose key has this hash, rewriting
// the file as a charge does, for a job that ended for the service's own
// reason. False with the reason (the file then unchanged) when there is no
// such account now or the file cannot be read or rewritten.
bool give_back_one_solve(AccountBook& book, const std::string& key_hash, std::string* error);

enum class KeyCheck {
  Enabled,     // an account has this key and may be charged
  Disabled,    // the key's account is disabled
  UnknownKey,  // no account has this key
  Unreadable,  // the file cannot be read or parsed
};

struct KeyLookup {
  KeyCheck result = KeyCheck::Unreadable;
  std::string label;  // the account's label ("" for none) when it has the key
  long long solves_left = 0;  // when it has the key
  std::string error;  // for Unreadable
};

// The account of this key as the file holds it now, without the lock: a
// stat and a lookup in book.last_read, which is read again first when the
// file changed. Changes nothing in the file.
KeyLookup look_up_key(AccountBook& book, std::string_view key);

}  // namespace service
