#pragma once

#include <string>
#include <vector>

namespace service {

// A program run to its end, as the Slurm runner runs Slurm's commands: no
// shell, standard input from /dev/null, its output collected.

struct ProgramRun {
  bool started = false;    // false: *error in `output`
  bool timed_out = false;  // killed at the time limit
  int status = -1;         // exit status; -1 when it did not exit
  std::string output;      // standard output and standard error, as they came
};

// Runs argv (argv[0] found on the PATH), killing it after time_limit_ms.
ProgramRun run_program(const std::vector<std::string>& argv, int time_limit_ms);

// Starts argv (argv[0] found on the PATH) in the background, standard
// input from /dev/null, standard output and error to output_fd. Its PID,
// or -1 with the reason in *error.
int start_program(const std::vector<std::string>& argv, int output_fd, std::string* error);

// Whether the program of pid has ended, without waiting; then its exit
// status in *status (-1 when a signal ended it), and it is reaped.
bool program_has_ended(int pid, int* status);

// Kills the program of pid with SIGKILL and reaps it.
void kill_program(int pid);

// In a child between fork and exec (async-signal-safe): no signal blocked,
// SIGPIPE at its default, as a program started from a shell has them.
void reset_signals_for_exec();

// name as a program to start from another folder: a path holding a '/'
// made absolute against the working folder; a bare name, found on the
// PATH, as it is.
std::string program_from_anywhere(const std::string& name);

// Whether name is an executable file: a path when it holds a '/', else a
// name found on the PATH.
bool is_executable_program(const std::string& name);

}  // namespace service
