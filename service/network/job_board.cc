/*
 * Keeps the board of live jobs and the daily charge count under one mutex. A BoardEntry holds a
 * board pointer and a unique id. Each of its calls locks the board and finds its job by id, and
 * its destructor removes that job, so a connection's line lasts exactly as long as its entry. The
 * free functions give the control socket snapshots and cancellation, and count_charge keeps the
 * per-day total.
 */
#include "service/network/job_board.h"

#include "service/accounts/accounts.h"

namespace service {

namespace {

// YYYY-MM-DD of time, in UTC.
std::string utc_day(std::time_t time) { return utc_time_text(time).substr(0, 10); }

}  // namespace

// An entry that was never entered has no board, so its destructor touches nothing.
BoardEntry::~BoardEntry() {
  if (board_ == nullptr) return;
  std::lock_guard<std::mutex> lock(board_->mutex);
  board_->jobs.remove_if([this](const BoardJob& job) { return job.id == id_; });
}

void BoardEntry::enter(JobBoard& board, const std::string& account, std::int64_t now_ns) {
  std::lock_guard<std::mutex> lock(board.mutex);
  board_ = &board;
  // Ids start at 1 and only grow under the lock, so two jobs of one account never share a line.
  id_ = ++board.last_id;
  BoardJob job;
  job.id = id_;
  job.account = account;
  job.since_ns = now_ns;
  board.jobs.push_back(std::move(job));
}

void BoardEntry::mark_running(const std::string& account, std::uint32_t job_number,
                              std::int64_t now_ns) {
  // Calls before enter do nothing.
  if (board_ == nullptr) return;
  std::lock_guard<std::mutex> lock(board_->mutex);
  for (BoardJob& job : board_->jobs) {
    if (job.id != id_) continue;
    job.account = account;
    job.job_number = job_number;
    job.state = JobState::Running;
    job.since_ns = now_ns;
  }
}

void BoardEntry::move_to(const JobPlace& place) {
  if (board_ == nullptr) return;
  std::lock_guard<std::mutex> lock(board_->mutex);
  for (BoardJob& job : board_->jobs) {
    // Every matching job is updated, but ids are unique, so at most one changes.
    if (job.id == id_) job.place = place;
  }
}

bool BoardEntry::cancelled() const {
  if (board_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(board_->mutex);
  for (const BoardJob& job : board_->jobs) {
    if (job.id == id_) return job.cancelled;
  }
  return false;
}

bool cancel_on_board(JobBoard& board, std::uint32_t job_number) {
  std::lock_guard<std::mutex> lock(board.mutex);
  for (BoardJob& job : board.jobs) {
    // Only running jobs can be cancelled. The first match is marked, and a waiting job, whose
    // number is still 0, never matches.
    if (job.state == JobState::Running && job.job_number == job_number) {
      job.cancelled = true;
      return true;
    }
  }
  return false;
}

void count_charge(JobBoard& board, std::time_t now) {
  std::string day = utc_day(now);
  std::lock_guard<std::mutex> lock(board.mutex);
  // A charge on a new UTC day restarts the count. Charges at 23:59 and then 00:01 leave charged at
  // 1.
  if (day != board.charge_day) {
    board.charge_day = day;
    board.charged = 0;
  }
  board.charged += 1;
}

std::vector<BoardJob> board_jobs(JobBoard& board) {
  std::lock_guard<std::mutex> lock(board.mutex);
  // The copy is made under the lock so callers can format it without holding the board.
  return std::vector<BoardJob>(board.jobs.begin(), board.jobs.end());
}

long long charged_today(JobBoard& board, std::time_t now) {
  std::string day = utc_day(now);
  std::lock_guard<std::mutex> lock(board.mutex);
  // A count from an earlier day reads as 0 but is not reset here; the next charge does that.
  return day == board.charge_day ? board.charged : 0;
}

}  // namespace service
