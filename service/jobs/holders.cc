#include "service/jobs/holders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "service/base/log.h"
#include "service/jobs/program.h"
#include "service/jobs/slurm.h"

namespace service {

namespace {

constexpr auto ManageStep = std::chrono::milliseconds(20);
constexpr std::int64_t AskRetryNs = NanosPerSecond;
constexpr std::int64_t CheckEveryNs = 2 * NanosPerSecond;
constexpr auto ReleaseWait = std::chrono::seconds(30);

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Ends a pending salloc: on SIGTERM it withdraws its request itself.
void end_ask(Holder& holder) {
  if (holder.salloc_pid < 0) return;
  ::kill(holder.salloc_pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && !program_has_ended(holder.salloc_pid, &status); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i == 49) kill_program(holder.salloc_pid);
  }
  ::close(holder.salloc_fd);
  holder.salloc_pid = holder.salloc_fd = -1;
}

}  // namespace

bool holder_takes_steps(const Holder& holder, const HolderRules& rules, std::int64_t now_ns) {
  return holder.state == HolderState::Idle && holder.ends_ns - now_ns >= rules.step_ns;
}

std::string holders_text(const std::vector<Holder>& holders, int waiting, std::int64_t now_ns) {
  std::vector<std::string> parts;
  int held = 0, asked = 0;
  for (const Holder& holder : holders) {
    if (holder.gone) continue;
    if (holder.state == HolderState::Asking) {
      ++asked;
      continue;
    }
    ++held;
    std::int64_t age = now_ns > holder.since_ns ? (now_ns - holder.since_ns) / NanosPerSecond : 0;
    parts.push_back(holder.id + (holder.state == HolderState::Busy ? " busy" : " idle") +
                    " for " + std::to_string(age) + " s");
  }
  if (asked > 0) parts.push_back(std::to_string(asked) + " asked for");
  if (waiting > 0) parts.push_back(std::to_string(waiting) + " solves waiting for one");
  std::string text = "holders: " + std::to_string(held);
  if (parts.empty()) return text;
  text += " (";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", " : "") + parts[i];
  return text + ")";
}

HolderPlan plan_holders(const std::vector<Holder>& holders, int waiting,
                        const HolderRules& rules, std::int64_t now_ns) {
  HolderPlan plan;
  int asking = 0, busy = 0, idle = 0;
  for (const Holder& holder : holders) {
    if (holder.state == HolderState::Asking) ++asking;
    if (holder.state == HolderState::Busy) ++busy;
    if (holder_takes_steps(holder, rules, now_ns)) ++idle;
  }
  int held = asking + busy + idle;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const Holder& holder = holders[i];
    if (holder.state != HolderState::Idle) continue;
    if (!holder_takes_steps(holder, rules, now_ns)) {
      plan.release.push_back(i);  // retired: a fresh one takes its place when wanted
    } else if (now_ns - holder.since_ns > rules.idle_release_ns && held > rules.min_holders &&
               waiting == 0) {
      plan.release.push_back(i);
      --held;
    }
  }
  int wanted = std::clamp(busy + waiting, rules.min_holders, rules.max_holders);
  if (held < wanted) plan.ask = wanted - held;
  if (held > wanted) plan.give_up_asks = std::min(asking, held - wanted);
  return plan;
}

HolderPool::HolderPool(const SlurmSettings& settings, const HolderRules& rules,
                       const ServiceClock& clock)
    : settings_(settings), rules_(rules), clock_(clock), name_(holder_name(settings.spool)) {
  release_at_start();
  manager_ = std::thread([this] { manage(); });
}

HolderPool::~HolderPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  manager_.join();
  std::vector<std::string> ids;
  for (Holder& holder : holders_) {
    end_ask(holder);
    if (!holder.id.empty()) ids.push_back(holder.id);
  }
  for (const std::string& id : ids) cancel_job(id);
  auto end = std::chrono::steady_clock::now() + ReleaseWait;
  while (!ids.empty() && std::chrono::steady_clock::now() < end) {
    std::string error;
    std::optional<std::vector<SlurmHolder>> seen = list_holders(name_, &error);
    if (seen && std::none_of(seen->begin(), seen->end(), [](const SlurmHolder& h) {
          return job_is_live(h.state);
        })) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ids.empty()) log_event("Slurm: released " + std::to_string(ids.size()) + " holders");
}

