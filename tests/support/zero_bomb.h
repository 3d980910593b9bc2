#pragma once

#include <cstdint>
#include <string>

// zlib's own one-shot compression of input at level (-1: zlib's default);
// throws when zlib fails.
std::string zlib_compress(const std::string& input, int level = -1);

// zlib data that inflates, pass after pass, to zero_bytes zero bytes after
// `passes` passes (at least 1), each pass at zlib's best compression. The
// innermost stream repeats one compressed block, so even a bomb of many
// gigabytes is made in a moment.
std::string zero_bomb(std::uint64_t zero_bytes, int passes);
