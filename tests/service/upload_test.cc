/*
 * Tests for receive_upload and check_upload. receive_upload pulls a twice-zlib-compressed model
 * from a chunk source and decodes both layers as the chunks come, passing the model to a sink and
 * counting and hashing the packed bytes. check_upload then judges that result against an expected
 * MD5. The cases cover chunk sizes, bytes after the stream, the packed and model limits, a
 * decompression bomb, an oversized header and the verdicts for bad digests, layers and models.
 */
#include "service/exchange/upload.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "tests/service/support/raw_client.h"

namespace service {

namespace {

// Five header lines; the second declares 3 variables, 2 constraints and 1 objective, the counts
// the summary checks expect.
const std::string Header =
    "g3 1 1 0\t# problem t\n 3 2 1 0 0\t# vars, constraints, objectives\n 0 0\n 0 0\n"
    " 0 0 0\n";
// The 50000 repeated bytes make the model far larger than its packed form.
const std::string Model = Header + std::string(50000, 'x');

// A source handing out data in pieces of `step` bytes.
ChunkSource chunks_of(const std::string& data, std::size_t step) {
  // The shared offset lets the non-mutable lambda advance, and copies of the source share one
  // position. Each call yields up to step bytes and returns false once data is used up.
  auto offset = std::make_shared<std::size_t>(0);
  return [data, step, offset](std::string* chunk) {
    if (*offset >= data.size()) return false;
    *chunk = data.substr(*offset, step);
    *offset += chunk->size();
    return true;
  };
}

// Compressed twice, the form an upload takes.
std::string pack(const std::string& text) { return test_compress(test_compress(text)); }

struct Collected {
  std::string model;
  std::size_t pieces = 0;
};

UploadOptions collecting(Collected* into, std::size_t max_model = MaxModelBytes) {
  UploadOptions options;
  options.max_model = max_model;
  // The sink appends every piece, counts it and never refuses.
  options.sink = [into](std::string_view piece) {
    into->model.append(piece);
    ++into->pieces;
    return true;
  };
  return options;
}

TEST(ServiceUpload, DecodesBothPassesAsTheChunksComeWhateverTheirSize) {
  std::string packed = pack(Model);
  // Steps of one byte, an odd 7, 16384, and more than the whole input, so the last case delivers
  // stream and tail in one chunk.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, packed.size() + 5}) {
    Collected got;
    // "TAIL!" stands for five bytes that follow the upload on the connection.
    ReceivedUpload upload = receive_upload(chunks_of(packed + "TAIL!", step), collecting(&got));
    ASSERT_EQ(upload.end, UploadEnd::Complete) << step << upload.detail;
    EXPECT_EQ(upload.packed_bytes, packed.size()) << step;
    EXPECT_EQ(upload.packed_md5, test_md5_hex(packed)) << step;
    EXPECT_TRUE(got.model == Model) << step << ": the sink got " << got.model.size() << " bytes";
    EXPECT_EQ(upload.model_bytes, Model.size()) << step;
    EXPECT_EQ(upload.model_head.rfind(Header, 0), 0u) << step;
    EXPECT_LE(upload.model_head.size(), ModelHeadBytes) << step;
    EXPECT_EQ(upload.packed, "") << "kept only when asked";
    // Only the bytes after the end within the chunk that ended the stream are read.
    std::size_t chunk_end = std::min((packed.size() + step - 1) / step * step, packed.size() + 5);
    // chunk_end rounds packed.size() up to a multiple of step, capped at the data's end. With 1000
    // packed bytes and step 7 it is 1001, one byte read past the end; with step 1 none; with the
    // largest step all five.
    EXPECT_EQ(upload.trailing, chunk_end - packed.size()) << step;
    CheckedUpload checked = check_upload(upload, test_md5_hex(packed));
    EXPECT_EQ(checked.verdict, UploadVerdict::Accepted) << step << checked.reason;
    EXPECT_EQ(checked.summary.variables, 3);
    EXPECT_EQ(checked.summary.constraints, 2);
    EXPECT_EQ(checked.summary.objectives, 1);
  }
}

TEST(ServiceUpload, KeepsThePackedBytesForPeersThatAsk) {
  std::string packed = pack(Model);
  UploadOptions options;
  options.keep_packed = true;
  // Only the packed stream is kept; the trailing "more" is not part of it.
  ReceivedUpload upload = receive_upload(chunks_of(packed + "more", 1000), options);
  ASSERT_EQ(upload.end, UploadEnd::Complete) << upload.detail;
  EXPECT_EQ(upload.packed, packed);
}

TEST(ServiceUpload, ReportsUploadsThatDoNotEndWell) {
  std::string packed = pack(Model);
  // Each case changes one thing: where the data ends, what it is, one limit set one byte below the
  // need, or a sink that refuses.
  struct Case {
    const char* name;
    std::string data;
    std::size_t max_packed;
    std::size_t max_model;
    bool sink_fails;
    UploadEnd want;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() - 3), MaxPackedBytes, MaxModelBytes, false,
       UploadEnd::ConnectionEnded},
      {"nothing", "", MaxPackedBytes, MaxModelBytes, false, UploadEnd::ConnectionEnded},
      {"not zlib", "this is not compressed at all", MaxPackedBytes, MaxModelBytes, false,
       UploadEnd::NotZlib},
      {"over the packed limit", packed, packed.size() - 1, MaxModelBytes, false,
       UploadEnd::TooLarge},
      {"model over its limit", packed, MaxPackedBytes, Model.size() - 1, false,
       UploadEnd::ModelTooLarge},
      {"the sink refuses", packed, MaxPackedBytes, MaxModelBytes, true, UploadEnd::SinkFailed},
  };
  for (const Case& c : cases) {
    UploadOptions options;
    options.max_packed = c.max_packed;
    options.max_model = c.max_model;
    // The other cases leave the sink unset, so an upload without a sink must decode too.
    if (c.sink_fails) options.sink = [](std::string_view) { return false; };
    ReceivedUpload upload = receive_upload(chunks_of(c.data, 1000), options);
    EXPECT_EQ(upload.end, c.want) << c.name;
    // Every end other than Complete must carry a reason.
    EXPECT_FALSE(upload.detail.empty()) << c.name;
  }
  // A model of exactly its limit is taken whole: the limit is the most allowed.
  UploadOptions exact;
  exact.max_model = Model.size();
  ReceivedUpload upload = receive_upload(chunks_of(packed, 1000), exact);
  EXPECT_EQ(upload.end, UploadEnd::Complete) << upload.detail;
  EXPECT_EQ(upload.model_bytes, Model.size());
}

