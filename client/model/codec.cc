/*
 * Provides zlib compression, zlib decompression and MD5 hex digests for payloads. DeflatePass
 * keeps one z_stream across add calls and ends it with finish; compress_payload feeds it in
 * DeflateStep pieces. Decoding runs inflate_all again while the data still starts with a zlib
 * header, reusing two buffers and bounding both each pass's output and the number of passes.
 */
#include "client/model/codec.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>

#include "client/console/console.h"

// started_ records whether setup worked, so every later call returns false and the destructor ends
// the stream only when it began.
DeflatePass::DeflatePass() { started_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }

DeflatePass::~DeflatePass() {
  if (started_) deflateEnd(&stream_);
}

bool DeflatePass::add(std::string_view piece, Payload* output) {
  return run(piece, Z_NO_FLUSH, output);
}

bool DeflatePass::finish(Payload* output) { return run({}, Z_FINISH, output); }

bool DeflatePass::run(std::string_view piece, int flush, Payload* output) {
  if (!started_) return false;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  stream_.avail_in = static_cast<uInt>(piece.size());
  unsigned char area[DeflateStep];
  for (;;) {
    stream_.next_out = area;
    stream_.avail_out = sizeof area;
    const int result = deflate(&stream_, flush);
    if (result == Z_STREAM_ERROR) return false;
    // Only the bytes deflate wrote are kept: the area's size minus the room it left free.
    output->append(reinterpret_cast<const char*>(area), sizeof area - stream_.avail_out);
    // Under Z_FINISH the loop keeps draining full areas until zlib reports the stream's end.
    if (result == Z_STREAM_END) return true;
    // Room left over means deflate has taken all the input it was given.
    if (flush == Z_NO_FLUSH && stream_.avail_out != 0) return true;
  }
}

std::optional<Payload> compress_payload(std::string_view input) {
  Payload output;
  DeflatePass pass;
  bool ok = true;
  // For example, 150000 bytes go in as pieces of 65536, 65536 and 18928, and finish then flushes
  // what zlib still holds.
  for (std::size_t at = 0; ok && at < input.size(); at += DeflateStep) {
    ok = pass.add(input.substr(at, DeflateStep), &output);
  }
  if (!ok || !pass.finish(&output)) {
    log_error("Compression failed.");
    return std::nullopt;
  }
  return output;
}

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    // Only a broken crypto library gets here; no payload can match this.
    return std::string();
  }
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two characters, high half first, so MD5's 16 bytes give 32.
    text.push_back(Hex[digest[i] >> 4]);
    text.push_back(Hex[digest[i] & 0x0F]);
  }
  return text;
}

bool inflate_all(std::string_view input, Payload* output, std::size_t max_output) {
  output->clear();
  z_stream stream{};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  if (inflateInit(&stream) != Z_OK) {
    log_error("Decompression failed.");
    return false;
  }
  unsigned char area[InflateStep];
  bool ok = true;
  for (;;) {
    stream.next_out = area;
    stream.avail_out = sizeof area;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      log_error("Decompression failed: " + std::to_string(result));
      ok = false;
      break;
    }
    const std::size_t produced = sizeof area - stream.avail_out;
    // Checked before the bytes are kept, so the output never holds more.
    if (produced > max_output - output->size()) {
      log_error("Decompressed solution exceeds the limit of " + std::to_string(max_output) +
                " bytes.");
      ok = false;
      break;
    }
    output->append(reinterpret_cast<const char*>(area), produced);
    if (result == Z_STREAM_END) break;
  }
  // Reached on success and on both failures, so the stream's memory is released each time.
  inflateEnd(&stream);
  return ok;
}

bool looks_like_zlib(std::string_view data) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x78) return false;
  const auto second = static_cast<unsigned char>(data[1]);
  return second == 0x01 || second == 0x9C || second == 0xDA;
}

bool decode_solution_payload(Payload* payload, const DecodeLimits& limits) {
  Payload inflated;
  // With passes set to 8, data compressed twice inflates in passes 0 and 1; pass 2 finds no zlib
  // header and the loop ends.
  for (int pass = 0; looks_like_zlib(*payload); ++pass) {
    // The data decides how many passes there are, up to the limit: a stream
    // that inflates to itself would go on for ever.
    if (pass == limits.passes) {
      log_error("Solution is compressed more than " + std::to_string(limits.passes) + " times.");
      return false;
    }
    if (!inflate_all(*payload, &inflated, limits.pass_bytes)) return false;
    // The swap makes the inflated bytes the payload and hands the old buffer back as the next
    // pass's target, which inflate_all clears first.
    payload->swap(inflated);
  }
  return true;
}
