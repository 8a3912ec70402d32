// urlstatd's packet readers: the input is everything a client sends on one
// connection, played over a socketpair; packets are read until the stream
// ends or a frame is refused.  The connection's reader is played three
// times, by readPacket, by a PacketReader that takes what it reads off the
// socket at once, and by one that leaves a whole request there until it is
// settled (as on a UNIX socket); all three must read the same packets,
// and the two PacketReaders must end alike, with the same reason.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "feed.h"
#include "framing.h"
#include "msql_protocol.h"

namespace {

struct Outcome {
  std::vector<std::string> packets;
  int end = 0;
  std::string why;
  long long announced = 0;
};

Outcome readWith(const uint8_t *data, size_t size, bool leaveUntilSettled) {
  Outcome o;
  Feed feed(data, size);
  if (!feed.ok()) return o;
  PacketReader in;
  in.fd = feed.near();
  in.leaveUntilSettled = leaveUntilSettled;
  std::string payload;
  while ((o.end = in.read(MSQL_PKT_LEN, &payload, &o.why, &o.announced)) == kPacketRead) {
    if (payload.size() > MSQL_PKT_LEN) __builtin_trap();
    o.packets.push_back(payload);
    in.settle();  // as the connection does once the reply is written
  }
  in.settle();
  feed.closeNear(false);
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> packets;
  {
    Feed feed(data, size);
    if (!feed.ok()) return 0;
    std::string payload, why;
    int r;
    while ((r = readPacket(feed.near(), &payload, &why)) == 1) {
      if (payload.size() > MSQL_PKT_LEN) __builtin_trap();
      packets.push_back(payload);
    }
    // A refusal always says why.
    if (r < 0 && why.empty()) __builtin_trap();
    feed.closeNear(false);
  }
  Outcome taken = readWith(data, size, false);
  Outcome left = readWith(data, size, true);
  if (taken.packets != packets || left.packets != packets) __builtin_trap();
  if (taken.end != left.end || taken.why != left.why || taken.announced != left.announced)
    __builtin_trap();
  if (left.end < 0 && left.why.empty()) __builtin_trap();
  return 0;
}
