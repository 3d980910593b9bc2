/*
 * Builds zlib bombs for tests without compressing the whole payload. innermost_stream compresses
 * three real blocks of zeros, copies the one that repeats as often as needed, adds the compressed
 * remainder and patches the checksum. zero_bomb wraps that in further passes of zlib_compress.
 * deflate_some is the shared loop that drains deflate's output for one input.
 */
#include "tests/support/zero_bomb.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace {

// 1 MiB: each copy of the repeated compressed block stands for this many zeros.
constexpr std::size_t Block = std::size_t{1} << 20;

// Feeds input to the stream with the given flush and returns what it gives.
std::string deflate_some(z_stream* stream, const std::vector<unsigned char>& input,
                         std::size_t size, int flush) {
  std::string output;
  std::vector<unsigned char> area(65536);
  stream->next_in = const_cast<unsigned char*>(input.data());
  stream->avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  do {
    stream->next_out = area.data();
    stream->avail_out = static_cast<uInt>(area.size());
    result = deflate(stream, flush);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    output.append(reinterpret_cast<const char*>(area.data()), area.size() - stream->avail_out);
  } while (stream->avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  return output;
}

// After a full flush deflate starts afresh, byte-aligned: every further
// block of zeros compresses to the same bytes, and only the trailing
// Adler-32 depends on the count (for n zeros it is (n mod 65521) << 16 | 1).
std::string innermost_stream(std::uint64_t zero_bytes) {
  const std::vector<unsigned char> zeros(Block, 0);
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  const std::uint64_t blocks = zero_bytes / Block;
  const std::size_t rest = static_cast<std::size_t>(zero_bytes % Block);
  std::string out;
  if (blocks > 0) {
    // The first block differs from later ones because it carries the zlib header, so the second
    // and third are compared to prove the repeat.
    const std::string first = deflate_some(&stream, zeros, Block, Z_FULL_FLUSH);
    const std::string repeated = deflate_some(&stream, zeros, Block, Z_FULL_FLUSH);
    if (deflate_some(&stream, zeros, Block, Z_FULL_FLUSH) != repeated) {
      throw std::runtime_error("blocks of zeros do not repeat");
    }
    // Three blocks were fed to the stream, but the output gets only the first plus blocks - 1
    // copies, so it encodes exactly blocks blocks before the tail.
    out = first;
    out.reserve(first.size() + (blocks - 1) * repeated.size() + 64);
    for (std::uint64_t block = 1; block < blocks; ++block) out += repeated;
  }
  // The tail ends with the stream's own Adler-32, which covers three blocks plus rest. With no
  // whole blocks that checksum is already right and is left alone.
  std::string tail = deflate_some(&stream, zeros, rest, Z_FINISH);
  deflateEnd(&stream);
  if (blocks > 0) {
    // For n zeros the Adler-32 sums are A = 1 and B = n mod 65521. For 3 MiB, n = 3145728, B =
    // 720, so adler = 720 << 16 | 1.
    const std::uint32_t adler = static_cast<std::uint32_t>(zero_bytes % 65521) << 16 | 1;
    for (int i = 0; i < 4; ++i) {
      // Overwrites the last four bytes big-endian, the order zlib stores the checksum in.
      tail[tail.size() - 4 + i] = static_cast<char>(adler >> (24 - 8 * i));
    }
  }
  return out + tail;
}

}  // namespace

std::string zero_bomb(std::uint64_t zero_bytes, int passes) {
  std::string data = innermost_stream(zero_bytes);
  // One pass leaves the innermost stream bare; each further pass compresses the previous result
  // again.
  for (int pass = 1; pass < passes; ++pass) data = zlib_compress(data, 9);
  return data;
}

std::string zlib_compress(const std::string& input, int level) {
  // compressBound gives the worst-case size, so the buffer is big enough, and length is then cut
  // to what compress2 wrote.
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  std::string output(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(output.data()), &length,
                reinterpret_cast<const Bytef*>(input.data()), input.size(), level) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  output.resize(length);
  return output;
}
