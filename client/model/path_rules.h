#pragma once

// The platform's path grammar, as the model checks and the solution path use
// it (path_rules_posix.cc, path_rules_windows.cc).

#include <optional>
#include <string>

// Where the file name starts: after the last separator (and on Windows after
// a drive name such as C:).
std::size_t file_name_start(const std::string& path);

// Where the file name ends: the end of the path (on Windows the first colon
// after file_name_start, which begins an alternate stream name).
std::size_t file_name_end(const std::string& path);

// The path made absolute against the current directory, as the platform
// does it (Windows also turns "/" into "\\" and resolves "." and "..").
// Nothing, with the system's reason, when that fails.
std::optional<std::string> absolute_path(const std::string& path, std::string* reason);

// directory + separator + name. On Windows the separator is added even when
// the directory ends in one (a root gives C:\\plant.sol), as the file system
// accepts it; POSIX gives "/plant.sol", since a leading "//" may mean
// something else there.
std::string join_directory_and_name(const std::string& directory, const std::string& name);
