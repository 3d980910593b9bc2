#pragma once

#include <string>

// The model path as the run carries it: the command-line text, with ".nl"
// appended by normalize_model_path when it had no extension.
using ModelPath = std::string;

inline constexpr char ModelExtension[] = ".nl";

// The extension of the path's file name: from its last dot on, except for
// "." and ".." and names whose only dot is the first character ("" then).
std::string path_extension(const std::string& path);

// The path's file name without its extension.
std::string path_stem(const std::string& path);

// Appends ".nl" when the path has no extension, then checks that the
// extension is exactly ".nl". Writes the ERROR line and returns false if not.
bool normalize_model_path(ModelPath& path);

// Checks that something exists at the path, following symbolic links.
// Writes "File ... does not exist." when nothing is there, or a line naming
// the system's reason when the query itself fails; returns false then.
bool model_exists(const ModelPath& path);
