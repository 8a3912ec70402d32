// reply.cpp - see reply.h.
#include "reply.h"

#include "framing.h"
#include "values.h"
#include "wire.h"

#include <string.h>

std::string rowTooLargeReason() {
  return "Row too large to send: a row may take at most " +
         std::to_string(MSQL_PKT_LEN) + " bytes";
}

// Three fields, for example, give the payload "1:3" and a newline.
bool SelectReply::start() {
  char header[32];
  memcpy(header, "1:", 2);
  size_t h = 2 + sqlx::integerChars((long long)fields_.size(), header + 2);
  header[h++] = '\n';
  return out_.packet(header, h);
}

void SelectReply::beginRow() {
  mark_ = out_.begin();
  at_ = 0;
  tooLarge_ = false;
}

// The size is checked before anything is written, so the open packet never passes MSQL_PKT_LEN.
// After the first value that does not fit, the rest of the row only advances at_.
void SelectReply::value(const char *bytes, size_t len) {
  at_++;
  if (tooLarge_) return;
  char head[WIRE_VALUE_HEAD_MAX];
  size_t h = wireValueHead(head, len);
  if (out_.payloadSince(mark_) + h + len > (size_t)MSQL_PKT_LEN) {
    tooLarge_ = true;
    return;
  }
  char *p = out_.room(h + len);
  memcpy(p, head, h);
  if (len) memcpy(p + h, bytes, len);
  out_.wrote(h + len);
}

void SelectReply::null() {
  at_++;
  if (tooLarge_) return;
  // NULL takes the place of a value's head: the three bytes "-2:" with no data after them.
  if (out_.payloadSince(mark_) + 3 > (size_t)MSQL_PKT_LEN) {
    tooLarge_ = true;
    return;
  }
  memcpy(out_.room(3), "-2:", 3);
  out_.wrote(3);
}

void SelectReply::integer(long long v) {
  char number[sqlx::kNumberChars];
  // money() looks at field at_, so it must run before value() moves at_ to the next field.
  size_t len = money() ? sqlx::moneyChars(v, number) : sqlx::integerChars(v, number);
  value(number, len);
}

void SelectReply::real(double v) {
  char number[sqlx::kNumberChars];
  value(number, sqlx::realChars(v, number));
}

void SelectReply::text(const char *bytes, size_t len) { value(bytes, len); }

// tooLarge is only ever set to true here, so the caller clears it beforehand to tell a large row
// from a lost peer.
bool SelectReply::endRow(bool *tooLarge) {
  if (tooLarge_) {
    out_.drop(mark_);
    *tooLarge = true;
    return false;
  }
  return out_.end(mark_);
}

bool SelectReply::finish() {
  if (!sendEndMarker(out_)) return false;
  return sendFieldDescriptions(out_, fields_);
}
