#pragma once

// A file written beside its target and put in place only when complete
// (output_file_posix.cc, output_file_windows.cc).

#include <string>

struct PendingFile {
  std::string path;  // "" once committed or discarded
  int fd = -1;
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the file unless it was committed.
  ~PendingFile();
};

// Creates a new, empty file in target's directory, named after this
// process. It gets the permissions of the file at target when there is one,
// else those a plain create of target would get. False when the directory
// takes no file. Until it is committed or removed, a termination signal
// removes it too (see remove_pending_file_on_signals).
bool create_pending_file(const std::string& target, PendingFile* file);

// True when a file can be created in target's directory: creates the
// temporary name create_pending_file would, and removes it again.
bool can_create_beside(const std::string& target);

// Writes all of data; false on any failure.
bool write_pending_file(PendingFile& file, const std::string& data);

// Puts the data on disk, closes the file and replaces target with it. On
// failure the file is closed and target is as it was; the destructor
// removes the file.
bool commit_pending_file(PendingFile& file, const std::string& target);

// Makes SIGINT, SIGTERM and SIGHUP (where the platform has them) remove the
// pending file of this process, if there is one, and then end the process
// as the signal does by default.
void remove_pending_file_on_signals();

// The two calls that put a finished file in place; tests replace them to
// make either fail. By default sync_and_close_file and replace_file.
struct CommitCalls {
  bool (*sync_and_close)(int fd);
  bool (*replace)(const std::string& from, const std::string& to);
};
CommitCalls& commit_calls();

// What the platform provides for the above.

// Creates path, failing if anything is there (then *taken is true); the
// descriptor, or -1.
int create_new_file(const std::string& path, bool* taken);
unsigned long current_process_id();
// Gives the open file the permission bits of the regular file at target;
// true when there is none (the file then keeps its own).
bool keep_mode_of(const std::string& target, int fd);
// Flushes the file's data to disk and closes it; false when either fails.
// The file is closed either way.
bool sync_and_close_file(int fd);
// The system call sync_and_close_file flushes with: fsync, _commit on
// Windows. A test puts a failing one here to see a failed flush handled.
using FlushCall = int (*)(int fd);
FlushCall& flush_call();
void close_file(int fd);
void remove_file(const std::string& path);
// Removes path with calls a signal handler may make.
void remove_file_from_signal_handler(const char* path);
// Renames from over to, replacing a file already there.
bool replace_file(const std::string& from, const std::string& to);
