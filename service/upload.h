#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "service/nl_header.h"

namespace service {

// The upload (fields 8 and 9): the model compressed twice, with no length.
// Its end is where the outer zlib stream ends.

// The largest upload accepted: the client's own ceiling on the packed size.
constexpr std::size_t MaxPackedBytes = 5'000'000;
// The largest model text accepted after both passes are undone.
constexpr std::size_t MaxModelBytes = 512u * 1024u * 1024u;

enum class UploadEnd {
  Complete,         // the outer stream ended
  ConnectionEnded,  // the peer closed or failed before the outer stream ended
  NotZlib,          // the bytes are not a zlib stream
  TooLarge,         // more than the byte limit arrived before the end
};

struct ReceivedUpload {
  UploadEnd end = UploadEnd::ConnectionEnded;
  std::string packed;        // exactly the bytes of the outer stream
  std::string inner;         // the outer stream inflated: the inner stream
  std::size_t trailing = 0;  // bytes received after the outer stream ended
  std::string detail;        // why, when end is not Complete
};

// Gives the next received bytes in *chunk; false when nothing more comes.
using ChunkSource = std::function<bool(std::string* chunk)>;

// Feeds chunks to inflate until the outer stream ends, keeping the consumed
// bytes and the inflated output, at most max_packed bytes of input.
ReceivedUpload receive_upload(const ChunkSource& next_chunk, std::size_t max_packed);

// receive_upload over a TLS connection, reading at most 16384 bytes at a time.
ReceivedUpload receive_upload_over_tls(SSL* ssl, std::size_t max_packed);

enum class UploadVerdict { Accepted, DigestMismatch, BadUpload, BadModel };

struct CheckedUpload {
  UploadVerdict verdict = UploadVerdict::BadUpload;
  std::string model_text;  // the NL model, when accepted
  NlSummary summary;       // its header counts, when accepted
  std::string reason;      // what was wrong, when not accepted
};

// Checks a complete upload: the MD5 of its packed bytes against the digest
// field text (32 lowercase hex), then inflates the inner stream and checks
// the NL header of the model.
CheckedUpload check_upload(const ReceivedUpload& upload, std::string_view digest_field);

}  // namespace service
