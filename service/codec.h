#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace service {

// zlib and MD5 over byte strings (std::string holds bytes throughout).

// Lowercase hexadecimal MD5 of data: 32 characters.
std::string md5_hex(std::string_view data);

// One zlib pass at the default level (as zlib's compress does). Returns false
// when zlib fails; *out is then of no use.
bool compress_once(std::string_view data, std::string* out);

// `passes` zlib passes, one after another. Returns false when one fails.
bool compress_passes(std::string_view data, int passes, std::string* out);

// Inflates one zlib stream that must end exactly at the end of data (no bytes
// after it) and produce at most max_out bytes. Returns false with a reason in
// *error when the data is not such a stream.
bool inflate_exact(std::string_view data, std::size_t max_out, std::string* out,
                   std::string* error);

}  // namespace service
