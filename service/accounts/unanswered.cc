/*
 * Keeps one small file per solve not yet answered: record_unanswered writes it atomically into a
 * folder it makes, forget_unanswered removes it and flushes the folder, and left_unanswered lists
 * what remains, removing temporary copies. A record is four name=value lines, hash, account, job
 * and folder, in that order, each ending in a newline; parse_unanswered accepts nothing else.
 */
#include "service/accounts/unanswered.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "service/base/files.h"

namespace service {

namespace {

constexpr mode_t RecordMode = 0600;
constexpr mode_t FolderMode = 0700;
constexpr std::size_t MaxRecordBytes = 8192;

// The value of "name=" on the line at *at, moving *at past it; false when
// the line there is not that.
bool take_line(const std::string& text, std::size_t* at, const std::string& name,
               std::string* value) {
  std::string start = name + "=";
  std::size_t end = text.find('\n', *at);
  // A line without its newline fails, so a record cut short at the end is refused; the value runs
  // to the newline and may be empty.
  if (end == std::string::npos || text.compare(*at, start.size(), start) != 0) return false;
  *value = text.substr(*at + start.size(), end - *at - start.size());
  *at = end + 1;
  return true;
}

bool is_hash(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string format_unanswered(const UnansweredSolve& solve) {
  return "hash=" + solve.key_hash + "\naccount=" + solve.account +
         "\njob=" + std::to_string(solve.job_number) + "\nfolder=" + solve.job_folder + "\n";
}

bool parse_unanswered(const std::string& text, UnansweredSolve* solve) {
  std::size_t at = 0;
  std::string job;
  UnansweredSolve read;
  if (!take_line(text, &at, "hash", &read.key_hash) ||
      !take_line(text, &at, "account", &read.account) || !take_line(text, &at, "job", &job) ||
      !take_line(text, &at, "folder", &read.job_folder) || at != text.size() ||
      !is_hash(read.key_hash)) {
    return false;
  }
  // Rejects an empty number and trailing characters such as "12x"; the caller's solve is written
  // only after every check passed.
  auto [end, ec] = std::from_chars(job.data(), job.data() + job.size(), read.job_number);
  if (ec != std::errc() || end != job.data() + job.size()) return false;
  *solve = std::move(read);
  return true;
}

bool record_unanswered(const std::string& folder, const std::string& run,
                       const UnansweredSolve& solve, std::string* path, std::string* error) {
  // An existing folder is reused as it is; only the last component is made.
  if (::mkdir(folder.c_str(), FolderMode) != 0 && errno != EEXIST) {
    *error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  *path = folder + "/job-" + run + "-" + std::to_string(solve.job_number);
  // For run "r1" and job 7 the record is folder/job-r1-7; its name never starts with '.', which
  // left_unanswered would take for a temporary copy.
  return write_file_atomically(*path, format_unanswered(solve), RecordMode, error);
}

bool forget_unanswered(const std::string& path, std::string* error) {
  // A record already gone counts as forgotten, so forgetting twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  // Else a crash could bring the record back, and the answered solve with it.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!sync_directory(folder)) {
    *error = "cannot flush " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool left_unanswered(const std::string& folder, std::vector<LeftRecord>* records,
                     std::string* error) {
  records->clear();
  std::error_code ec;
  // No folder means no records; false only when the check itself failed.
  if (!std::filesystem::exists(folder, ec)) return !ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string path = it->path().string();
    // A write killed before its rename leaves a temporary copy: that
    // solve was not recorded, and its copy is nothing.
    if (name.rfind('.', 0) == 0) {
      // A failed removal sets ec, which ends the loop and fails the whole listing.
      std::filesystem::remove(it->path(), ec);
      continue;
    }
    LeftRecord record;
    record.path = path;
    std::string text, read_error;
    // Unreadable or malformed records are still listed, marked unreadable, and read_error is
    // dropped.
    record.readable = read_whole_file(path, &text, &read_error, MaxRecordBytes) &&
                      parse_unanswered(text, &record.solve);
    records->push_back(std::move(record));
  }
  if (ec) {
    *error = "cannot read " + folder + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace service
