#include "service/upload.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "tests/service/support/raw_client.h"

namespace service {

namespace {

const std::string Model =
    "g3 1 1 0\t# problem t\n 3 2 1 0 0\t# vars, constraints, objectives\n 0 0\n 0 0\n"
    " 0 0 0\n" + std::string(50000, 'x');

// A source handing out data in pieces of `step` bytes.
ChunkSource chunks_of(const std::string& data, std::size_t step) {
  auto offset = std::make_shared<std::size_t>(0);
  return [data, step, offset](std::string* chunk) {
    if (*offset >= data.size()) return false;
    *chunk = data.substr(*offset, step);
    *offset += chunk->size();
    return true;
  };
}

std::string pack(const std::string& text) { return test_compress(test_compress(text)); }

TEST(ServiceUpload, FindsTheEndOfTheOuterStreamWhateverTheChunks) {
  std::string packed = pack(Model);
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, packed.size() + 5}) {
    ReceivedUpload upload = receive_upload(chunks_of(packed + "TAIL!", step), MaxPackedBytes);
    ASSERT_EQ(upload.end, UploadEnd::Complete) << step << upload.detail;
    EXPECT_EQ(upload.packed, packed) << step;
    // Only the bytes after the end within the chunk that ended the stream are read.
    std::size_t chunk_end = std::min((packed.size() + step - 1) / step * step, packed.size() + 5);
    EXPECT_EQ(upload.trailing, chunk_end - packed.size()) << step;
    CheckedUpload checked = check_upload(upload, test_md5_hex(packed));
    EXPECT_EQ(checked.verdict, UploadVerdict::Accepted) << step << checked.reason;
    EXPECT_EQ(checked.model_text, Model) << step;
    EXPECT_EQ(checked.summary.variables, 3);
    EXPECT_EQ(checked.summary.constraints, 2);
    EXPECT_EQ(checked.summary.objectives, 1);
  }
}

TEST(ServiceUpload, ReportsUploadsThatDoNotEndWell) {
  std::string packed = pack(Model);
  struct Case {
    const char* name;
    std::string data;
    std::size_t limit;
    UploadEnd want;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() - 3), MaxPackedBytes,
       UploadEnd::ConnectionEnded},
      {"nothing", "", MaxPackedBytes, UploadEnd::ConnectionEnded},
      {"not zlib", "this is not compressed at all", MaxPackedBytes, UploadEnd::NotZlib},
      {"over the limit", packed, packed.size() - 1, UploadEnd::TooLarge},
  };
  for (const Case& c : cases) {
    ReceivedUpload upload = receive_upload(chunks_of(c.data, 1000), c.limit);
    EXPECT_EQ(upload.end, c.want) << c.name;
    EXPECT_FALSE(upload.detail.empty()) << c.name;
  }
}

TEST(ServiceUpload, ChecksDigestPassesAndModel) {
  struct Case {
    const char* name;
    std::string packed;
    bool wrong_digest;
    UploadVerdict want;
  } cases[] = {
      {"right", pack(Model), false, UploadVerdict::Accepted},
      {"digest mismatch", pack(Model), true, UploadVerdict::DigestMismatch},
      {"compressed once", test_compress(Model), false, UploadVerdict::BadUpload},
      {"compressed three times", test_compress(pack(Model)), false, UploadVerdict::BadModel},
      {"not a model", pack("hello\nworld\n"), false, UploadVerdict::BadModel},
      {"empty model", pack(""), false, UploadVerdict::BadModel},
  };
  for (const Case& c : cases) {
    ReceivedUpload upload = receive_upload(chunks_of(c.packed, 4096), MaxPackedBytes);
    ASSERT_EQ(upload.end, UploadEnd::Complete) << c.name;
    std::string digest = test_md5_hex(c.packed);
    if (c.wrong_digest) digest[0] = digest[0] == '0' ? '1' : '0';
    CheckedUpload checked = check_upload(upload, digest);
    EXPECT_EQ(checked.verdict, c.want) << c.name << ": " << checked.reason;
    EXPECT_EQ(checked.reason.empty(), c.want == UploadVerdict::Accepted) << c.name;
  }
}

}  // namespace

}  // namespace service
