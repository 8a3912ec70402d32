// framing.cpp - see framing.h.
#include "framing.h"

#include "spinwait.h"
#include "wire.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace {

// Output is flushed once this much has gathered, so that a long result
// goes out in large writes while memory per client stays bounded.
const size_t kFlushAt = 64 * 1024;
// The first room a packet's payload gets; it doubles as bytes arrive.
const size_t kFirstRoom = 1024;

// Waits until fd has something to read or deadlineMs (0: no deadline) has
// come.  1 readable, 0 the deadline passed, -1 error.
int waitReadable(int fd, long long deadlineMs) {
  if (deadlineMs == 0) return 1; // the read blocks
  for (;;) {
    long long left = deadlineMs - monotonicMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, left > 60000 ? 60000 : (int)left);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// Reads exactly len bytes into dst, before deadlineMs when it is not 0.
// kPacketRead, kPacketEnd (end of stream before any byte), kPacketBroken
// or kPacketTimedOut.
int readFull(int fd, char *dst, size_t len, long long deadlineMs) {
  size_t got = 0;
  while (got < len) {
    int w = waitReadable(fd, deadlineMs);
    if (w == 0) return kPacketTimedOut;
    if (w < 0) return kPacketBroken;
    ssize_t n = read(fd, dst + got, len - got);
    if (n > 0) {
      got += (size_t)n;
    } else if (n == 0) {
      return got == 0 ? kPacketEnd : kPacketBroken;
    } else if (errno != EINTR) {
      return kPacketBroken;
    }
  }
  return kPacketRead;
}

// Reads len payload bytes into *payload, which grows with what arrives:
// at most about twice the bytes received are held, whatever len says.
// The first got bytes are there already.
int readPayload(int fd, size_t len, long long deadlineMs, std::string *payload,
                size_t got = 0) {
  payload->resize(got);
  while (got < len) {
    size_t room = std::min(len - got, std::max(got, kFirstRoom));
    payload->resize(got + room);
    int w = waitReadable(fd, deadlineMs);
    if (w == 0) return kPacketTimedOut;
    if (w < 0) return kPacketBroken;
    ssize_t n = read(fd, &(*payload)[got], room);
    if (n > 0) {
      got += (size_t)n;
    } else if (n == 0 || errno != EINTR) {
      return kPacketBroken;
    }
    payload->resize(got);
  }
  return kPacketRead;
}

} // namespace

long long monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int readPacketWithin(int fd, size_t maxLength, long long deadlineMs,
                     std::string *payload, std::string *why,
                     long long *announced) {
  char prefix[4];
  int r = readFull(fd, prefix, sizeof prefix, deadlineMs);
  if (r == kPacketEnd) return kPacketEnd;
  if (r == kPacketTimedOut) {
    *why = "no whole packet in time";
    return r;
  }
  if (r != kPacketRead) {
    *why = "connection broken while reading a length";
    return kPacketBroken;
  }
  int len = wireDecodeLength(reinterpret_cast<const unsigned char *>(prefix));
  if (len < 0) {
    *why = "negative packet length " + std::to_string(len);
    *announced = len;
    return kPacketTooLarge;
  }
  if ((size_t)len > maxLength) {
    *why = "packet too large (" + std::to_string(len) + " bytes)";
    *announced = len;
    return kPacketTooLarge;
  }
  r = readPayload(fd, (size_t)len, deadlineMs, payload);
  if (r == kPacketTimedOut) {
    *why = "no whole packet in time";
    return r;
  }
  if (r != kPacketRead) {
    *why = "connection broken inside a packet";
    return kPacketBroken;
  }
  return kPacketRead;
}

