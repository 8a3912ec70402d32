// rows.h - replies made of data rows: rows of one value, and the
// field-description rows that follow a select's data and answer a field
// listing.
//
// Threading: works on the caller's PacketWriter only, on its thread.
// Errors: a value too large for a packet is answered with a -1 reply in
// place of the rows; every function returns false only once the peer is
// gone (as PacketWriter::packet does).
#ifndef SERVER_ROWS_H
#define SERVER_ROWS_H

#include <string>
#include <vector>

#include "msql_protocol.h"

class PacketWriter;

// A column as a field-description row tells it.
struct FieldDesc {
  std::string table, name;
  int type = CHAR_TYPE;
  int length = 0;
  bool notNull = false, unique = false;
};

// One data row of one value.
bool sendValueRow(PacketWriter &out, const std::string &value);
// One data row per value, then the end marker.
bool sendValueRows(PacketWriter &out, const std::vector<std::string> &values);
// One field-description row per field (table, name, type code, length,
// not-null and unique as Y or N), then the end marker.
bool sendFieldDescriptions(PacketWriter &out,
                           const std::vector<FieldDesc> &fields);

#endif // SERVER_ROWS_H
