#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/base/clock.h"
#include "service/jobs/runner.h"
#include "service/jobs/slurm.h"

namespace service {

// The allocations the service holds on a Slurm cluster, one job step at a
// time in each, following demand: a holder is asked for (salloc
// --no-shell) when a solve waits and fewer than the most are held, released
// once it has been idle for the idle release, and retired when too little
// of its time limit is left for a whole step; at least the fewest are kept.

enum class HolderState { Asking, Idle, Busy };

struct Holder {
  HolderState state = HolderState::Asking;
  std::string id;             // "" until salloc names the allocation
  std::int64_t since_ns = 0;  // in this state since
  std::int64_t granted_ns = 0;
  std::int64_t ends_ns = 0;   // when its time limit ends, once granted
  int salloc_pid = -1;        // while asking
  int salloc_fd = -1;         // salloc's output, read as it comes
  std::string salloc_output;
  bool gone = false;          // to be forgotten
};

struct HolderRules {
  int max_holders = 2;
  int min_holders = 0;
  std::int64_t idle_release_ns = 60 * NanosPerSecond;
  std::int64_t step_ns = 0;  // the longest a step runs
};

// What to do with the holders at a moment: how many to ask for, how many
// asks still pending to give up, and which idle holders to release.
struct HolderPlan {
  int ask = 0;
  int give_up_asks = 0;
  std::vector<std::size_t> release;  // indices into the holders
};

// Whether holder may take a step now: idle, with a step's time left.
bool holder_takes_steps(const Holder& holder, const HolderRules& rules, std::int64_t now_ns);

// The plan for holders while `waiting` solves wait for one: the holders
// wanted are the busy ones and one per waiting solve, at least the fewest,
// at most the most; an idle holder is released once idle longer than the
// idle release (while more than the fewest are held) or when it can no
// longer take a step.
HolderPlan plan_holders(const std::vector<Holder>& holders, int waiting,
                        const HolderRules& rules, std::int64_t now_ns);

// The holders as the status shows them, one line: "holders: 2 (1234 busy
// for 5 s, 1235 idle for 40 s, 1 asked for, 3 solves waiting for one)", or
// "holders: 0" when there are none and nothing waits.
std::string holders_text(const std::vector<Holder>& holders, int waiting, std::int64_t now_ns);

// How a wait for a holder ended.
enum class TakeEnd { Taken, Unwanted, TimedOut, Refused };

struct TakenHolder {
  TakeEnd end = TakeEnd::TimedOut;
  std::string id;            // Taken
  JobWatch watch{};          // Unwanted: why
  std::string words;         // Refused, TimedOut: Slurm's words, or why it waited
  bool unreachable = false;  // TimedOut: the controller could not be reached
  std::int64_t waited_ns = 0;
};

class HolderPool {
 public:
  // Cancels the holders of an earlier run of the service (found by their
  // name), removes the job folders it left in the spool, and starts
  // following demand on a thread of its own.
  HolderPool(const SlurmSettings& settings, const HolderRules& rules, const ServiceClock& clock);
  // Stops following demand, gives up pending asks and releases every
  // holder, waiting (at most 30 s) until Slurm no longer lists them.
  ~HolderPool();
  HolderPool(const HolderPool&) = delete;
  HolderPool& operator=(const HolderPool&) = delete;

  // Waits for a holder that may take a step, at most limit_ns, while watch
  // says the solve is wanted. A holder taken is busy until handed back.
  TakenHolder take(const std::function<JobWatch()>& watch, std::int64_t limit_ns);
  // The step in holder id ended; the holder takes the next one.
  void hand_back(const std::string& id);
  // The step in holder id was lost: the holder is kept only when Slurm
  // still runs its allocation.
  void hand_back_lost(const std::string& id);
  // holders_text of the holders now.
  std::string state_text();

 private:
  void manage();
  void read_asks(std::int64_t now);
  void granted(Holder& holder, std::int64_t now);
  void failed_ask(const std::string& words, std::int64_t now);
  void start_ask(std::int64_t now);
  void drop_vanished(const std::vector<SlurmHolder>& seen, std::int64_t listed_ns);
  std::vector<std::string> strangers_in(const std::vector<SlurmHolder>& seen);
  void release_at_start();

  SlurmSettings settings_;
  HolderRules rules_;
  ServiceClock clock_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Holder> holders_;
  int waiting_ = 0;
  bool stopping_ = false;
  std::string refusal_;          // salloc's words when it refused, until a grant
  std::string unreachable_;      // salloc's words when the controller was away
  std::int64_t next_ask_ns_ = 0;  // after a failed ask, the next waits a second
  std::int64_t next_check_ns_ = 0;
  std::vector<std::string> strangers_;  // listed under the name, unknown here, at the last check
  std::thread manager_;
};

}  // namespace service
