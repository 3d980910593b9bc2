/*
 * Tests the packing of an NL model file for upload. pack_model reads the file, compresses it twice
 * with zlib and returns the payload with its MD5 digest as 32 hexadecimal characters;
 * check_packed_size refuses a payload over the 5,000,000-byte ceiling with one error line. The
 * helpers build models of a chosen size: generated_model gives text that compresses like a real
 * model, and noise_packing_to searches for random bytes whose double compression is an exact byte
 * count. Each failing case is judged by what it prints to standard error, captured by
 * ConsoleCapture with its stamp removed.
 */
#include "client/model/packing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zero_bomb.h"

namespace {

// Inflates packed into a buffer of the expected size; zlib writes the real length back and the
// buffer is cut to it. A buffer too small makes uncompress return an error, which fails the
// expectation.
std::string uncompress_all(const std::string& packed, std::size_t size) {
  uLongf length = size;
  std::string output(size, '\0');
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(output.data()), &length,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
            Z_OK);
  output.resize(length);
  return output;
}

// A nonlinear NL model of about `bytes` bytes whose body varies enough to
// compress as real models do.
std::string generated_model(std::size_t bytes) {
  std::string model = "g3 1 1 0\n 100 50 1 0 0\n 50 1\n 0 0\n 100 100 100\n";
  // A fixed seed gives the same model, and so the same compressed size, on every run.
  std::mt19937 generator(11);
  std::uniform_int_distribution<int> variable(0, 99);
  std::uniform_real_distribution<double> coefficient(-100.0, 100.0);
  // Appends blocks of a random coefficient and variable index until the size is reached or passed,
  // so the model ends at most one block past bytes.
  while (model.size() < bytes) {
    model += "o2\nn" + std::to_string(coefficient(generator)) + "\nv" +
             std::to_string(variable(generator)) + "\n";
  }
  return model;
}

