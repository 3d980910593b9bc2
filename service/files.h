#pragma once

#include <string>
#include <sys/types.h>

namespace service {

// Whole-file reads and atomic whole-file writes.

// Reads the file at path into *out. Returns false with a reason in *error.
bool read_whole_file(const std::string& path, std::string* out, std::string* error);

// Replaces the file at path by content, atomically: writes a temporary file
// in the same directory with the given mode, flushes it to disk, renames it
// over path and flushes the directory. On failure the temporary file is
// removed, path is left as it was, and *error holds the reason.
bool write_file_atomically(const std::string& path, const std::string& content,
                           mode_t mode, std::string* error);

}  // namespace service