TEST(ServiceUpload, PacksOfExactlyTheCeilingAreTakenAndOneByteMoreIsNot) {
  std::string at_ceiling = test_pack_to_size(Header, MaxPackedBytes);
  // Asserting the size first separates a helper that missed its target from an upload wrongly
  // refused.
  ASSERT_EQ(at_ceiling.size(), MaxPackedBytes);
  ReceivedUpload upload = receive_upload(chunks_of(at_ceiling, 16384), UploadOptions{});
  ASSERT_EQ(upload.end, UploadEnd::Complete) << upload.detail;
  EXPECT_EQ(check_upload(upload, test_md5_hex(at_ceiling)).verdict, UploadVerdict::Accepted);

  std::string over = test_pack_to_size(Header, MaxPackedBytes + 1);
  ASSERT_EQ(over.size(), MaxPackedBytes + 1);
  EXPECT_EQ(receive_upload(chunks_of(over, 16384), UploadOptions{}).end, UploadEnd::TooLarge);
}

TEST(ServiceUpload, AModelPastItsLimitStopsTheDecodingThere) {
  // 64 MiB of one byte packs to a few hundred bytes: a small decompression bomb.
  const std::size_t limit = 1024 * 1024;
  // Sixty-four MiB of spaces after the header.
  std::string bomb = pack(Header + std::string(64u * 1024 * 1024, ' '));
  ASSERT_LT(bomb.size(), 100'000u);
  Collected got;
  ReceivedUpload upload = receive_upload(chunks_of(bomb, 16384), collecting(&got, limit));
  EXPECT_EQ(upload.end, UploadEnd::ModelTooLarge);
  // 1048576 is the limit, 1024 * 1024, as the detail should show it.
  EXPECT_NE(upload.detail.find("exceeds 1048576 bytes"), std::string::npos) << upload.detail;
  EXPECT_LE(got.model.size(), limit);
  // Decoding stops within one inflate step of the limit.
  EXPECT_LE(upload.model_bytes, limit + 16384);
}

TEST(ServiceUpload, AModelWithABadHeaderIsNotPassedOnPastItsHead) {
  // One first line three times the head's size, so the head fills before the five header lines
  // end.
  std::string long_line = "g3 1 1 0 " + std::string(3 * ModelHeadBytes, '#') + "\n";
  std::string model = long_line + " 3 2 1 0 0\n 0 0\n 0 0\n 0 0 0\n";
  Collected got;
  std::string packed = pack(model);
  ReceivedUpload upload = receive_upload(chunks_of(packed, 1000), collecting(&got));
  ASSERT_EQ(upload.end, UploadEnd::Complete) << upload.detail;
  EXPECT_EQ(upload.model_bytes, model.size());
  EXPECT_EQ(upload.model_head.size(), ModelHeadBytes);
  // The whole model is still counted, but the sink gets at most the head plus two decode steps.
  EXPECT_LT(got.model.size(), ModelHeadBytes + 2 * 16384);
  CheckedUpload checked = check_upload(upload, test_md5_hex(packed));
  EXPECT_EQ(checked.verdict, UploadVerdict::BadModel);
  EXPECT_EQ(checked.reason, "the model's first 5 lines take more than 65536 bytes");
}

TEST(ServiceUpload, ChecksDigestPassesAndModel) {
  std::string inner = test_compress(Model);
  struct Case {
    const char* name;
    std::string packed;
    bool wrong_digest;
    UploadVerdict want;
  } cases[] = {
      {"right", pack(Model), false, UploadVerdict::Accepted},
      {"five lines, no final newline", pack(Header.substr(0, Header.size() - 1)), false,
       UploadVerdict::Accepted},
      {"digest mismatch", pack(Model), true, UploadVerdict::DigestMismatch},
      {"compressed once", test_compress(Model), false, UploadVerdict::BadUpload},
      {"bytes after the inner stream", test_compress(inner + "junk"), false,
       UploadVerdict::BadUpload},
      {"inner stream cut short", test_compress(inner.substr(0, inner.size() - 5)), false,
       UploadVerdict::BadUpload},
      {"compressed three times", test_compress(pack(Model)), false, UploadVerdict::BadModel},
      {"not a model", pack("hello\nworld\n"), false, UploadVerdict::BadModel},
      {"empty model", pack(""), false, UploadVerdict::BadModel},
  };
  for (const Case& c : cases) {
    ReceivedUpload upload = receive_upload(chunks_of(c.packed, 4096), UploadOptions{});
    ASSERT_EQ(upload.end, UploadEnd::Complete) << c.name;
    std::string digest = test_md5_hex(c.packed);
    // The first hex digit becomes another one: '0' turns into '1', anything else into '0'.
    if (c.wrong_digest) digest[0] = digest[0] == '0' ? '1' : '0';
    CheckedUpload checked = check_upload(upload, digest);
    EXPECT_EQ(checked.verdict, c.want) << c.name << ": " << checked.reason;
    // A reason is given exactly when the upload is not accepted.
    EXPECT_EQ(checked.reason.empty(), c.want == UploadVerdict::Accepted) << c.name;
  }
}

}  // namespace

}  // namespace service
