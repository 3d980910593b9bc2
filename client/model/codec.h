#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

// Payloads (file contents, compressed data, received data) are byte strings
// held in std::string throughout.
using Payload = std::string;

// Output produced by one inflate call.
inline constexpr std::size_t InflateStep = 16384;

// Input handed to one deflate call, and output taken from one.
inline constexpr std::size_t DeflateStep = 65536;

// One zlib pass (RFC 1950, default level) fed piece by piece. However the
// input is cut into pieces, the output is the bytes zlib's compress() gives
// on the whole of it. Writes nothing to the console.
class DeflatePass {
 public:
  DeflatePass();
  ~DeflatePass();
  DeflatePass(const DeflatePass&) = delete;
  DeflatePass& operator=(const DeflatePass&) = delete;

  // Compresses the next piece and appends what zlib gives out so far to
  // *output. False when zlib fails or could not start the stream.
  bool add(std::string_view piece, Payload* output);
  // Ends the stream and appends the rest of the output. False as add.
  bool finish(Payload* output);

 private:
  bool run(std::string_view piece, int flush, Payload* output);

  z_stream stream_{};
  bool started_ = false;
};

// One zlib pass over the whole input, fed to a DeflatePass in DeflateStep
// pieces: exactly what zlib's compress() gives. Writes "Compression failed."
// and returns nothing when zlib fails.
std::optional<Payload> compress_payload(std::string_view input);

// The MD5 of data as 32 lowercase hexadecimal characters.
std::string md5_hex(std::string_view data);

// What decoding a result may make: at most pass_bytes from any one pass,
// and at most `passes` passes.
struct DecodeLimits {
  std::size_t pass_bytes;
  int passes;
};

// Inflates one zlib stream from input into *output (which it clears), ignoring
// input after the stream's end. On a zlib error writes "Decompression
// failed: " + code, keeps the output of the calls before the failing one
// and returns false. Output that would pass max_output bytes writes
// "Decompressed solution exceeds the limit of N bytes." and returns false,
// with what came before it kept.
bool inflate_all(std::string_view input, Payload* output, std::size_t max_output);

// True for data starting with 0x78 followed by 0x01, 0x9C or 0xDA.
bool looks_like_zlib(std::string_view data);

// Inflates *payload as long as it looks like zlib data, each pass within
// limits.pass_bytes. Returns false, after the ERROR line, when a pass fails
// or passes the limit (inflate_all's lines), or when the payload still looks
// like zlib after limits.passes passes: "Solution is compressed more than
// N times.".
bool decode_solution_payload(Payload* payload, const DecodeLimits& limits);
