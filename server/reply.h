// reply.h - a select's reply, encoded once for every engine: the header
// with the count of fields, one data row per row of the result, each
// value shown as its field's type says (values.h: money from its cents, a
// real in the fewest digits that read back the same), the end marker, the
// field descriptions and the end marker.
//
// An engine hands each row's values over as it reads them, in the form
// it has them: a whole number, a double, bytes, or NULL.  A row is
// encoded straight into the connection's output and taken back whole when
// it does not fit a packet.
//
// Threading: on the caller's PacketWriter only, on its thread.  Errors:
// false only once the peer is gone, or (endRow) when a row is too large,
// which the caller answers with kRowTooLarge.
#ifndef SERVER_REPLY_H
#define SERVER_REPLY_H

#include <stddef.h>

#include <string>
#include <vector>

#include "rows.h"

class PacketWriter;

// The reason of a select ended by a row too large for a packet.
std::string rowTooLargeReason();

class SelectReply {
 public:
  SelectReply(PacketWriter &out, const std::vector<FieldDesc> &fields)
      : out_(out), fields_(fields) {}

  // The header: "1:<count of fields>".
  bool start();
  // A row: beginRow, one value per field in order, endRow.
  void beginRow();
  void null();
  void integer(long long v); // in a money field, cents
  void real(double v);
  void text(const char *bytes, size_t len);
  // False when the row did not fit a packet (*tooLarge set, nothing of it
  // sent) or the peer is gone.
  bool endRow(bool *tooLarge);
  // The end marker, the field descriptions and their end marker.
  bool finish();
  // The type code of field i.
  int typeOf(size_t i) const { return i < fields_.size() ? fields_[i].type : CHAR_TYPE; }

 private:
  void value(const char *bytes, size_t len);
  bool money() const {
    return at_ < fields_.size() && fields_[at_].type == MONEY_TYPE;
  }

  PacketWriter &out_;
  const std::vector<FieldDesc> &fields_;
  size_t mark_ = 0, at_ = 0;
  bool tooLarge_ = false;
};

#endif // SERVER_REPLY_H