void PacketReader::settle() {
  char taken[kAhead];
  while (owed_ > 0) {
    ssize_t n = recv(fd, taken, owed_, MSG_DONTWAIT);
    if (n > 0) {
      owed_ -= (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      owed_ = 0; // the connection is broken; its next read says so
    }
  }
}

int PacketReader::read(size_t maxLength, std::string *payload, std::string *why,
                       long long *announced) {
  settle();
  if (leaveUntilSettled && at_ == have_) {
    at_ = have_ = 0;
    ssize_t n = -1;
    bool seen = spinFor(spinUs, [&] {
      n = recv(fd, ahead_, kAhead, MSG_PEEK | MSG_DONTWAIT);
      return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    });
    while (!seen) {
      n = recv(fd, ahead_, kAhead, MSG_PEEK);
      seen = n >= 0 || errno != EINTR;
    }
    if (n >= 4) {
      int len = wireDecodeLength(reinterpret_cast<const unsigned char *>(ahead_));
      if (len >= 0 && (size_t)len <= maxLength && (size_t)len <= (size_t)n - 4) {
        // All of what was seen is taken when settled, as a read would have
        // taken it; what follows the request stays read ahead.
        payload->assign(ahead_ + 4, (size_t)len);
        owed_ = (size_t)n;
        have_ = (size_t)n;
        at_ = 4 + (size_t)len;
        if (at_ == have_) at_ = have_ = 0;
        return kPacketRead;
      }
    }
    // Part of a request, a refused length or the stream's end: read (and
    // taken) as below.
  }
  // Set once the request's first byte is there.
  long long deadline = 0;
  auto begun = [&] {
    if (deadline == 0 && timeoutMs > 0 && have_ > at_) deadline = monotonicMs() + timeoutMs;
  };
  while (have_ - at_ < 4) {
    begun();
    if (at_ > 0) {
      memmove(ahead_, ahead_ + at_, have_ - at_);
      have_ -= at_;
      at_ = 0;
    }
    int w = waitReadable(fd, deadline);
    if (w == 0) {
      *why = "no whole request within the read timeout";
      return kPacketTimedOut;
    }
    if (w < 0) {
      *why = "connection broken while waiting for a length";
      return kPacketBroken;
    }
    ssize_t n = ::read(fd, ahead_ + have_, kAhead - have_);
    if (n > 0) {
      have_ += (size_t)n;
    } else if (n == 0) {
      if (have_ == 0) return kPacketEnd;
      *why = "connection broken while reading a length";
      return kPacketBroken;
    } else if (errno != EINTR) {
      *why = "connection broken while reading a length";
      return kPacketBroken;
    }
  }
  int len = wireDecodeLength(reinterpret_cast<const unsigned char *>(ahead_ + at_));
  if (len < 0) {
    *why = "negative packet length " + std::to_string(len);
    *announced = len;
    return kPacketTooLarge;
  }
  if ((size_t)len > maxLength) {
    *why = "packet too large (" + std::to_string(len) + " bytes)";
    *announced = len;
    return kPacketTooLarge;
  }
  at_ += 4;
  size_t taken = std::min((size_t)len, have_ - at_);
  payload->assign(ahead_ + at_, taken);
  at_ += taken;
  if (at_ == have_) at_ = have_ = 0;
  if (taken == (size_t)len) return kPacketRead;
  if (deadline == 0 && timeoutMs > 0) deadline = monotonicMs() + timeoutMs;
  int r = readPayload(fd, (size_t)len, deadline, payload, taken);
  if (r == kPacketTimedOut) {
    *why = "no whole request within the read timeout";
    return r;
  }
  if (r != kPacketRead) {
    *why = "connection broken inside a packet";
    return kPacketBroken;
  }
  return kPacketRead;
}

int readPacket(int fd, std::string *payload, std::string *why) {
  long long announced = 0;
  int r = readPacketWithin(fd, MSQL_PKT_LEN, 0, payload, why, &announced);
  return r < 0 ? -1 : r;
}

PacketWriter::~PacketWriter() { free(data_); }

void PacketWriter::grow(size_t n) {
  size_t want = cap_ < kFirstRoom ? kFirstRoom : cap_;
  while (want - used_ < n) want *= 2;
  char *bigger = static_cast<char *>(realloc(data_, want));
  if (!bigger) throw std::bad_alloc();
  data_ = bigger;
  cap_ = want;
}

bool PacketWriter::packet(const char *payload, size_t len) {
  if (broken) return false;
  if (len == 0 || len > MSQL_PKT_LEN) {
    static const char kBad[] = "-1:Internal error: reply out of bounds\n";
    payload = kBad;
    len = sizeof kBad - 1;
  }
  char *p = room(4 + len);
  wireEncodeLength(p, (int)len);
  memcpy(p + 4, payload, len);
  used_ += 4 + len;
  if (used_ >= kFlushAt) return flush();
  return true;
}

bool PacketWriter::end(size_t mark) {
  size_t len = payloadSince(mark);
  if (broken) {
    used_ = mark;
    return false;
  }
  if (len == 0 || len > MSQL_PKT_LEN) {
    used_ = mark;
    return packet(nullptr, 0); // the caller's fault, answered as one
  }
  wireEncodeLength(data_ + mark, (int)len);
  if (used_ >= kFlushAt) return flush();
  return true;
}

bool PacketWriter::flush() {
  size_t done = 0;
  while (!broken && done < used_) {
    ssize_t n = send(fd, data_ + done, used_ - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += (size_t)n;
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // With the connection's send timeout set, EAGAIN means that the
      // peer took nothing for that long.
      timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      broken = true;
    }
  }
  used_ = 0;
  if (cap_ > 4 * kFlushAt) {
    free(data_);
    data_ = nullptr;
    cap_ = 0;
  }
  return !broken;
}

bool sendError(PacketWriter &out, const std::string &reason) {
  // The client keeps at most 199 characters of a reason.
  std::string text = "-1:" + reason.substr(0, 400);
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text += "\n";
  return out.packet(text);
}

bool sendEndMarker(PacketWriter &out) {
  static const char kEnd[] = "-100:\n";
  return out.packet(kEnd, sizeof kEnd - 1);
}
