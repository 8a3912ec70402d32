// framing.cpp - see framing.h.
#include "framing.h"

#include "wire.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Output is flushed once this much has gathered, so that a long result
// goes out in large writes while memory per client stays bounded.
const size_t kFlushAt = 64 * 1024;

// Reads exactly len bytes.  1 done, 0 end of stream before any byte, -1
// error or end of stream inside.
int readFull(int fd, char *dst, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, dst + got, len - got);
    if (n > 0) {
      got += (size_t)n;
    } else if (n == 0) {
      return got == 0 ? 0 : -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return 1;
}

} // namespace

int readPacket(int fd, std::string *payload, std::string *why) {
  char prefix[4];
  int r = readFull(fd, prefix, sizeof prefix);
  if (r == 0) return 0;
  if (r < 0) {
    *why = "connection broken while reading a length";
    return -1;
  }
  int len = wireDecodeLength(reinterpret_cast<const unsigned char *>(prefix));
  if (len < 0) {
    *why = "negative packet length " + std::to_string(len);
    return -1;
  }
  if (len > MSQL_PKT_LEN) {
    *why = "packet too large (" + std::to_string(len) + " bytes)";
    return -1;
  }
  payload->resize((size_t)len);
  if (len > 0 && readFull(fd, &(*payload)[0], (size_t)len) != 1) {
    *why = "connection broken inside a packet";
    return -1;
  }
  return 1;
}

bool PacketWriter::packet(const char *payload, size_t len) {
  if (broken) return false;
  if (len == 0 || len > MSQL_PKT_LEN) {
    static const char kBad[] = "-1:Internal error: reply out of bounds\n";
    payload = kBad;
    len = sizeof kBad - 1;
  }
  char prefix[4];
  wireEncodeLength(prefix, (int)len);
  buf.append(prefix, 4);
  buf.append(payload, len);
  if (buf.size() >= kFlushAt) return flush();
  return true;
}

bool PacketWriter::flush() {
  size_t done = 0;
  while (!broken && done < buf.size()) {
    ssize_t n = send(fd, buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      broken = true;
    }
  }
  buf.clear();
  if (buf.capacity() > 4 * kFlushAt) buf.shrink_to_fit();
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
