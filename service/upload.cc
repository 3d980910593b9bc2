#include "service/upload.h"

#include <memory>

#include <zlib.h>

#include "service/codec.h"
#include "service/wire.h"

namespace service {

namespace {

constexpr std::size_t InflateStep = 16384;

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates chunk into upload->inner. Returns the zlib result; *used is how
// many bytes of chunk the stream took (all of them unless it ended).
int inflate_chunk(z_stream* stream, std::string_view chunk, std::size_t* used,
                  ReceivedUpload* upload) {
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  stream->avail_in = static_cast<uInt>(chunk.size());
  char buffer[InflateStep];
  int result = Z_OK;
  // Call again while input remains or the last call filled the buffer, as
  // more output may be pending inside zlib.
  do {
    stream->next_out = reinterpret_cast<Bytef*>(buffer);
    stream->avail_out = sizeof buffer;
    result = inflate(stream, Z_NO_FLUSH);
    upload->inner.append(buffer, sizeof buffer - stream->avail_out);
    if (upload->inner.size() > MaxModelBytes) return Z_MEM_ERROR;
  } while (result == Z_OK && (stream->avail_in > 0 || stream->avail_out == 0));
  // No progress without more input: the stream simply continues in the next chunk.
  if (result == Z_BUF_ERROR) result = Z_OK;
  *used = chunk.size() - stream->avail_in;
  return result;
}

}  // namespace

ReceivedUpload receive_upload(const ChunkSource& next_chunk, std::size_t max_packed) {
  ReceivedUpload upload;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    upload.end = UploadEnd::NotZlib;
    upload.detail = "cannot start zlib";
    return upload;
  }
  std::unique_ptr<z_stream, InflateEnd> guard(&stream);
  std::string chunk;
  while (next_chunk(&chunk)) {
    std::size_t used = 0;
    int result = inflate_chunk(&stream, chunk, &used, &upload);
    upload.packed.append(chunk, 0, used);
    if (upload.packed.size() > max_packed) {
      upload.end = UploadEnd::TooLarge;
      upload.detail = "the upload exceeds " + std::to_string(max_packed) + " bytes";
      return upload;
    }
    if (result == Z_STREAM_END) {
      upload.end = UploadEnd::Complete;
      upload.trailing = chunk.size() - used;
      return upload;
    }
    if (result != Z_OK) {
      upload.end = result == Z_MEM_ERROR ? UploadEnd::TooLarge : UploadEnd::NotZlib;
      upload.detail = result == Z_MEM_ERROR
                          ? "the decoded upload exceeds " + std::to_string(MaxModelBytes) + " bytes"
                          : "the upload is not zlib data (zlib code " + std::to_string(result) + ")";
      return upload;
    }
  }
  upload.end = UploadEnd::ConnectionEnded;
  upload.detail = "the connection ended after " + std::to_string(upload.packed.size()) +
                  " bytes of the upload";
  return upload;
}

ReceivedUpload receive_upload_over_tls(SSL* ssl, std::size_t max_packed) {
  return receive_upload(
      [ssl](std::string* chunk) { return read_once(ssl, MaxWriteSize, chunk) > 0; },
      max_packed);
}

CheckedUpload check_upload(const ReceivedUpload& upload, std::string_view digest_field) {
  CheckedUpload checked;
  std::string actual = md5_hex(upload.packed);
  if (actual != digest_field) {
    checked.verdict = UploadVerdict::DigestMismatch;
    checked.reason = "the upload's MD5 " + actual + " differs from the digest sent (" +
                     std::string(digest_field.substr(0, DigestWidth)) + ")";
    return checked;
  }
  std::string error;
  if (!inflate_exact(upload.inner, MaxModelBytes, &checked.model_text, &error)) {
    checked.verdict = UploadVerdict::BadUpload;
    checked.reason = "the upload is not compressed twice: " + error;
    return checked;
  }
  if (!check_nl_header(checked.model_text, &checked.summary, &error)) {
    checked.verdict = UploadVerdict::BadModel;
    checked.reason = error;
    checked.model_text.clear();
    return checked;
  }
  checked.verdict = UploadVerdict::Accepted;
  return checked;
}

}  // namespace service
