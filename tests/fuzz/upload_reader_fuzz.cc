// libFuzzer target: the service's upload reader. The first two bytes of an
// input choose the size of the chunks the rest arrives in; the rest goes
// through both inflate passes with small limits. Checked on every input:
// the limits hold, the MD5 and the kept bytes are those of what was taken,
// and an accepted model is exactly what zlib itself makes of the upload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

#include "service/exchange/codec.h"
#include "service/exchange/upload.h"

namespace {

constexpr std::size_t MaxPacked = 1 << 20;
constexpr std::size_t MaxModel = 1 << 20;

void require(bool condition) {
  if (!condition) std::abort();
}

// Plain one-shot zlib, as an independent decoder: the stream at the start of
// data, at most `limit` bytes of output; false when it is not one.
bool plain_inflate(std::string_view data, std::size_t limit, std::string* out,
                   std::size_t* used) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  out->clear();
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK && out->size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - stream.avail_out);
  }
  *used = data.size() - stream.avail_in;
  inflateEnd(&stream);
  return result == Z_STREAM_END && out->size() <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t step = 1 + (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8);
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t offset = 0;
  std::string sunk;
  service::UploadOptions options;
  options.max_packed = MaxPacked;
  options.max_model = MaxModel;
  options.keep_packed = true;
  options.sink = [&sunk](std::string_view piece) {
    sunk.append(piece);
    return true;
  };
  service::ReceivedUpload upload = service::receive_upload(
      [&](std::string* chunk) {
        if (offset >= body.size()) return false;
        *chunk = std::string(body.substr(offset, step));
        offset += chunk->size();
        return true;
      },
      options);

  require(upload.packed_bytes <= body.size() && upload.packed_bytes <= MaxPacked + step);
  require(upload.packed == body.substr(0, upload.packed_bytes));
  require(upload.model_head.size() <= service::ModelHeadBytes);
  require(sunk.size() <= upload.model_bytes && sunk.size() <= MaxModel);
  require(upload.model_head == std::string_view(sunk).substr(0, upload.model_head.size()) ||
          sunk.size() < upload.model_head.size());
  require((upload.end == service::UploadEnd::Complete) == upload.detail.empty());
  if (upload.end != service::UploadEnd::Complete) return 0;

  require(upload.model_bytes <= MaxModel);
  require(upload.packed_md5 == service::md5_hex(upload.packed));
  require(upload.packed_bytes + upload.trailing == offset);
  service::CheckedUpload checked = service::check_upload(upload, upload.packed_md5);
  require(checked.verdict != service::UploadVerdict::DigestMismatch);
  if (checked.verdict != service::UploadVerdict::Accepted) return 0;

  std::string inner;
  std::string model;
  std::size_t used = 0;
  std::size_t inner_used = 0;
  require(plain_inflate(upload.packed, MaxModel + 65536 + 2 * upload.packed.size(), &inner,
                        &used));
  require(used == upload.packed.size());
  require(plain_inflate(inner, MaxModel, &model, &inner_used));
  require(inner_used == inner.size());
  require(model.size() == upload.model_bytes);
  require(sunk == model);
  return 0;
}
