// rows.cpp - see rows.h.
#include "rows.h"

#include "framing.h"
#include "wire.h"

#include <string.h>

#include <algorithm>
#include <charconv>

// Encodes reply rows in the wire format and passes them to the caller's PacketWriter, in two ways:
// a value row is built in a temporary buffer and sent whole, while a description row is written
// straight into the writer's buffer between begin and end. Lists close with the end marker, which
// is sent even when there are no rows.
bool sendValueRow(PacketWriter &out, const std::string &value) {
  std::vector<char> buf(value.size() + 16);
  long n = wireEncodeValue(buf.data(), buf.size(), value.data(), value.size());
  if (n < 0) return sendError(out, "Value too large to send");
  return out.packet(buf.data(), (size_t)n);
}

bool sendValueRows(PacketWriter &out, const std::vector<std::string> &values) {
  for (const std::string &v : values)
    if (!sendValueRow(out, v)) return false;
  return sendEndMarker(out);
}

bool sendFieldDescriptions(PacketWriter &out,
                           const std::vector<FieldDesc> &fields) {
  for (const FieldDesc &f : fields) {
    char type[16], length[16];
    // to_chars writes no terminating zero, so the lengths are kept apart. An int needs at most 11
    // characters, as in -2147483648, so 16 suffice.
    size_t typeLen = (size_t)(std::to_chars(type, type + sizeof type, f.type).ptr - type);
    size_t lengthLen =
        (size_t)(std::to_chars(length, length + sizeof length, f.length).ptr - length);
    const char *bytes[6] = {f.table.data(), f.name.data(), type, length,
                            f.notNull ? "Y" : "N", f.unique ? "Y" : "N"};
    const size_t lens[6] = {f.table.size(), f.name.size(), typeLen, lengthLen, 1, 1};
    // Encoded straight into the connection's buffer, and taken back when
    // the description does not fit a packet.
    size_t mark = out.begin();
    for (int i = 0; i < 6; i++) {
      // The head's size is known only after encoding, so the largest is reserved and wrote then
      // counts just the bytes used.
      char *p = out.room(WIRE_VALUE_HEAD_MAX + lens[i]);
      size_t h = wireValueHead(p, lens[i]);
      memcpy(p + h, bytes[i], lens[i]);
      out.wrote(h + lens[i]);
    }
    if (out.payloadSince(mark) > (size_t)MSQL_PKT_LEN) {
      out.drop(mark);
      return sendError(out, "Field description too large to send");
    }
    if (!out.end(mark)) return false;
  }
  return sendEndMarker(out);
}
