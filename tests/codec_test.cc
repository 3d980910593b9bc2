/*
 * Tests the codec against zlib and a second MD5. DeflatePass, fed in pieces of any size, and
 * compress_payload must give exactly the bytes of zlib_compress. md5_hex is checked on the RFC
 * 1321 vectors and on the corpus. inflate_all is checked on truncated, corrupt and empty input and
 * on an output limit; looks_like_zlib is checked on header pairs; decode_solution_payload is
 * checked on repeated zlib layers under a pass count and a per-pass byte limit. Every failure is
 * checked as the exact error line captured from standard error, without its stamp.
 */
#include "client/model/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zero_bomb.h"

namespace {

// The largest size_t, so the output limit never stops inflate_all.
constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  // A fixed seed gives the same incompressible bytes on every run; each value is cut to its low
  // byte.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  // Only the .nl files; the sort gives a fixed order, as directory_iterator's order is
  // unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() == ".nl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#ifdef _WIN32
// The system's own MD5 (CNG), an implementation independent of ours.
std::string reference_md5(const std::string& path) {
  const std::string content = read_text_file(path);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // A failure returns "", which can never equal a 32-digit digest, so the comparison fails instead
  // of the test crashing.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) return "";
  unsigned char digest[16];
  const NTSTATUS status =
      BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(content.data())),
                 static_cast<ULONG>(content.size()), digest, sizeof digest);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status != 0) return "";
  std::string text;
  for (unsigned char byte : digest) {
    // High nibble first, in lowercase, the layout md5_hex returns.
    text.push_back("0123456789abcdef"[byte >> 4]);
    text.push_back("0123456789abcdef"[byte & 15]);
  }
  return text;
}
#else
// md5sum from coreutils, an implementation independent of ours.
std::string reference_md5(const std::string& path) {
  // The path is quoted for the shell; md5sum prints the digest first, so the first 32 characters
  // are the digest.
  const std::string command = "md5sum '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char line[256] = {};
  // An empty result on a failed popen or read, which fails the comparison.
  if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) return "";
  return std::string(line).substr(0, 32);
}
#endif

TEST(DeflatePass, SameBytesAsCompressWhateverThePieces) {
  // Text that compresses, then bytes that do not, so that the pieces end
  // inside matches and inside stored stretches alike.
  std::string input;
  // About 300 KB of lines that repeat every 977 numbers, so that deflate finds matches, then 200
  // KB of random bytes that it stores.
  for (int i = 0; input.size() < 300000; ++i) input += " C" + std::to_string(i % 977) + "\no2\nv7\n";
  input += random_bytes(200000, 4);
  // One call's output is the reference: the stream must not depend on where the input is cut.
  const std::string want = zlib_compress(input);
  // piece sizes, cycled; 0 hands deflate an empty piece now and then.
  const std::vector<std::vector<std::size_t>> cuttings = {
      {1}, {7, 0, 4093}, {DeflateStep - 1, 3}, {DeflateStep}, {1 << 20}, {input.size()},
  };
  for (const std::vector<std::size_t>& sizes : cuttings) {
    DeflatePass pass;
    Payload output;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      // The last piece is clipped to what is left. A 0 in the cycle passes an empty piece, and the
      // loop still moves on, as the next sizes are not zero.
      const std::size_t size = std::min(sizes[i % sizes.size()], input.size() - at);
      ASSERT_TRUE(pass.add(std::string_view(input).substr(at, size), &output)) << sizes[0];
      at += size;
    }
    ASSERT_TRUE(pass.finish(&output)) << sizes[0];
    EXPECT_EQ(output.size(), want.size()) << "pieces of " << sizes[0];
    // EXPECT_TRUE keeps a failure's report to the piece size instead of printing both
    // half-megabyte strings.
    EXPECT_TRUE(output == want) << "pieces of " << sizes[0];
  }
}

TEST(CompressPayload, MatchesZlibOnTheCorpusAndRoundTrips) {
  for (const auto& file : corpus_files()) {
    const std::string content = read_text_file(file.string());
    const std::optional<Payload> packed = compress_payload(content);
    ASSERT_TRUE(packed) << file;
    EXPECT_EQ(*packed, zlib_compress(content)) << file;
    // uncompress takes the buffer's capacity in length and returns the size it wrote; the buffer
    // is exactly the original size.
    uLongf length = content.size();
    std::string restored(length, '\0');
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(restored.data()), &length,
                         reinterpret_cast<const Bytef*>(packed->data()), packed->size()),
              Z_OK);
    EXPECT_EQ(length, content.size());
    EXPECT_EQ(restored, content) << file;
  }
  // The empty input still gives the 8-byte stream of nothing.
  EXPECT_EQ(compress_payload("")->size(), 8u);
}

