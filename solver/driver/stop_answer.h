#pragma once

#include <functional>

// The answer to a stop request (stop_signal.h) that does not wait for the
// solver library. Ipopt sees a request only between its iterations, and one
// factorisation can take minutes; a service that sends SIGTERM kills the
// process a few seconds later. So a thread waits for the request and, when
// the solve has not begun its own answer within a short wait, writes
// the answer the solve has set for that case and ends the process.
//
// Exactly one answer is written per run: whoever first claims it (the
// solve's own report, the thread, a fatal signal's last words) writes it,
// and the others write nothing.

namespace solver {

// Writes the answer to a stop (through report(), report.h) and returns
// the exit status.
using StopAnswer = std::function<int()>;

// Starts the thread, once: after a request it gives the solve wait_seconds
// (stop_wait, options.h) to begin its answer.
void start_stop_watch(double wait_seconds);

// The answer the thread writes should it find none begun; an empty one
// leaves the stop to the solve itself (as the integer search's parent,
// which waits for the signal between its children's messages, does).
// What the answer reads must stay alive and unchanged while it is set.
void set_stop_answer(StopAnswer answer);

// Claims the run's answer for the calling thread (the stop watch's, or
// the solve's): true when it is the first to claim it or already holds it.
bool claim_the_answer();

// The same for a fatal signal's last words (last_words.h). Safe in a
// signal handler.
bool claim_the_answer_for_last_words();

// Whether the stop watch holds the answer and the calling thread is not
// the watch's: the watch then ends the process once it has written it.
// Safe in a signal handler.
bool stop_watch_answers_elsewhere();

// For a thread that has lost the answer to the stop watch: waits, forever,
// for the watch to end the process.
[[noreturn]] void wait_for_the_stop_watch();

}  // namespace solver
