#pragma once

// Linux only: reads the program's state in /proc.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

// Runs program as run_process does, but with its standard output held full
// until the program blocks on its first write there. Its address space is
// then limited to what it has mapped by that moment plus margin_bytes, and
// it runs on. Returns what it wrote after the held bytes, and its status;
// nothing when it ended or was not seen writing before it could be limited.
std::optional<ProcessResult> run_process_with_address_space_margin(
    const std::string& program, const std::vector<std::string>& args,
    const ProcessOptions& options, std::size_t margin_bytes);
