// libFuzzer target: the client's decoding of a result (as many inflate
// passes as the data has), with small limits. Checked on every input
// against zlib driven here in one call per pass: a result that decodes
// within the limits there decodes here to the same bytes and nothing is
// said; any other ends in exactly one ERROR line of the decoder's kinds.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "client/console/console.h"
#include "client/model/codec.h"

namespace {

// Small, so that many inputs run a second; the code is the same at any size.
constexpr DecodeLimits Limits{1 << 16, 4};

void require(bool condition) {
  if (!condition) std::abort();
}

// One pass as one inflate call into room for one byte over the limit; the
// output, or nothing when the stream fails or does not fit.
std::optional<std::string> inflate_within(std::string_view input, std::size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string output(limit + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int result = inflate(&stream, Z_FINISH);
  output.resize(output.size() - stream.avail_out);
  inflateEnd(&stream);
  if (result != Z_STREAM_END || output.size() > limit) return std::nullopt;
  return output;
}

std::optional<std::string> expected_decode(std::string data) {
  for (int pass = 0; looks_like_zlib(data); ++pass) {
    if (pass == Limits.passes) return std::nullopt;
    std::optional<std::string> inflated = inflate_within(data, Limits.pass_bytes);
    if (!inflated) return std::nullopt;
    data = std::move(*inflated);
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Payload payload = input;
  std::ostringstream out;
  std::ostringstream err;
  bool decoded = false;
  {
    ConsoleRedirect redirect(out, err);
    decoded = decode_solution_payload(&payload, Limits);
  }
  require(out.str().empty());
  const std::optional<std::string> want = expected_decode(input);
  require(decoded == want.has_value());
  if (decoded) {
    require(err.str().empty());
    require(payload == *want);
    require(!looks_like_zlib(payload));
    return 0;
  }
  static const std::regex one_error(
      R"(\[\d+\.\ds\] ERROR: (Decompression failed(: -?\d+)?\.?|)"
      R"(Decompressed solution exceeds the limit of 65536 bytes\.|)"
      R"(Solution is compressed more than 4 times\.)\n)");
  require(std::regex_match(err.str(), one_error));
  return 0;
}