TEST(Md5Hex, Rfc1321Vectors) {
  // The last vector is eighty characters built by the lambda, longer than one 64-byte MD5 block.
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         std::string eight_times;
         for (int i = 0; i < 8; ++i) eight_times += "1234567890";
         return eight_times;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : vectors) EXPECT_EQ(md5_hex(input), digest) << input;
}

TEST(Md5Hex, AgreesWithAnotherImplementationOnTheCorpus) {
  for (const auto& file : corpus_files()) {
    EXPECT_EQ(md5_hex(read_text_file(file.string())), reference_md5(file.string())) << file;
  }
}

TEST(InflateAll, InflatesInManyStepsAndIgnoresTrailingBytes) {
  // 123 bytes past three steps, so the output takes four inflate steps, the last partial; the
  // bytes after the stream's end must be ignored with no error.
  const std::string original = random_bytes(3 * InflateStep + 123, 2);
  Payload output;
  ConsoleCapture console;
  EXPECT_TRUE(inflate_all(zlib_compress(original) + "trailing", &output, NoLimit));
  EXPECT_EQ(output, original);
  EXPECT_EQ(console.err(), "");
}

TEST(InflateAll, ReportsTruncatedAndCorruptData) {
  const std::string original = random_bytes(5 * InflateStep, 3);
  const std::string packed = zlib_compress(original);
  std::string corrupt = zlib_compress(std::string(1000, 'a'));
  // Flips bits in the deflate data, past the two header bytes.
  corrupt[4] = static_cast<char>(corrupt[4] ^ 0x55);
  struct Case {
    std::string name, input, want_error;
    bool keeps_output;
  };
  // -5 is zlib's Z_BUF_ERROR, for input that ends early; -3 its Z_DATA_ERROR. A truncated stream
  // keeps what the earlier steps produced, the others nothing.
  const Case cases[] = {
      {"truncated", packed.substr(0, packed.size() * 7 / 10), "-5", true},
      {"corrupt", corrupt, "-3", false},
      {"empty", "", "-5", false},
  };
  for (const Case& c : cases) {
    // Starts as "stale" to show that inflate_all replaces the output instead of appending to it.
    Payload output = "stale";
    ConsoleCapture console;
    EXPECT_FALSE(inflate_all(c.input, &output, NoLimit)) << c.name;
    EXPECT_EQ(console.err_unstamped(), "ERROR: Decompression failed: " + c.want_error + "\n")
        << c.name;
    // What the calls before the failing one produced is kept, and only that.
    if (c.keeps_output) {
      EXPECT_GT(output.size(), 3 * InflateStep) << c.name;
      EXPECT_LT(output.size(), original.size()) << c.name;
      EXPECT_EQ(output, original.substr(0, output.size())) << c.name;
    } else {
      EXPECT_EQ(output, "") << c.name;
    }
  }
}

TEST(InflateAll, StopsBeforeTheOutputPassesItsLimit) {
  // 3.5 inflate steps of output; limits around it, and on a step boundary.
  const std::string original = random_bytes(3 * InflateStep + InflateStep / 2, 4);
  const std::string packed = zlib_compress(original);
  // With 3.5 steps of output: size + 1 and size succeed, while size - 1, a limit on the three-step
  // boundary, one below it and 0 all fail. In every case the output is a prefix no longer than the
  // limit.
  const std::size_t limits[] = {original.size() + 1, original.size(), original.size() - 1,
                                3 * InflateStep, 3 * InflateStep - 1, 0};
  for (const std::size_t limit : limits) {
    Payload output;
    ConsoleCapture console;
    const bool ok = inflate_all(packed, &output, limit);
    // The limit is inclusive: output exactly as long as the limit succeeds.
    EXPECT_EQ(ok, original.size() <= limit) << limit;
    EXPECT_LE(output.size(), limit) << limit;
    EXPECT_EQ(output, original.substr(0, output.size())) << limit;
    EXPECT_EQ(console.err_unstamped(),
              ok ? "" : "ERROR: Decompressed solution exceeds the limit of " +
                            std::to_string(limit) + " bytes.\n")
        << limit;
  }
}

TEST(LooksLikeZlib, AcceptsOnlyTheThreeCommonHeaders) {
  const std::string data(100, 'q');
  // The three accepted second bytes are the ones zlib writes at its fastest, default and best
  // levels; 0x5E, a lone 0x78, plain text and a first byte of 0x79 are refused.
  const std::pair<std::string, bool> cases[] = {
      {std::string("\x78\x01", 2), true},   {std::string("\x78\x9c", 2), true},
      {std::string("\x78\xda", 2), true},   {std::string("\x78\x5e", 2), false},
      {std::string("\x78", 1), false},      {"", false},
      {"x-plain text", false},              {std::string("\x79\x9c", 2), false},
      {zlib_compress(data, 9), true},       {zlib_compress(data, 6), true},
      {zlib_compress(data, 2), false},  // level 2 writes 0x78 0x5E
  };
  // The size labels a failing case, as the input is binary.
  for (const auto& [input, want] : cases) EXPECT_EQ(looks_like_zlib(input), want) << input.size();
}

