#pragma once

// The exchange between client (C) and service (S), in order. Fixed-width
// text fields are padded with zero bytes, but for field 7, which the client
// shows on its console as it arrives: spaces there. Every field goes out in
// one SSL_write, so it is one TLS record, and a reader takes one field per read.
//
// | #  | dir  | width | content                                               |
// |----|------|-------|-------------------------------------------------------|
// |  1 | C->S |   256 | ready token, lowercase hexadecimal                     |
// |  2 | S->C |   256 | echo of the token, only when it is right               |
// |  3 | C->S |    16 | client version text, "0.1.0"                           |
// |  4 | S->C |     8 | reply code, decimal text; "0" accepts the version      |
// |  5 | C->S |    64 | API key, hexadecimal                                  |
// |  6 | S->C |     8 | reply code; "0" accepts the key                        |
// |  7 | S->C |    16 | solves remaining, decimal text, padded with spaces     |
// |  8 | C->S |    32 | lowercase MD5 hex of field 9                           |
// |  9 | C->S |     n | the model compressed twice with zlib; no length is     |
// |    |      |       | sent, it ends where the outer zlib stream ends         |
// | 10 | S->C |    20 | job header: "<job number> <status word>"               |
// | 11 | S->C |    32 | lowercase MD5 hex of field 12                          |
// | 12 | S->C |  rest | the solution compressed twice with zlib, until close  |
//
// After a rejection (fields 4 and 6) the service closes the connection.

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace service {

constexpr std::size_t ReadyTokenWidth = 256;
constexpr std::size_t VersionWidth = 16;
constexpr std::size_t ReplyCodeWidth = 8;
constexpr std::size_t ApiKeyWidth = 64;
constexpr std::size_t RemainingWidth = 16;
constexpr std::size_t DigestWidth = 32;
constexpr std::size_t JobHeaderWidth = 20;
// The service's reply codes (fields 4 and 6).
constexpr int ReplyAccepted = 0;
constexpr int ReplyVersionRejected = 1;      // field 4: not the accepted version
constexpr int ReplyUnknownKey = 2;           // field 6: no account has this key
constexpr int ReplyNoSolvesLeft = 3;         // field 6: the account has 0 solves left
constexpr int ReplyAccountsUnavailable = 4;  // field 6: the accounts file failed

// The largest write either side makes: the TLS maximum record payload.
constexpr std::size_t MaxWriteSize = 16384;

// What pads a field's text to its width: zero bytes, as the protocol has
// them for the fields the client parses (the reply codes) or takes as they
// are; spaces for the one it shows as it arrives (field 7), so no zero byte
// reaches the user's terminal.
enum class Fill : char { Zeros = '\0', Spaces = ' ' };

// content followed by fill up to width. content must not be longer.
std::string pad_field(std::string_view content, std::size_t width, Fill fill = Fill::Zeros);

// field up to its first zero byte: the text a padded field carries.
std::string_view field_text(std::string_view field);

// An 8-byte reply code field holding code as decimal text.
std::string reply_code_field(int code);

// Sends content padded to width with one SSL_write. Returns false when
// content is longer than width or the write fails.
bool send_field(SSL* ssl, std::string_view content, std::size_t width);

// Sends bytes as they are with one SSL_write (at most MaxWriteSize bytes, so
// one record). Returns false when the write fails or bytes is too long;
// sending nothing succeeds without a write.
bool send_bytes(SSL* ssl, std::string_view bytes);

// Sends bytes in writes of at most chunk bytes each (chunk <= MaxWriteSize).
// Returns false when a write fails.
bool send_in_chunks(SSL* ssl, std::string_view bytes, std::size_t chunk);

// Reads until exactly n bytes have arrived, into *out. Returns false when the
// connection ends or fails first; *out then holds what did arrive.
bool read_exact(SSL* ssl, std::size_t n, std::string* out);

// One SSL_read of at most max bytes, into *out (empty at the end of the
// connection or on failure). Returns SSL_read's result.
int read_once(SSL* ssl, std::size_t max, std::string* out);

}  // namespace service
