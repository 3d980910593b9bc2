#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>
#include <sys/types.h>

namespace service {

// Whole-file reads and atomic whole-file writes.

// Reads the file at path into *out. Returns false with a reason in *error,
// also when it holds more than max_bytes.
bool read_whole_file(const std::string& path, std::string* out, std::string* error,
                     std::size_t max_bytes = SIZE_MAX);

// The system call that flushes the temporary file to disk before the
// rename; a test puts a failing one in its place.
using FileSyncCall = int (*)(int fd);

// Replaces the file at path by content, atomically: writes a temporary file
// in the same directory with the given mode (and the owner and group of the
// file it replaces, when there is one), flushes it to disk, renames it over
// path and flushes the directory. On failure the temporary file is
// removed, path is left as it was, and *error holds the reason.
bool write_file_atomically(const std::string& path, const std::string& content,
                           mode_t mode, std::string* error, FileSyncCall sync = ::fsync);

// Flushes directory's entries to disk: a rename or an unlink in it is
// durable only then. False when it cannot be opened or flushed.
bool sync_directory(const std::string& directory);

// The name write_file_atomically gives its temporary file for path: "."
// + the file name + "." + six characters mkstemp chooses, in the same directory.
bool is_temporary_name_for(const std::string& path, const std::string& name);

// Removes the temporary files beside path that an interrupted
// write_file_atomically left (a kill between their creation and the
// rename); *removed counts them. Call only while nothing writes path. False
// with the reason when the directory cannot be read or one cannot be removed.
bool remove_stale_temporaries(const std::string& path, std::size_t* removed,
                              std::string* error);

}  // namespace service
