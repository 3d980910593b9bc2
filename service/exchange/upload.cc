#include "service/exchange/upload.h"

#include <algorithm>

#include <zlib.h>

#include "service/exchange/codec.h"
#include "service/exchange/wire.h"

namespace service {

namespace {

constexpr std::size_t InflateStep = 16384;
constexpr std::size_t HeaderLines = 5;

// One zlib inflate stream, ended when it goes.
struct Inflater {
  z_stream stream{};
  bool started = false;
  Inflater() { started = inflateInit(&stream) == Z_OK; }
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

enum class Step { More, Ended, Failed, Stopped };

struct Decoder {
  Decoder(const UploadOptions& given, ReceivedUpload& into) : options(given), upload(into) {}
  const UploadOptions& options;
  ReceivedUpload& upload;
  Inflater outer;
  Inflater inner;
  Md5Sum packed_sum = md5_start();
  std::size_t inner_bytes = 0;  // what the outer stream gave, the inner stream's bytes
  bool inner_ended = false;
  std::size_t head_lines = 0;
  bool head_settled = false;
  bool feeding_sink = true;
};

// A model whose text takes n bytes was compressed into a stream of at most
// this many (zlib's bound, with room to spare).
std::size_t inner_stream_bound(std::size_t n) { return n + n / 1000 + 1024; }

// Inflates input on stream, handing each piece of output to take. Calls
// again while input remains or the last call filled the buffer, as more
// output may be pending inside zlib. False as soon as take is; *result is
// zlib's last result.
template <typename Take>
bool inflate_input(z_stream& stream, std::string_view input, const Take& take, int* result) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  char buffer[InflateStep];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    *result = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - stream.avail_out;
    if (produced > 0 && !take(std::string_view(buffer, produced))) return false;
  } while (*result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
  return true;
}

void stop(Decoder& decoder, UploadEnd end, std::string detail) {
  decoder.upload.end = end;
  decoder.upload.detail = std::move(detail);
}

// Once the head holds the header lines (or all it may hold), the header is
// checked once; a model that fails it is not passed on any further.
void settle_head(Decoder& decoder, bool whole_model) {
  decoder.head_settled = true;
  NlSummary ignored;
  std::string error;
  decoder.feeding_sink =
      check_model_head(decoder.upload.model_head, whole_model, &ignored, &error);
}

void keep_head(Decoder& decoder, std::string_view piece) {
  std::string& head = decoder.upload.model_head;
  std::size_t room = ModelHeadBytes - head.size();
  std::string_view kept = piece.substr(0, std::min(room, piece.size()));
  head.append(kept);
  decoder.head_lines += static_cast<std::size_t>(std::count(kept.begin(), kept.end(), '\n'));
  if (decoder.head_lines >= HeaderLines || head.size() == ModelHeadBytes) {
    settle_head(decoder, false);
  }
}

bool take_model_piece(Decoder& decoder, std::string_view piece) {
  ReceivedUpload& upload = decoder.upload;
  upload.model_bytes += piece.size();
  if (upload.model_bytes > decoder.options.max_model) {
    stop(decoder, UploadEnd::ModelTooLarge,
         "the decoded model exceeds " + std::to_string(decoder.options.max_model) + " bytes");
    return false;
  }
  if (!decoder.head_settled) keep_head(decoder, piece);
  if (decoder.feeding_sink && decoder.options.sink && !decoder.options.sink(piece)) {
    stop(decoder, UploadEnd::SinkFailed, "the model could not be stored");
    return false;
  }
  return true;
}

// The outer stream's output is the inner stream: it is inflated as it comes.
// A fault in it is noted and the rest dropped, as the digest, checked first,
// is only known at the outer stream's end.
bool feed_inner(Decoder& decoder, std::string_view piece) {
  decoder.inner_bytes += piece.size();
  if (decoder.inner_bytes > inner_stream_bound(decoder.options.max_model)) {
    stop(decoder, UploadEnd::ModelTooLarge,
         "the inner stream exceeds " +
             std::to_string(inner_stream_bound(decoder.options.max_model)) + " bytes");
    return false;
  }
  std::string& problem = decoder.upload.inner_problem;
  if (!problem.empty() || piece.empty()) return true;
  if (decoder.inner_ended || !decoder.inner.started) {
    problem = decoder.inner_ended ? "bytes follow the end of the inner zlib stream"
                                  : "cannot start zlib";
    return true;
  }
  z_stream& stream = decoder.inner.stream;
  int result = Z_OK;
  const auto take = [&](std::string_view out) { return take_model_piece(decoder, out); };
  if (!inflate_input(stream, piece, take, &result)) return false;
  if (result == Z_STREAM_END) {
    decoder.inner_ended = true;
    if (stream.avail_in > 0) problem = "bytes follow the end of the inner zlib stream";
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    problem = "the inner zlib stream is damaged (zlib code " + std::to_string(result) + ")";
  }
  return true;
}

// Inflates chunk with the outer stream; *used is how many of its bytes the
// stream took (all of them unless it ended).
Step feed_outer(Decoder& decoder, std::string_view chunk, std::size_t* used) {
  z_stream& stream = decoder.outer.stream;
  int result = Z_OK;
  const auto take = [&](std::string_view out) { return feed_inner(decoder, out); };
  const bool went_on = inflate_input(stream, chunk, take, &result);
  *used = chunk.size() - stream.avail_in;
  if (!went_on) return Step::Stopped;
  if (result == Z_STREAM_END) return Step::Ended;
  // Z_BUF_ERROR: no progress without more input; the stream goes on in the next chunk.
  if (result == Z_OK || result == Z_BUF_ERROR) return Step::More;
  stop(decoder, UploadEnd::NotZlib,
       "the upload is not zlib data (zlib code " + std::to_string(result) + ")");
  return Step::Failed;
}

void finish(Decoder& decoder) {
  ReceivedUpload& upload = decoder.upload;
  upload.end = UploadEnd::Complete;
  upload.packed_md5 = md5_finish_hex(decoder.packed_sum);
  if (!decoder.inner_ended && upload.inner_problem.empty()) {
    upload.inner_problem = "the inner zlib stream is cut short";
  }
  if (!decoder.head_settled) settle_head(decoder, true);
}

}  // namespace

ReceivedUpload receive_upload(const ChunkSource& next_chunk, const UploadOptions& options) {
  ReceivedUpload upload;
  Decoder decoder{options, upload};
  if (!decoder.outer.started) {
    stop(decoder, UploadEnd::NotZlib, "cannot start zlib");
    return upload;
  }
  std::string chunk;
  while (next_chunk(&chunk)) {
    std::size_t used = 0;
    Step step = feed_outer(decoder, chunk, &used);
    std::string_view taken(chunk.data(), used);
    upload.packed_bytes += used;
    md5_add(decoder.packed_sum, taken);
    if (options.keep_packed) upload.packed.append(taken);
    if (upload.packed_bytes > options.max_packed) {
      stop(decoder, UploadEnd::TooLarge,
           "the upload exceeds " + std::to_string(options.max_packed) + " bytes");
      return upload;
    }
    if (step == Step::Failed || step == Step::Stopped) return upload;
    if (step == Step::Ended) {
      finish(decoder);
      upload.trailing = chunk.size() - used;
      return upload;
    }
  }
  stop(decoder, UploadEnd::ConnectionEnded,
       "the connection ended after " + std::to_string(upload.packed_bytes) +
           " bytes of the upload");
  return upload;
}

ReceivedUpload receive_upload_over_tls(SSL* ssl, std::size_t max_packed) {
  UploadOptions options;
  options.max_packed = max_packed;
  options.keep_packed = true;
  return receive_upload(
      [ssl](std::string* chunk) { return read_once(ssl, MaxWriteSize, chunk) > 0; }, options);
}

bool check_model_head(std::string_view head, bool whole_model, NlSummary* summary,
                      std::string* error) {
  if (!whole_model &&
      static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) < HeaderLines) {
    *error = "the model's first " + std::to_string(HeaderLines) + " lines take more than " +
             std::to_string(ModelHeadBytes) + " bytes";
    return false;
  }
  return check_nl_header(head, summary, error);
}

CheckedUpload check_upload(const ReceivedUpload& upload, std::string_view digest_field) {
  CheckedUpload checked;
  if (upload.packed_md5 != digest_field) {
    checked.verdict = UploadVerdict::DigestMismatch;
    checked.reason = "the upload's MD5 " + upload.packed_md5 + " differs from the digest sent (" +
                     std::string(digest_field.substr(0, 32)) + ")";
    return checked;
  }
  if (!upload.inner_problem.empty()) {
    checked.verdict = UploadVerdict::BadUpload;
    checked.reason = "the upload is not compressed twice: " + upload.inner_problem;
    return checked;
  }
  std::string error;
  bool whole = upload.model_bytes == upload.model_head.size();
  if (!check_model_head(upload.model_head, whole, &checked.summary, &error)) {
    checked.verdict = UploadVerdict::BadModel;
    checked.reason = error;
    return checked;
  }
  checked.verdict = UploadVerdict::Accepted;
  return checked;
}

}  // namespace service
