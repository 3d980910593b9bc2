#pragma once

#include <optional>
#include <string>

// Sets (or with nothing, removes) an environment variable of this process.
// Windows' C runtime cannot hold an empty value: "" removes it there too.
void set_environment(const std::string& name, const std::optional<std::string>& value);
