#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace service {

// zlib and MD5 over byte strings (std::string holds bytes throughout).

// count bytes as lowercase hexadecimal, two characters each.
std::string hex_text(const unsigned char* bytes, std::size_t count);

// Lowercase hexadecimal MD5 of data: 32 characters.
std::string md5_hex(std::string_view data);

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// An MD5 summed piece by piece: md5_start, md5_add for each piece in order,
// md5_finish_hex once. A sum whose start failed finishes as "".
struct Md5Sum {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
};
Md5Sum md5_start();
void md5_add(Md5Sum& sum, std::string_view piece);
std::string md5_finish_hex(Md5Sum& sum);

// One zlib pass at the default level (as zlib's compress does). Returns false
// when zlib fails; *out is then of no use.
bool compress_once(std::string_view data, std::string* out);

// `passes` zlib passes, one after another. Returns false when one fails.
bool compress_passes(std::string_view data, int passes, std::string* out);

}  // namespace service
