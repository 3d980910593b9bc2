/*
 * Builds MD5 sums in pieces through OpenSSL's EVP interface and runs repeated zlib compression.
 * Any failing EVP step resets the context, so later md5_add calls do nothing and md5_finish_hex
 * returns "". compress_passes feeds each pass's output into the next.
 */
#include "service/exchange/codec.h"

#include <memory>

#include <openssl/evp.h>
#include <zlib.h>

namespace service {

Md5Sum md5_start() {
  Md5Sum sum{std::unique_ptr<EVP_MD_CTX, MdCtxFree>(EVP_MD_CTX_new())};
  // A failed init drops the context, so the whole sum finishes as "".
  if (sum.ctx && EVP_DigestInit_ex(sum.ctx.get(), EVP_md5(), nullptr) != 1) sum.ctx.reset();
  return sum;
}

void md5_add(Md5Sum& sum, std::string_view piece) {
  if (sum.ctx && EVP_DigestUpdate(sum.ctx.get(), piece.data(), piece.size()) != 1) {
    sum.ctx.reset();
  }
}

std::string md5_finish_hex(Md5Sum& sum) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!sum.ctx || EVP_DigestFinal_ex(sum.ctx.get(), digest, &length) != 1) return std::string();
  // The reset after finishing makes a second finish return "".
  sum.ctx.reset();
  return hex_text(digest, length);
}

std::string hex_text(const unsigned char* bytes, std::size_t count) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // The high nibble comes first, so byte 0x3c gives "3c".
    text.push_back(Hex[bytes[i] >> 4]);
    text.push_back(Hex[bytes[i] & 0x0f]);
  }
  return text;
}

std::string md5_hex(std::string_view data) {
  Md5Sum sum = md5_start();
  md5_add(sum, data);
  return md5_finish_hex(sum);
}

bool compress_once(std::string_view data, std::string* out) {
  // compressBound is zlib's worst-case size, and compress then rewrites length to the bytes it
  // actually wrote.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  out->assign(length, '\0');
  int result = compress(reinterpret_cast<Bytef*>(out->data()), &length,
                        reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()));
  if (result != Z_OK) return false;
  out->resize(length);
  // The bound is far above what compressible text needs; give the rest back.
  out->shrink_to_fit();
  return true;
}

bool compress_passes(std::string_view data, int passes, std::string* out) {
  // Zero or negative passes copy data unchanged. With two passes, the first pass's output is
  // compressed once more.
  if (passes <= 0) {
    out->assign(data);
    return true;
  }
  std::string current;
  if (!compress_once(data, &current)) return false;
  for (int i = 1; i < passes; ++i) {
    std::string next;
    if (!compress_once(current, &next)) return false;
    current.swap(next);
  }
  out->swap(current);
  return true;
}

}  // namespace service
