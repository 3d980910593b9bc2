/*
 * Runs OpenSSL's server-side calls on a non-blocking socket under a deadline. drive repeats one
 * call and, when OpenSSL asks for the socket to become readable or writable, waits through
 * wait_for_socket. That wait polls the socket together with the stop descriptor and ends at the
 * channel's deadline. The handshake, read and write wrappers turn the outcome into an IoEnd.
 * drain_until_peer_closes skips TLS and reads the raw socket once the session is over.
 */
#include "service/network/channel.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>

#include "service/exchange/wire.h"
#include "service/network/tls.h"

namespace service {

namespace {

// Repeats one OpenSSL call until it succeeds, fails, or the deadline passes
// while it waits for the socket. call returns the OpenSSL result (> 0 done).
template <typename Call>
IoEnd drive(Channel& channel, Call call, int* result) {
  // Each pass makes one OpenSSL call. A want-read or want-write result waits and then retries.
  // Every other result ends the loop, including an orderly close, a syscall error and a protocol
  // error.
  for (;;) {
    // SSL_get_error reads the thread's error queue, so older entries would misreport this call's
    // failure.
    ERR_clear_error();
    *result = call();
    if (*result > 0) return IoEnd::Done;
    int reason = SSL_get_error(channel.ssl, *result);
    short events = 0;
    if (reason == SSL_ERROR_WANT_READ) events = POLLIN;
    if (reason == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // Any reason other than the two wants, such as SSL_ERROR_ZERO_RETURN or SSL_ERROR_SSL, is
    // reported as Closed.
    if (events == 0) return IoEnd::Closed;
    Wait wait = wait_for_socket(channel.fd, events, channel.deadline, channel.stop_fd);
    if (wait == Wait::TimedOut) return IoEnd::TimedOut;
    if (wait == Wait::Stopped) return IoEnd::Closed;
  }
}

}  // namespace

bool make_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Wait wait_for_socket(int fd, short events, const Deadline& deadline, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  // With stop_fd at -1 only the socket's entry is polled, so the second pollfd is ignored.
  nfds_t count = stop_fd >= 0 ? 2 : 1;
  for (;;) {
    // The deadline is checked before every poll, so repeated EINTR wakeups cannot stretch the wait
    // past it.
    if (deadline_passed(deadline)) return Wait::TimedOut;
    int got = ::poll(fds, count, next_wait_ms(deadline));
    if (got < 0 && errno == EINTR) continue;
    // Stop is tested before readiness, so a stop that comes with data still wins.
    if (count == 2 && fds[1].revents != 0) return Wait::Stopped;
    if (got != 0) return Wait::Ready;
  }
}

IoEnd channel_handshake(Channel& channel, std::string* error) {
  int result = 0;
  IoEnd end = drive(channel, [&] { return SSL_accept(channel.ssl); }, &result);
  if (end == IoEnd::TimedOut) *error = "TLS handshake not finished within its time limit";
  if (end == IoEnd::Closed) *error = "TLS handshake failed: " + openssl_error_text();
  return end;
}

IoEnd channel_read_some(Channel& channel, std::size_t max, std::string* out) {
  // SSL_read takes an int length, so max is clamped. For example, a max of 4 GiB asks for INT_MAX
  // bytes.
  out->assign(max < static_cast<std::size_t>(INT_MAX) ? max : INT_MAX, '\0');
  int got = 0;
  IoEnd end = drive(
      channel, [&] { return SSL_read(channel.ssl, out->data(), static_cast<int>(out->size())); },
      &got);
  // On anything but Done, *out is emptied, so no zero-filled bytes ever reach the caller.
  out->resize(end == IoEnd::Done ? static_cast<std::size_t>(got) : 0);
  return end;
}

IoEnd channel_read_exact(Channel& channel, std::size_t n, std::string* out) {
  out->clear();
  // Each read asks only for what is still missing. For n = 10 after 4 bytes it asks for 6, so
  // bytes of the next message stay buffered for the next call.
  while (out->size() < n) {
    std::string piece;
    IoEnd end = channel_read_some(channel, n - out->size(), &piece);
    if (end != IoEnd::Done) return end;
    out->append(piece);
  }
  return IoEnd::Done;
}

IoEnd channel_write(Channel& channel, std::string_view bytes) {
  if (bytes.empty()) return IoEnd::Done;
  // The size is checked before the cast to int. Nothing is sent when the bytes exceed the limit.
  if (bytes.size() > MaxWriteSize) return IoEnd::Closed;
  int written = 0;
  // Without partial writes enabled, a successful SSL_write has written it all.
  return drive(
      channel,
      [&] { return SSL_write(channel.ssl, bytes.data(), static_cast<int>(bytes.size())); },
      &written);
}

IoEnd channel_send_field(Channel& channel, std::string_view content, std::size_t width,
                         Fill fill) {
  // An over-long field is refused before any byte is written, so the peer never sees a partial
  // field.
  if (content.size() > width) return IoEnd::Closed;
  return channel_write(channel, pad_field(content, width, fill));
}

void drain_until_peer_closes(const Channel& channel, std::size_t max_bytes) {
  ::shutdown(channel.fd, SHUT_WR);
  // Its 16 KiB size matches TLS's largest record payload; the bytes are only counted and dropped.
  char buffer[16384];
  std::size_t dropped = 0;
  // The loop ends at max_bytes, at the deadline, on stop, or when recv reports the peer's close or
  // an error.
  while (dropped < max_bytes &&
         wait_for_socket(channel.fd, POLLIN, channel.deadline, channel.stop_fd) == Wait::Ready) {
    ssize_t got = ::recv(channel.fd, buffer, sizeof buffer, 0);
    // A wakeup with nothing to read retries the wait, which still honours the deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace service
