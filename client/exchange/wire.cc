/*
 * Thin wrappers over OpenSSL for the fixed-width fields of the exchange: zero-padded writes,
 * single reads into zero-filled buffers, a read bound by a deadline that switches the socket to
 * non-blocking and back, and the parsing of reply codes.
 */
#include "client/exchange/wire.h"

#include <openssl/err.h>

#include "client/model/number_text.h"

std::string padded_field(std::string_view content, std::size_t width) {
  // Longer content is cut and shorter content is padded, so "0.1.0" at width 16 becomes 5
  // characters and 11 zero bytes.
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
  // A short read leaves the tail of the field zero, so bytes always has the full width.
  field.read_result = SSL_read(tls, field.bytes.data(), static_cast<int>(width));
  return field;
}

FixedField read_fixed_field_until(SSL* tls, std::size_t width, std::int64_t deadline,
                                  const Clock& clock) {
  FixedField field;
  field.bytes.assign(width, '\0');
  // OpenSSL holds the socket as an int, a Windows SOCKET included.
  const SocketHandle socket = SSL_get_fd(tls);
  if (!set_socket_blocking(socket, false)) {
    field.read_result = -1;
    return field;
  }
  for (;;) {
    // SSL_get_error reads this thread's error queue, which must hold only
    // what this call left there.
    ERR_clear_error();
    field.read_result = SSL_read(tls, field.bytes.data(), static_cast<int>(width));
    if (field.read_result > 0) break;
    const int error = SSL_get_error(tls, field.read_result);
    // Any other outcome, such as a close that returns 0 or a library error, ends the loop and
    // keeps that result for the caller.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
    const SocketWait wait =
        error == SSL_ERROR_WANT_READ ? SocketWait::Readable : SocketWait::Writable;
    if (!clock.wait_for_socket_until_ns(socket, wait, deadline)) {
      field.timed_out = true;
      break;
    }
  }
  // Runs after every exit from the loop, whether it ended in data, a timeout or an error.
  set_socket_blocking(socket, true);
  return field;
}

int read_some(SSL* tls, std::size_t max_bytes, std::string* out) {
  const std::size_t old_size = out->size();
  out->resize(old_size + max_bytes);
  const int result = SSL_read(tls, out->data() + old_size, static_cast<int>(max_bytes));
  // On a failed read the string shrinks back, so *out never keeps the spare bytes added above.
  out->resize(old_size + (result > 0 ? static_cast<std::size_t>(result) : 0));
  return result;
}

std::optional<int> reply_code_value(std::string_view field) {
  // The text ends at the first zero byte, as strtol would see it.
  return parse_int32(std::string(field.substr(0, field.find('\0'))));
}