// A holder of an earlier run has no solve the service still follows: its
// steps are those of solves whose clients lost their answer.
void HolderPool::release_at_start() {
  std::string error;
  std::optional<std::vector<SlurmHolder>> found = list_holders(name_, &error);
  if (found && !found->empty()) {
    for (const SlurmHolder& holder : *found) cancel_job(holder.id);
    log_event("Slurm: cancelled " + std::to_string(found->size()) +
              " holders left by an earlier run (" + name_ + ")");
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.spool, ec)) {
    if (entry.path().filename().string().rfind("solve-service-job-", 0) == 0) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

TakenHolder HolderPool::take(const std::function<JobWatch()>& watch, std::int64_t limit_ns) {
  TakenHolder taken;
  std::int64_t start = clock_.now_ns();
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  changed_.notify_all();
  for (;;) {
    std::int64_t now = clock_.now_ns();
    taken.waited_ns = now - start;
    for (Holder& holder : holders_) {
      if (!holder_takes_steps(holder, rules_, now)) continue;
      holder.state = HolderState::Busy;
      holder.since_ns = now;
      taken.end = TakeEnd::Taken;
      taken.id = holder.id;
      --waiting_;
      return taken;
    }
    JobWatch seen = watch();
    if (seen != JobWatch::Wanted || stopping_) {
      taken.end = TakeEnd::Unwanted;
      taken.watch = stopping_ ? JobWatch::ServiceStopping : seen;
      break;
    }
    if (!refusal_.empty()) {
      taken.end = TakeEnd::Refused;
      taken.words = refusal_;
      break;
    }
    if (taken.waited_ns > limit_ns) {
      taken.end = TakeEnd::TimedOut;
      taken.unreachable = !unreachable_.empty();
      taken.words = taken.unreachable ? unreachable_
                                      : "every one of " + std::to_string(holders_.size()) +
                                            " holders busy or asked for";
      break;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  --waiting_;
  changed_.notify_all();
  return taken;
}

void HolderPool::hand_back(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Holder& holder : holders_) {
    if (holder.id != id) continue;
    holder.state = HolderState::Idle;
    holder.since_ns = clock_.now_ns();
  }
  changed_.notify_all();
}

void HolderPool::hand_back_lost(const std::string& id) {
  std::string error;
  std::optional<SlurmJob> seen = query_job(id, &error);
  // With the controller away nothing is known: the holder is kept, and a
  // step that cannot start in it is tried again.
  if (!seen && controller_unreachable(error)) {
    hand_back(id);
    return;
  }
  if (seen && seen->state == "RUNNING") {
    hand_back(id);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(holders_, [&](const Holder& holder) { return holder.id == id; });
  log_event("Slurm: holder " + id + " lost (" + (seen ? seen->state : error) + ")");
  changed_.notify_all();
}

void HolderPool::manage() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    std::int64_t now = clock_.now_ns();
    read_asks(now);
    HolderPlan plan = plan_holders(holders_, waiting_, rules_, now);
    std::vector<std::string> released;
    for (auto it = plan.release.rbegin(); it != plan.release.rend(); ++it) {
      released.push_back(holders_[*it].id);
      holders_.erase(holders_.begin() + static_cast<long>(*it));
    }
    for (int i = 0; i < plan.ask && now >= next_ask_ns_; ++i) start_ask(now);
    for (auto it = holders_.rbegin(); it != holders_.rend() && plan.give_up_asks > 0; ++it) {
      if (it->state != HolderState::Asking) continue;
      end_ask(*it);
      if (!it->id.empty()) released.push_back(it->id);
      it->gone = true;
      --plan.give_up_asks;
    }
    std::erase_if(holders_, [](const Holder& holder) { return holder.gone; });
    if (!released.empty()) {
      lock.unlock();
      for (const std::string& id : released) {
        if (!id.empty()) cancel_job(id);
      }
      log_event("Slurm: released " + std::to_string(released.size()) + " idle holders");
      lock.lock();
    }
    if (now >= next_check_ns_) {
      next_check_ns_ = now + CheckEveryNs;
      lock.unlock();
      std::string error;
      std::optional<std::vector<SlurmHolder>> seen = list_holders(name_, &error);
      lock.lock();
      if (seen) {
        drop_vanished(*seen, now);
        std::vector<std::string> strangers = strangers_in(*seen);
        if (!strangers.empty()) {
          lock.unlock();
          for (const std::string& id : strangers) cancel_job(id);
          log_event("Slurm: cancelled " + std::to_string(strangers.size()) +
                    " holders this service does not follow");
          lock.lock();
        }
      }
    }
    changed_.wait_for(lock, ManageStep);
  }
}

void HolderPool::start_ask(std::int64_t now) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::string error;
  int pid = start_program(salloc_command(settings_), pipe_fds[1], &error);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    failed_ask(error, now);
    return;
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  Holder holder;
  holder.since_ns = now;
  holder.salloc_pid = pid;
  holder.salloc_fd = pipe_fds[0];
  holders_.push_back(holder);
}

