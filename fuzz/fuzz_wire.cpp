// The socket-free decoders of the protocol layer: the first byte picks a
// column count, the rest is a row payload and, separately, a greeting and a
// failure reply.  The row is decoded both ways, into allocated texts and
// into a text room of exactly the size wire.h promises, and the two must
// agree on every value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int count = data[0] % 16;
  // Copy into an exact-size heap block so any read past the end is caught.
  char *buf = static_cast<char *>(malloc(size - 1 ? size - 1 : 1));
  memcpy(buf, data + 1, size - 1);
  std::vector<char *> values((size_t)count + 1, nullptr);
  int rc = wireDecodeRow(buf, size - 1, count, values.data());
  // An exact-size text room too, so that a write past it is caught.
  size_t room = WIRE_ROW_TEXT_ROOM(size - 1, count);
  char *texts = static_cast<char *>(malloc(room ? room : 1));
  std::vector<char *> into((size_t)count + 1, nullptr);
  long used = wireDecodeRowInto(buf, size - 1, count, into.data(), texts);
  if ((rc == WIRE_ROW_OK) != (used >= 0) || (used >= 0 && (size_t)used > room)) abort();
  for (int i = 0; i < count; i++) {
    if ((values[i] == nullptr) != (into[i] == nullptr)) abort();
    if (values[i] && strcmp(values[i], into[i]) != 0) abort();
  }
  free(texts);
  if (rc == WIRE_ROW_OK)
    for (char *v : values) free(v);
  WireGreeting g;
  wireParseGreeting(buf, size - 1, &g);
  char err[MSQL_ERRMSG_SIZE];
  wireErrorText(buf, size - 1, err);
  free(buf);
  return 0;
}