TEST(CheckPackedSize, CeilingIsFiveMillionBytes) {
  struct Case {
    std::size_t bytes;
    std::string want_error;
  };
  // The ceiling is inclusive: 5000000 passes and 5000001 fails. The message gives the size in
  // millions of bytes to two places, so 5240000 reads 5.24MB and 5000001 rounds down to 5.00MB.
  const Case cases[] = {
      {0, ""},
      {4999999, ""},
      {5000000, ""},
      {5000001, "ERROR: Compressed file size exceeds the limit (5.00MB > 5MB).\n"},
      {5240000, "ERROR: Compressed file size exceeds the limit (5.24MB > 5MB).\n"},
      {123456789, "ERROR: Compressed file size exceeds the limit (123.46MB > 5MB).\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    EXPECT_EQ(check_packed_size(c.bytes), c.want_error.empty()) << c.bytes;
    EXPECT_EQ(console.err_unstamped(), c.want_error) << c.bytes;
  }
}

TEST(PackModel, CompressesTwiceAndDigestsTheResult) {
  const std::string path = std::string(SOLVE_NL_CORPUS) + "/chemrctb.nl";
  const std::string content = read_text_file(path);
  ConsoleCapture console;
  const std::optional<PackedModel> packed = pack_model(path);
  ASSERT_TRUE(packed);
  EXPECT_EQ(console.err(), "");
  // The payload is undone in two rounds, each into a buffer of the file's size, and only the
  // second round gives the file back.
  const std::string once = uncompress_all(packed->payload, content.size());
  EXPECT_EQ(uncompress_all(once, content.size()), content);
  EXPECT_EQ(packed->digest.size(), 32u);
  EXPECT_EQ(packed->digest, md5_hex(packed->payload));
}

TEST(PackModel, ALargeModelReadInManyPiecesGivesCompressOfCompress) {
  TempDir dir;
  // Six million bytes is well over 50 DeflateSteps, so pack_model must stream the file in many
  // pieces; its result must still equal compressing the whole file twice in single calls.
  const std::string content = generated_model(6'000'000);
  const std::string path = dir.write("large.nl", content);
  ConsoleCapture console;
  const std::optional<PackedModel> packed = pack_model(path);
  ASSERT_TRUE(packed) << console.err();
  EXPECT_EQ(console.err(), "");
  ASSERT_GT(content.size(), 50 * DeflateStep);
  const std::string want = zlib_compress(zlib_compress(content));
  EXPECT_EQ(packed->payload.size(), want.size());
  EXPECT_TRUE(packed->payload == want) << "payload differs from compress(compress(file))";
  EXPECT_EQ(packed->digest, md5_hex(want));
}

// Random bytes of a length whose compress(compress(...)) is exactly `size`
// bytes, found by zlib itself: incompressible data packs to its length plus
// block headers, which grow by one byte with it almost everywhere.
std::string noise_packing_to(std::size_t size) {
  std::mt19937 generator(5);
  std::string noise(size, '\0');
  for (char& byte : noise) byte = static_cast<char>(generator());
  // Starts 200 bytes short, since random data grows slightly when packed.
  long long length = static_cast<long long>(size) - 200;
  for (int round = 0; round < 40; ++round) {
    std::string model = noise.substr(0, static_cast<std::size_t>(length));
    long long miss = static_cast<long long>(size) -
                     static_cast<long long>(zlib_compress(zlib_compress(model)).size());
    if (miss == 0) return model;
    // For the first ten rounds the length moves by the whole miss, which lands near the target
    // fast; after that it moves one byte at a time so it cannot swing back and forth across a size
    // the block headers skip. After 40 rounds with no exact hit the result is "", which the caller
    // asserts against.
    length += round < 10 ? miss : (miss > 0 ? 1 : -1);
  }
  return "";
}

TEST(PackModel, AModelThatPacksToExactlyTheCeilingIsSentWhole) {
  // The payload is exactly PackedLimitBytes, so this shows a payload equal to the ceiling is
  // accepted whole, neither cut nor refused.
  std::string model = noise_packing_to(PackedLimitBytes);
  ASSERT_FALSE(model.empty());
  TempDir dir;
  ConsoleCapture console;
  std::optional<PackedModel> packed = pack_model(dir.write("edge.nl", model));
  ASSERT_TRUE(packed) << console.err();
  EXPECT_EQ(packed->payload.size(), PackedLimitBytes);
  EXPECT_EQ(packed->payload, zlib_compress(zlib_compress(model)));
  EXPECT_EQ(packed->digest, md5_hex(packed->payload));
}

TEST(PackModel, StopsOnAnEmptyMissingOrOversizedModel) {
  TempDir dir;
  // A directory named like a model must fail to open just as a missing file does.
  std::filesystem::create_directory(dir.file("folder.nl"));
  // Random bytes do not compress, so 5.1 MB of them packs to over 5 MB.
  std::mt19937 generator(7);
  std::string noise(5100000, '\0');
  for (char& byte : noise) byte = static_cast<char>(generator());
  struct Case {
    std::string path, want_error;
  };
  // The empty file is refused before packing; the noise packs to about 5.1 MB, over the ceiling,
  // and is refused with that size in its message.
  const Case cases[] = {
      {dir.write("empty.nl", ""), "ERROR: Model file is empty: " + dir.file("empty.nl") + "\n"},
      {dir.file("missing.nl"), "ERROR: Unable to open file: " + dir.file("missing.nl") + "\n"},
      {dir.file("folder.nl"), "ERROR: Unable to open file: " + dir.file("folder.nl") + "\n"},
      {dir.write("noise.nl", noise), "ERROR: Compressed file size exceeds the limit (5.10MB > 5MB).\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    EXPECT_FALSE(pack_model(c.path)) << c.path;
    EXPECT_EQ(console.err_unstamped(), c.want_error) << c.path;
  }
}

}  // namespace
