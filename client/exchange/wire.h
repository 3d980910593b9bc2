#pragma once

// The exchange with the solve service, inside the TLS connection. No framing:
// only these fields, back to back, in this order (C = client, S = service).
//
//   #   dir   width  content
//   1   C→S   256    ready token
//   2   S→C   256    token echo: the same 256 bytes
//   3   C→S    16    client version, "0.1.0" and zero bytes
//   4   S→C     8    version reply code: 0 accepts
//   5   C→S    64    API key
//   6   S→C     8    authentication reply code: 0 accepts
//   7   S→C    16    solves remaining, text shown as it is
//   8   C→S    32    md5_hex of the packed model
//   9   C→S     n    packed model, in writes of at most 16384 bytes
//  10   S→C    20    result header, not interpreted
//  11   S→C    32    md5_hex of the result payload
//  12   S→C  rest    result payload, until the service closes
//
// A field the client reads is one TLS read into a zero-filled buffer of the
// field's width: the service sends each field whole in its own record.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/exchange/clock.h"

inline constexpr std::size_t ReadyTokenWidth = 256;
inline constexpr std::size_t VersionWidth = 16;
inline constexpr std::size_t ReplyCodeWidth = 8;
inline constexpr std::size_t ApiKeyWidth = 64;
inline constexpr std::size_t RemainingWidth = 16;
inline constexpr std::size_t DigestWidth = 32;
inline constexpr std::size_t ResultHeaderWidth = 20;
inline constexpr std::size_t TransferChunk = 16384;

// A fixed-width field as read: `width` bytes, zero past what arrived, and the
// result of the read (bytes read; 0 when the peer closed; < 0 on error, and
// when a deadline passed first, which sets timed_out).
struct FixedField {
  std::string bytes;
  int read_result = 0;
  bool timed_out = false;
};

// content cut or padded with zero bytes to width.
std::string padded_field(std::string_view content, std::size_t width);

// One TLS write of data; returns the library's result (bytes written, or <= 0).
int write_buffer(SSL* tls, std::string_view data);

// One TLS read of at most `width` bytes into a zero-filled field.
FixedField read_fixed_field(SSL* tls, std::size_t width);

// The same read, waiting for the peer on clock only until `deadline`; the
// connection's socket is in blocking mode again afterwards.
FixedField read_fixed_field_until(SSL* tls, std::size_t width, std::int64_t deadline,
                                  const Clock& clock);

// One TLS read of at most max_bytes, appended to *out; returns the result.
int read_some(SSL* tls, std::size_t max_bytes, std::string* out);

// The value of a reply code field: strtol-style base 10 (leading whitespace,
// sign, digits, stopping at any other character or a zero byte). Nothing
// when there is no digit or the value does not fit 32 bits.
std::optional<int> reply_code_value(std::string_view field);
