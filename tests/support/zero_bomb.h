#pragma once

#include <cstdint>
#include <string>

// zlib data that inflates, pass after pass, to zero_bytes zero bytes after
// `passes` passes (at least 1), each pass at zlib's best compression. The
// innermost stream repeats one compressed block, so even a bomb of many
// gigabytes is made in a moment.
std::string zero_bomb(std::uint64_t zero_bytes, int passes);
