#pragma once

#include <optional>
#include <string>
#include <string_view>

// Payloads (file contents, compressed data, received data) are byte strings
// held in std::string throughout.
using Payload = std::string;

// Output produced by one inflate call.
inline constexpr std::size_t InflateStep = 16384;

// The whole file in binary. Writes "Unable to open file: " + path and returns
// nothing when it cannot be opened or read in full; an empty file gives "".
std::optional<Payload> read_file_bytes(const std::string& path);

// One zlib pass (RFC 1950, default level) over the whole input, exactly what
// zlib's compress() gives. Writes "Compression failed." and returns nothing
// when zlib fails.
std::optional<Payload> compress_payload(std::string_view input);

// The MD5 of data as 32 lowercase hexadecimal characters.
std::string md5_hex(std::string_view data);

// Inflates one zlib stream from input into *output (which it clears), ignoring
// input after the stream's end. On a zlib error writes "Decompression
// failed: " + code, keeps the output of the calls before the failing one
// and returns false.
bool inflate_all(std::string_view input, Payload* output);

// True for data starting with 0x78 followed by 0x01, 0x9C or 0xDA.
bool looks_like_zlib(std::string_view data);

// Inflates *payload as long as it looks like zlib data. Returns false, after
// inflate_all has reported, when a pass fails.
bool decode_solution_payload(Payload* payload);
