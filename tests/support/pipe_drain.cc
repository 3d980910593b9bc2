/*
 * Reads a child's two pipes together with poll, so a child that fills one pipe never stalls while
 * the other is being waited on.
 */
#include "tests/support/pipe_drain.h"

#include <poll.h>
#include <unistd.h>

void drain_pipes(int out_fd, int err_fd, ProcessResult& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // A failed poll, such as one cut short by a signal, is retried; timeout -1 waits with no
    // limit.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // A zero or failed read ends that stream; fd -1 makes poll skip the entry from then on.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}
