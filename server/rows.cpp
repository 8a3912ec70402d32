// rows.cpp - see rows.h.
#include "rows.h"

#include "framing.h"
#include "wire.h"

#include <algorithm>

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
  std::vector<char> buf;
  for (const FieldDesc &f : fields) {
    std::string vals[6] = {f.table,
                           f.name,
                           std::to_string(f.type),
                           std::to_string(f.length),
                           f.notNull ? "Y" : "N",
                           f.unique ? "Y" : "N"};
    // Each value takes its bytes, its length in digits and a colon.
    size_t need = 0;
    for (const std::string &v : vals) need += v.size() + 24;
    buf.resize(std::min(need, (size_t)MSQL_PKT_LEN));
    size_t used = 0;
    for (const std::string &v : vals) {
      long w = wireEncodeValue(buf.data() + used, buf.size() - used, v.data(),
                               v.size());
      if (w < 0) return sendError(out, "Field description too large to send");
      used += (size_t)w;
    }
    if (!out.packet(buf.data(), used)) return false;
  }
  return sendEndMarker(out);
}