// Reads what each pending salloc has said, and acts on those that ended.
void HolderPool::read_asks(std::int64_t now) {
  for (Holder& holder : holders_) {
    if (holder.salloc_pid < 0) continue;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(holder.salloc_fd, buffer, sizeof buffer)) > 0) {
      holder.salloc_output.append(buffer, static_cast<std::size_t>(got));
    }
    if (holder.id.empty()) holder.id = allocation_of(holder.salloc_output);
    int status = 0;
    if (!program_has_ended(holder.salloc_pid, &status)) continue;
    ::close(holder.salloc_fd);
    holder.salloc_pid = holder.salloc_fd = -1;
    if (status == 0 && !holder.id.empty() &&
        holder.salloc_output.find("Granted job allocation") != std::string::npos) {
      granted(holder, now);
    } else {
      failed_ask(last_line(holder.salloc_output), now);
      holder.gone = true;
    }
  }
  std::erase_if(holders_, [](const Holder& holder) { return holder.gone; });
}

void HolderPool::granted(Holder& holder, std::int64_t now) {
  holder.state = HolderState::Idle;
  holder.since_ns = holder.granted_ns = now;
  holder.ends_ns = now + std::int64_t{settings_.hold_minutes} * 60 * NanosPerSecond;
  refusal_.clear();
  unreachable_.clear();
  changed_.notify_all();
}

void HolderPool::failed_ask(const std::string& words, std::int64_t now) {
  next_ask_ns_ = now + AskRetryNs;
  if (controller_unreachable(words)) {
    unreachable_ = words;
  } else {
    refusal_ = words.empty() ? "salloc failed" : words;
  }
  log_event("Slurm: no holder: " + words);
  changed_.notify_all();
}

// Holders under this service's name that it does not know at two checks
// running: allocations that came back with a controller's saved state
// after their salloc had been given up, or left by an earlier run. The
// first sighting may be a grant whose salloc has not been read yet.
std::vector<std::string> HolderPool::strangers_in(const std::vector<SlurmHolder>& seen) {
  std::vector<std::string> unknown, again;
  for (const SlurmHolder& listed : seen) {
    if (!job_is_live(listed.state)) continue;
    bool known = std::any_of(holders_.begin(), holders_.end(),
                             [&](const Holder& holder) { return holder.id == listed.id; });
    if (known) continue;
    if (std::find(strangers_.begin(), strangers_.end(), listed.id) != strangers_.end()) {
      again.push_back(listed.id);
    } else {
      unknown.push_back(listed.id);
    }
  }
  strangers_ = unknown;
  return again;
}

// Idle holders that Slurm no longer runs (a node lost while idle, a time
// limit passed) are forgotten; the plan asks for others as needed.
void HolderPool::drop_vanished(const std::vector<SlurmHolder>& seen, std::int64_t listed_ns) {
  std::erase_if(holders_, [&](const Holder& holder) {
    // One granted while the list was made may not be in it yet.
    if (holder.state != HolderState::Idle || holder.granted_ns >= listed_ns) return false;
    bool running = std::any_of(seen.begin(), seen.end(), [&](const SlurmHolder& listed) {
      return listed.id == holder.id && listed.state == "RUNNING";
    });
    if (!running) log_event("Slurm: holder " + holder.id + " is gone");
    return !running;
  });
}

std::string HolderPool::state_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return holders_text(holders_, waiting_, clock_.now_ns());
}

}  // namespace service
