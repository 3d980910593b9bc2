#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "service/exchange/nl_header.h"

namespace service {

// The upload (fields 8 and 9): the model compressed twice, with no length.
// Its end is where the outer zlib stream ends. It is decoded as it arrives:
// both passes are undone in step, the MD5 of the packed bytes is summed on
// the way, and the model goes piece by piece to a sink (the job's scratch
// file), so neither the model nor the packed bytes are ever held whole in
// memory, and the model is decoded once.

// The largest upload accepted: the client's own ceiling on the packed size.
constexpr std::size_t MaxPackedBytes = 5'000'000;
// The largest model text accepted after both passes are undone.
constexpr std::size_t MaxModelBytes = 512u * 1024u * 1024u;
// The first bytes of the model, kept for the NL header check: far more than
// the five header lines of any real model take.
constexpr std::size_t ModelHeadBytes = 64u * 1024u;

enum class UploadEnd {
  Complete,         // the outer stream ended
  ConnectionEnded,  // the source ran dry before the outer stream ended
  NotZlib,          // the bytes are not a zlib stream
  TooLarge,         // more than the packed limit arrived before the end
  ModelTooLarge,    // the decoded model passed the model limit: decoding stopped there
  SinkFailed,       // the sink refused a piece of the model
};

struct ReceivedUpload {
  UploadEnd end = UploadEnd::ConnectionEnded;
  std::size_t packed_bytes = 0;  // bytes of the outer stream taken
  std::string packed_md5;        // their lowercase hex MD5, when Complete
  std::size_t trailing = 0;      // bytes received after the outer stream ended
  std::string detail;            // why, when end is not Complete
  std::string inner_problem;     // why the outer stream's content is not one whole
                                 // zlib stream ("" when it is)
  std::size_t model_bytes = 0;   // the length of the model decoded
  std::string model_head;        // its start: through its fifth line end at least (when
                                 // the model has five), at most ModelHeadBytes bytes
  std::string packed;            // the packed bytes, only when keep_packed was asked
};

// Gives the next received bytes in *chunk; false when nothing more comes.
using ChunkSource = std::function<bool(std::string* chunk)>;
// Takes the next piece of the decoded model; false stops the decoding.
using ModelSink = std::function<bool(std::string_view piece)>;

struct UploadOptions {
  std::size_t max_packed = MaxPackedBytes;
  std::size_t max_model = MaxModelBytes;
  // Receives the model while its header is good or not yet known; none: dropped.
  ModelSink sink;
  bool keep_packed = false;  // also keep the packed bytes in ReceivedUpload::packed
};

// Feeds chunks through both inflate passes until the outer stream ends, or
// one of the limits in options is passed, or the sink refuses a piece.
ReceivedUpload receive_upload(const ChunkSource& next_chunk, const UploadOptions& options);

// receive_upload over a blocking TLS connection, reading at most 16384 bytes
// at a time and keeping the packed bytes; for peers in tests.
ReceivedUpload receive_upload_over_tls(SSL* ssl, std::size_t max_packed);

enum class UploadVerdict { Accepted, DigestMismatch, BadUpload, BadModel };

struct CheckedUpload {
  UploadVerdict verdict = UploadVerdict::BadUpload;
  NlSummary summary;   // the model's header counts, when accepted
  std::string reason;  // what was wrong, when not accepted
};

// Checks the NL header at the start of a model of which head is the first
// part (whole_model: all of it). Fills *summary, or false with the reason.
bool check_model_head(std::string_view head, bool whole_model, NlSummary* summary,
                      std::string* error);

// Checks a complete upload: the MD5 of its packed bytes against the digest
// field text (32 lowercase hex), then that it was compressed twice, then the
// NL header of the model.
CheckedUpload check_upload(const ReceivedUpload& upload, std::string_view digest_field);

}  // namespace service
