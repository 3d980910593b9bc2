#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "service/base/clock.h"
#include "service/exchange/wire.h"

namespace service {

// TLS I/O of the service's connections under deadlines. The socket is
// non-blocking and every wait for it is a poll that ends at the deadline, so
// a peer that sends slowly, or not at all, cannot hold an operation past it
// however it spaces its bytes.

enum class IoEnd {
  Done,
  Closed,    // the peer closed, the connection failed, or the service is stopping
  TimedOut,  // the deadline passed first
};

struct Channel {
  SSL* ssl = nullptr;
  int fd = -1;        // the socket under ssl, non-blocking
  Deadline deadline;  // for the operations that follow; moved on by the caller per stage
  int stop_fd = -1;   // readable once the service stops; -1: none
};

// Makes fd non-blocking. False when fcntl fails.
bool make_nonblocking(int fd);

// The server side of the TLS handshake. *error says why when it does not finish.
IoEnd channel_handshake(Channel& channel, std::string* error);

// Reads until exactly n bytes have arrived, into *out (what did arrive, when not Done).
IoEnd channel_read_exact(Channel& channel, std::size_t n, std::string* out);

// One SSL_read of at most max bytes, into *out; Done means at least one byte.
IoEnd channel_read_some(Channel& channel, std::size_t max, std::string* out);

// Sends bytes (at most MaxWriteSize of them, so one record) with one SSL_write.
// Sending nothing is Done at once; more than MaxWriteSize is Closed.
IoEnd channel_write(Channel& channel, std::string_view bytes);

// content padded with fill to width (see wire.h), in one write (Closed when
// longer than width).
IoEnd channel_send_field(Channel& channel, std::string_view content, std::size_t width,
                         Fill fill = Fill::Zeros);

enum class Wait { Ready, TimedOut, Stopped };

// Waits until fd is ready for events (POLLIN, POLLOUT), the deadline passes
// or stop_fd (when not -1) becomes readable. An error or hang-up on fd
// counts as ready: the next call on it says what it is.
Wait wait_for_socket(int fd, short events, const Deadline& deadline, int stop_fd);

// After the TLS close notification has gone out: ends the sending side of
// the socket and reads and drops what the peer still sends, until it
// closes, the deadline passes, the service stops or max_bytes went by. Lets
// a peer still sending an upload that was answered early read the answer
// instead of being cut off by a reset.
void drain_until_peer_closes(const Channel& channel, std::size_t max_bytes);

}  // namespace service
