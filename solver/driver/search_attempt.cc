/*
 * Runs one Bonmin search in a forked child and collects its reports through a pipe. The child
 * encodes each incumbent and its final result as raw bytes tagged with a kind byte. The parent
 * polls the pipe and the stop-signal descriptor until end of file, the deadline or a signal,
 * feeding bytes to MessageReader. MessageReader decodes only whole messages and keeps partial ones
 * for the next read. Incumbents are merged into *best as they arrive, so a point sent before a
 * crash is kept. Afterwards a child still running is killed, and the child is always reaped.
 */
#include "solver/driver/search_attempt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "solver/driver/last_words.h"
#include "solver/driver/stop_signal.h"

namespace solver {

namespace {

// The child's messages: one kind byte, then its fields as the machine holds
// them (parent and child are the same program).
constexpr char IncumbentMessage = 'I';
// The first byte of each message picks its decoder; any other byte marks the stream as damaged.
constexpr char ResultMessage = 'R';

// The child's sending: a failed write means the parent is gone.
void send_to_parent(int fd, const std::string& bytes) {
  // _exit runs no atexit handlers or static destructors of the child's copy of the driver; the
  // parent sees "exit status 3".
  if (!write_fully(fd, bytes.data(), bytes.size())) ::_exit(3);
}

template <typename T>
void put(std::string* bytes, const T& value) {
  // Host byte layout, readable only because the reader is the same program on the same machine.
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_doubles(std::string* bytes, const std::vector<double>& values) {
  // A uint64 count comes first: three doubles take 8 + 24 bytes.
  put(bytes, static_cast<std::uint64_t>(values.size()));
  bytes->append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

std::string result_message(const MinlpResult& r) {
  std::string bytes(1, ResultMessage);
  // Fields go in exactly the order take_result reads them; end travels as an int.
  put(&bytes, static_cast<int>(r.end));
  put(&bytes, r.has_point);
  put(&bytes, r.objective);
  put(&bytes, r.best_bound);
  put(&bytes, r.nodes);
  put(&bytes, r.nlp_solves);
  put(&bytes, r.nlp_seconds);
  put(&bytes, r.evaluation_seconds);
  put(&bytes, r.total_seconds);
  put(&bytes, static_cast<std::uint64_t>(r.failure.size()));
  bytes += r.failure;
  put_doubles(&bytes, r.x);
  return bytes;
}

// What the parent has read of the child's messages so far.
class MessageReader {
 public:
  void add(const char* data, std::size_t size) { bytes_.append(data, size); }

  // Takes every whole message in the bytes read: incumbents into *best,
  // the result into *result. False on bytes no child of ours sends.
  bool take(bool maximize, Incumbent* best, MinlpResult* result, bool* has_result) {
    while (!bytes_.empty()) {
      // Each message is parsed from just past its kind byte.
      at_ = 1;
      bool whole = bytes_[0] == IncumbentMessage ? take_incumbent(maximize, best)
                   : bytes_[0] == ResultMessage  ? take_result(result, has_result)
                                                 : (bad_ = true, false);
      if (bad_) return false;
      // An incomplete message stays in bytes_ untouched, so the next add can complete it.
      if (!whole) return true;
      bytes_.erase(0, at_);
    }
    return true;
  }

 private:
  template <typename T>
  bool get(T* value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  bool get_doubles(std::vector<double>* values) {
    std::uint64_t count = 0;
    if (!get(&count)) return false;
    // A count above 2^28 doubles (2 GiB) is treated as damage rather than as a partial message, so
    // the reader neither waits for it nor allocates it.
    if (count > (1u << 28)) return bad_ = true, false;
    // Dividing rather than multiplying count keeps the test from overflowing.
    if ((bytes_.size() - at_) / sizeof(double) < count) return false;
    values->resize(count);
    std::memcpy(values->data(), bytes_.data() + at_, count * sizeof(double));
    at_ += count * sizeof(double);
    return true;
  }

  bool take_incumbent(bool maximize, Incumbent* best) {
    double objective = 0;
    std::vector<double> x;
    if (!get(&objective) || !get_doubles(&x)) return false;
    // The points are decoded even when they do not improve, so their bytes are consumed.
    if (improves(*best, objective, maximize)) *best = {true, std::move(x), objective};
    return true;
  }

  bool take_result(MinlpResult* r, bool* has_result) {
    int end = 0;
    std::uint64_t failure_size = 0;
    if (!get(&end) || !get(&r->has_point) || !get(&r->objective) || !get(&r->best_bound) ||
        !get(&r->nodes) || !get(&r->nlp_solves) || !get(&r->nlp_seconds) ||
        !get(&r->evaluation_seconds) || !get(&r->total_seconds) || !get(&failure_size)) {
      return false;
    }
    // The failure text is checked for completeness before substr reads it.
    if (bytes_.size() - at_ < failure_size) return false;
    r->failure = bytes_.substr(at_, failure_size);
    at_ += failure_size;
    if (!get_doubles(&r->x)) return false;
    // Fields of *r may already hold values from an earlier incomplete attempt; a later take
    // overwrites them all.
    r->end = static_cast<MinlpEnd>(end);
    *has_result = true;
    return true;
  }

  std::string bytes_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// The child dies with the driver; a driver already gone before the death
// signal was set shows as another parent.
[[noreturn]] void run_child(const Problem& problem, MinlpSettings settings, int out,
                            pid_t driver) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A driver that died between fork and prctl leaves the child reparented, so getppid differs and
  // the child quits.
  if (::getppid() != driver) ::_exit(1);
  // A crash here ends the attempt; the parent, not the child, says so.
  disarm_last_words();
  // With default handlers, a crash kills the child by a signal that how_it_ended names, and the
  // driver's stop handling stays in the parent.
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT}) std::signal(s, SIG_DFL);
  settings.on_incumbent = [out](const std::vector<double>& x, double objective) {
    std::string bytes(1, IncumbentMessage);
    put(&bytes, objective);
    put_doubles(&bytes, x);
    send_to_parent(out, bytes);
  };
  MinlpResult result = solve_with_bonmin(problem, settings);
  // _exit does not flush stdio, so the library's buffered output is flushed here.
  std::fflush(stdout);
  send_to_parent(out, result_message(result));
  ::_exit(0);
}

// Yields, for example, "SIGABRT (Aborted)" or "exit status 3".
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    int s = WTERMSIG(status);
    return signal_name(s) + " (" + strsignal(s) + ")";
  }
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "an unknown end";
}

using Clock = std::chrono::steady_clock;

// Reads into reader what the child has written so far, without waiting
// for more.
void read_what_is_there(int fd, MessageReader* reader) {
  char buffer[65536];
  // A timeout of 0 means poll reports only data already there.
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    reader->add(buffer, static_cast<std::size_t>(got));
  }
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to poll's int range; a passed deadline gives 0, so poll returns at once and the
  // attempt ends OverTime.
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

bool improves(const Incumbent& best, double candidate, bool maximize) {
  if (!best.found) return true;
  return maximize ? candidate > best.objective : candidate < best.objective;
}

AttemptEnd run_attempt(const Problem& problem, MinlpSettings settings, double wall_seconds,
                       bool maximize, Incumbent* best) {
  AttemptEnd end;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    end.crash = std::string("no pipe: ") + std::strerror(errno);
    return end;
  }
  // Flushed before fork so that buffered output is not printed a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t driver = ::getpid();
  pid_t child = ::fork();
  if (child < 0) {
    end.crash = std::string("no child process: ") + std::strerror(errno);
    ::close(ends[0]);
    ::close(ends[1]);
    return end;
  }
  if (child == 0) {
    ::close(ends[0]);
    run_child(problem, std::move(settings), ends[1], driver);
  }
  ::close(ends[1]);
  Clock::time_point deadline =
      Clock::now() + std::chrono::microseconds(static_cast<long long>(wall_seconds * 1e6));
  MessageReader reader;
  bool has_result = false, open = true;
  // Crashed stays the kind unless one of the exits below changes it.
  end.kind = AttemptEnd::Crashed;
  while (open) {
    pollfd watched[2] = {{ends[0], POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
    // With no stop-signal descriptor (negative), only the pipe is watched.
    int ready = ::poll(watched, stop_signal_fd() >= 0 ? 2 : 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // The signal is checked before the timeout and the data, so a stop that comes with either is
    // reported as Interrupted.
    if (stop_signal() != 0) {
      // A point the search sent before the stop is the stop's to answer
      // with, even when both came in the same wait.
      read_what_is_there(ends[0], &reader);
      reader.take(maximize, best, &end.result, &has_result);
      end.kind = AttemptEnd::Interrupted;
      break;
    }
    if (ready == 0) {
      end.kind = AttemptEnd::OverTime;
      break;
    }
    char buffer[65536];
    ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is end of file; bytes that came before it were already added and are decoded
    // just below.
    if (got <= 0) {
      open = false;
    } else {
      reader.add(buffer, static_cast<std::size_t>(got));
    }
    if (!reader.take(maximize, best, &end.result, &has_result)) {
      end.crash = "a damaged message from the search";
      break;
    }
  }
  // open is still true after a signal, a timeout or damaged bytes; the child may still be running
  // then, so it is killed.
  if (open) ::kill(child, SIGKILL);
  ::close(ends[0]);
  int status = 0;
  // The child is reaped in every case, and its status feeds how_it_ended.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Finished needs both end of file and a whole result; end of file without a result takes its
  // crash words from the exit status.
  if (!open && has_result) end.kind = AttemptEnd::Finished;
  if (!open && !has_result && end.crash.empty()) end.crash = how_it_ended(status);
  return end;
}

}  // namespace solver
