#include "exchange/wire.h"

#include "model/number_text.h"

std::string padded_field(std::string_view content, std::size_t width) {
  std::string field(content.substr(0, width));
  field.resize(width, '\0');
  return field;
}

int write_buffer(SSL* tls, std::string_view data) {
  return SSL_write(tls, data.data(), static_cast<int>(data.size()));
}

FixedField read_fixed_field(SSL* tls, std::size_t width) {
  FixedField field;
  field.bytes.assign(width, '\0');
  field.read_result = SSL_read(tls, field.bytes.data(), static_cast<int>(width));
  return field;
}

int read_some(SSL* tls, std::size_t max_bytes, std::string* out) {
  const std::size_t old_size = out->size();
  out->resize(old_size + max_bytes);
  const int result = SSL_read(tls, out->data() + old_size, static_cast<int>(max_bytes));
  out->resize(old_size + (result > 0 ? static_cast<std::size_t>(result) : 0));
  return result;
}

std::optional<int> reply_code_value(std::string_view field) {
  // The text ends at the first zero byte, as strtol would see it.
  return parse_int32(std::string(field.substr(0, field.find('\0'))));
}
