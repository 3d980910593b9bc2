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

// Creates a new, empty file in target's directory, with the permissions a
// plain create of target would get. False when the directory takes no file.
bool create_pending_file(const std::string& target, PendingFile* file);

// Writes all of data; false on any failure.
bool write_pending_file(PendingFile& file, const std::string& data);

// Puts the data on disk, closes the file and replaces target with it.
bool commit_pending_file(PendingFile& file, const std::string& target);

// What the platform provides for the above.

// Creates path, failing if anything is there (then *taken is true); the
// descriptor, or -1.
int create_new_file(const std::string& path, bool* taken);
unsigned long current_process_id();
// Flushes the file's data to disk and closes it; false when either fails.
bool sync_and_close_file(int fd);
void close_file(int fd);
void remove_file(const std::string& path);
// Renames from over to, replacing a file already there.
bool replace_file(const std::string& from, const std::string& to);
