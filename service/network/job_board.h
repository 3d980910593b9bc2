#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "service/jobs/runner.h"

namespace service {

// What the service's connections are doing now, for `solve-service status`:
// each job past its key, waiting for a job slot or running (from the key's
// acceptance to the answer), by its account's name (its label, or its hash
// prefix, never a key), and the solves charged today.

enum class JobState { Waiting, Running };

struct BoardJob {
  std::uint64_t id = 0;
  std::uint32_t job_number = 0;  // from its charge on; 0 while it waits for a slot
  std::string account;           // the account's label or hash prefix
  JobState state = JobState::Waiting;
  std::int64_t since_ns = 0;  // when it entered its state, on the service's clock
  JobPlace place;             // where its runner has it, once running
  bool cancelled = false;     // the operator asked to end it
};

struct JobBoard {
  std::mutex mutex;
  std::list<BoardJob> jobs;
  std::uint64_t last_id = 0;
  std::string charge_day;  // YYYY-MM-DD in UTC of the charges counted
  long long charged = 0;   // solves charged on charge_day since the service started
};

// A job's line on a board while it lives: entered waiting, marked running
// once charged, taken off when it goes.
class BoardEntry {
 public:
  BoardEntry() = default;
  ~BoardEntry();
  BoardEntry(const BoardEntry&) = delete;
  BoardEntry& operator=(const BoardEntry&) = delete;
  // Puts the job on board as waiting, under account, since now_ns.
  void enter(JobBoard& board, const std::string& account, std::int64_t now_ns);
  // The job runs from now_ns as job_number, under account (the charge's view of it).
  void mark_running(const std::string& account, std::uint32_t job_number, std::int64_t now_ns);
  // Where the job's runner has it now.
  void move_to(const JobPlace& place);
  // Whether the operator has asked to end the job.
  bool cancelled() const;

 private:
  JobBoard* board_ = nullptr;
  std::uint64_t id_ = 0;
};

// Marks the running job job_number as cancelled; false when no job on
// board has that number.
bool cancel_on_board(JobBoard& board, std::uint32_t job_number);

// Counts one solve charged at wall-clock time now (a new UTC day starts at 0).
void count_charge(JobBoard& board, std::time_t now);

// A copy of the jobs on board, in the order they came.
std::vector<BoardJob> board_jobs(JobBoard& board);

// The solves charged on the UTC day of now.
long long charged_today(JobBoard& board, std::time_t now);

}  // namespace service
