// feed.h - plays a fuzz input as the far side of a socketpair: the bytes
// are written, then that side's writing is shut, so a reader of the near
// side meets the end of the stream after the last byte.
#ifndef FUZZ_FEED_H
#define FUZZ_FEED_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

// A socketpair whose far end carries the input.  The near end belongs to
// the caller (who may let a library close it); end() closes what is left.
class Feed {
 public:
  Feed(const uint8_t *data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    near_ = sv[0];
    far_ = sv[1];
    int big = 1 << 20;
    setsockopt(far_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // What the socket takes at once is written here; a thread writes the
    // rest, so that a large input never blocks the reader.
    fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < size) {
      ssize_t w = send(far_, data + done, size - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += (size_t)w;
    }
    if (done == size) {
      shutdown(far_, SHUT_WR);
      return;
    }
    fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) & ~O_NONBLOCK);
    int fd = far_;
    writer_ = std::thread([fd, data, size, done] {
      size_t at = done;
      while (at < size) {
        ssize_t w = send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (w <= 0) break;  // the near end was closed
        at += (size_t)w;
      }
      shutdown(fd, SHUT_WR);
    });
  }
  ~Feed() {
    if (writer_.joinable()) writer_.join();
    if (far_ >= 0) close(far_);
  }
  Feed(const Feed &) = delete;
  Feed &operator=(const Feed &) = delete;

  bool ok() const { return near_ >= 0; }
  int near() const { return near_; }
  // Closes the near end unless nearClosed says it is closed already; the
  // writer, if any, then ends.
  void closeNear(bool nearClosed) {
    if (!nearClosed && near_ >= 0) close(near_);
    near_ = -1;
  }

 private:
  int near_ = -1;
  int far_ = -1;
  std::thread writer_;
};

#endif
