#include "service/exchange/wire.h"

#include <climits>

namespace service {

std::string pad_field(std::string_view content, std::size_t width, Fill fill) {
  std::string field(content.substr(0, width));
  field.resize(width, static_cast<char>(fill));
  return field;
}

std::string_view field_text(std::string_view field) {
  return field.substr(0, field.find('\0'));
}

std::string reply_code_field(int code) { return pad_field(std::to_string(code), ReplyCodeWidth); }

bool send_field(SSL* ssl, std::string_view content, std::size_t width) {
  if (content.size() > width) return false;
  return send_bytes(ssl, pad_field(content, width));
}

bool send_bytes(SSL* ssl, std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > MaxWriteSize) return false;
  int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
  return written == static_cast<int>(bytes.size());
}

bool send_in_chunks(SSL* ssl, std::string_view bytes, std::size_t chunk) {
  if (chunk == 0 || chunk > MaxWriteSize) return false;
  for (std::size_t done = 0; done < bytes.size(); done += chunk) {
    if (!send_bytes(ssl, bytes.substr(done, chunk))) return false;
  }
  return true;
}

bool read_exact(SSL* ssl, std::size_t n, std::string* out) {
  out->clear();
  while (out->size() < n) {
    std::string piece;
    if (read_once(ssl, n - out->size(), &piece) <= 0) return false;
    out->append(piece);
  }
  return true;
}

int read_once(SSL* ssl, std::size_t max, std::string* out) {
  out->assign(max < static_cast<std::size_t>(INT_MAX) ? max : INT_MAX, '\0');
  int got = SSL_read(ssl, out->data(), static_cast<int>(out->size()));
  out->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return got;
}

}  // namespace service
