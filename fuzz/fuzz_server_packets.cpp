// urlstatd's packet reader: the input is everything a client sends on one
// connection, played over a socketpair; packets are read until the stream
// ends or a frame is refused.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "feed.h"
#include "framing.h"
#include "msql_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Feed feed(data, size);
  if (!feed.ok()) return 0;
  std::string payload, why;
  int r;
  while ((r = readPacket(feed.near(), &payload, &why)) == 1)
    if (payload.size() > MSQL_PKT_LEN) __builtin_trap();
  // A refusal always says why.
  if (r < 0 && why.empty()) __builtin_trap();
  feed.closeNear(false);
  return 0;
}