const std::string Solution = "Optimal solution found\n\nOptions\n3\n1\n1\n0\n2\n0\n2\n2\n1\n2\n";
// 1 MiB per pass and up to 8 passes.
constexpr DecodeLimits Generous{1 << 20, 8};

std::string compressed_times(std::string text, int passes) {
  // With 0 passes the text is returned as it is.
  for (int pass = 0; pass < passes; ++pass) text = zlib_compress(text);
  return text;
}

TEST(DecodeSolutionPayload, UnpacksAsManyPassesAsTheDataHasUpToTheLimit) {
  for (int passes = 0; passes <= 8; ++passes) {
    Payload payload = compressed_times(Solution, passes);
    ConsoleCapture console;
    EXPECT_TRUE(decode_solution_payload(&payload, Generous)) << passes;
    EXPECT_EQ(payload, Solution) << passes;
    EXPECT_EQ(console.err(), "") << passes;
  }
  // Starts with 'x' (0x78), but a space is no accepted second byte, so the text is left as it is.
  Payload plain = "x marks the spot";
  EXPECT_TRUE(decode_solution_payload(&plain, Generous));
  EXPECT_EQ(plain, "x marks the spot");

  // One pass more than allowed, whatever the allowance.
  for (const int allowed : {8, 2, 0}) {
    Payload payload = compressed_times(Solution, allowed + 1);
    ConsoleCapture console;
    EXPECT_FALSE(decode_solution_payload(&payload, {1 << 20, allowed})) << allowed;
    EXPECT_EQ(console.err_unstamped(), "ERROR: Solution is compressed more than " +
                                           std::to_string(allowed) + " times.\n")
        << allowed;
  }
}

TEST(DecodeSolutionPayload, EveryPassIsHeldToTheLimit) {
  // Zeros shrink about a thousand times per pass: the first pass of three
  // gives little, the second about 1 KB, the last 1 MB.
  const std::string zeros(1 << 20, '\0');
  const std::string thrice = compressed_times(zeros, 3);
  const std::string once = zlib_compress(zeros);
  const std::string twice = zlib_compress(once);
  struct Case {
    std::size_t pass_bytes;
    bool ok;
  };
  // The limit holds for each pass's output: one byte under the final 1 MiB fails the last pass,
  // one under the size of `once` fails the second, and one under the size of `twice` fails the
  // first.
  const Case cases[] = {
      {zeros.size(), true},
      {zeros.size() - 1, false},  // the last pass is over
      {once.size() - 1, false},   // the second is over
      {twice.size() - 1, false},  // the first is over
  };
  for (const Case& c : cases) {
    Payload payload = thrice;
    ConsoleCapture console;
    EXPECT_EQ(decode_solution_payload(&payload, {c.pass_bytes, 8}), c.ok) << c.pass_bytes;
    EXPECT_EQ(console.err_unstamped(),
              c.ok ? "" : "ERROR: Decompressed solution exceeds the limit of " +
                              std::to_string(c.pass_bytes) + " bytes.\n")
        << c.pass_bytes;
    if (c.ok) {
      EXPECT_EQ(payload, zeros);
    }
  }
}

TEST(DecodeSolutionPayload, ZeroBombsOfTheTestsInflateToTheirZeros) {
  // The bombs other tests and the benchmark send are what they claim.
  const std::pair<std::uint64_t, int> bombs[] = {{7, 1}, {3 * (1 << 20) + 5, 3}, {1 << 21, 2}};
  for (const auto& [zeros, passes] : bombs) {
    Payload payload = zero_bomb(zeros, passes);
    EXPECT_LT(payload.size(), 4000u) << zeros;
    ConsoleCapture console;
    EXPECT_TRUE(decode_solution_payload(&payload, {4 << 20, passes})) << zeros;
    EXPECT_EQ(payload, std::string(zeros, '\0')) << zeros;
    EXPECT_EQ(console.err(), "") << zeros;
  }
}

TEST(DecodeSolutionPayload, FailsWhenAPassFails) {
  const std::string twice = zlib_compress(zlib_compress("Optimal\n"));
  // Removing six bytes drops the outer stream's Adler-32 and two bytes before it, so the first
  // pass fails with -5.
  Payload payload = twice.substr(0, twice.size() - 6);
  ConsoleCapture console;
  EXPECT_FALSE(decode_solution_payload(&payload, Generous));
  EXPECT_EQ(console.err_unstamped(), "ERROR: Decompression failed: -5\n");
}

}  // namespace
