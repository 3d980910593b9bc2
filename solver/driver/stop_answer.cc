#include "solver/driver/stop_answer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "solver/driver/stop_signal.h"

namespace solver {

namespace {

enum Writer : int { Nobody, Solve, StopWatch, LastWords };

// Lock-free, so that a signal handler may claim it too.
std::atomic<int> holder{Nobody};
static_assert(std::atomic<int>::is_always_lock_free);

thread_local bool on_stop_watch = false;

// The answer and its claim by the watch change together under the mutex,
// so the solve cannot clear an answer the watch has claimed but not taken.
std::mutex answer_mutex;
StopAnswer answer_set;

bool claim_for(Writer writer) {
  int expected = Nobody;
  return holder.compare_exchange_strong(expected, writer) || expected == writer;
}

void answer_for_the_solve() {
  // A solve that has answered may be ending the process, its statics
  // among them.
  if (holder.load() != Nobody) return;
  StopAnswer answer;
  {
    std::lock_guard<std::mutex> lock(answer_mutex);
    if (!answer_set || !claim_for(StopWatch)) return;
    answer = answer_set;
  }
  int status = answer();
  std::fflush(stdout);
  std::fflush(stderr);
  // The solve's thread may be deep inside the library: nothing of the
  // process's exit (destructors, atexit) may run under it.
  ::_exit(status);
}

// Set once the watch has settled into its wait, past every allocation of
// its start.
std::atomic<bool> watching{false};

void watch_for_a_stop(double wait_seconds) {
  on_stop_watch = true;
  // The watch only polls and never reads, so the pipe stays readable for
  // the integer search's parent.
  pollfd request{stop_signal_fd(), POLLIN, 0};
  watching.store(true);
  watching.notify_all();
  while (stop_signal() == 0) ::poll(&request, 1, -1);
  std::this_thread::sleep_for(std::chrono::duration<double>(wait_seconds));
  answer_for_the_solve();
}

}  // namespace

void start_stop_watch(double wait_seconds) {
  static std::once_flag started;
  std::call_once(started, [=] {
    std::thread(watch_for_a_stop, wait_seconds).detach();
    // The integer search forks: a fork while the new thread still starts
    // (and allocates) could leave the child an allocator's lock that no
    // thread of its own will release, as AddressSanitizer's is.
    watching.wait(false);
  });
}

void set_stop_answer(StopAnswer answer) {
  std::lock_guard<std::mutex> lock(answer_mutex);
  answer_set = std::move(answer);
}

bool claim_the_answer() { return claim_for(on_stop_watch ? StopWatch : Solve); }

bool claim_the_answer_for_last_words() { return claim_for(LastWords); }

bool stop_watch_answers_elsewhere() { return holder.load() == StopWatch && !on_stop_watch; }

void wait_for_the_stop_watch() {
  for (;;) ::pause();
}

}  // namespace solver
