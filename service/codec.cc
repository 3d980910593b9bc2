#include "service/codec.h"

#include <memory>

#include <openssl/evp.h>
#include <zlib.h>

namespace service {

namespace {

constexpr std::size_t InflateStep = 16384;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

std::string md5_hex(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return std::string();
  }
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(Hex[digest[i] >> 4]);
    text.push_back(Hex[digest[i] & 0x0f]);
  }
  return text;
}

bool compress_once(std::string_view data, std::string* out) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  out->assign(length, '\0');
  int result = compress(reinterpret_cast<Bytef*>(out->data()), &length,
                        reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()));
  if (result != Z_OK) return false;
  out->resize(length);
  return true;
}

bool compress_passes(std::string_view data, int passes, std::string* out) {
  std::string current(data);
  for (int i = 0; i < passes; ++i) {
    std::string next;
    if (!compress_once(current, &next)) return false;
    current.swap(next);
  }
  out->swap(current);
  return true;
}

bool inflate_exact(std::string_view data, std::size_t max_out, std::string* out,
                   std::string* error) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    *error = "cannot start zlib";
    return false;
  }
  std::unique_ptr<z_stream, InflateEnd> guard(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  out->clear();
  char buffer[InflateStep];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    int result = inflate(&stream, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - stream.avail_out);
    if (out->size() > max_out) {
      *error = "decoded data exceeds " + std::to_string(max_out) + " bytes";
      return false;
    }
    if (result == Z_STREAM_END) break;
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR && stream.avail_in == 0) {
      *error = "zlib stream is truncated";
    } else {
      *error = "zlib stream is damaged (zlib code " + std::to_string(result) + ")";
    }
    return false;
  }
  if (stream.avail_in != 0) {
    *error = std::to_string(stream.avail_in) + " bytes follow the end of the zlib stream";
    return false;
  }
  return true;
}

}  // namespace service
