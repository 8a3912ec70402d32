// The socket-free decoders of the protocol layer: the first byte picks a
// column count, the rest is a row payload and, separately, a greeting and a
// failure reply.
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
  if (wireDecodeRow(buf, size - 1, count, values.data()) == WIRE_ROW_OK)
    for (char *v : values) free(v);
  WireGreeting g;
  wireParseGreeting(buf, size - 1, &g);
  char err[MSQL_ERRMSG_SIZE];
  wireErrorText(buf, size - 1, err);
  free(buf);
  return 0;
}
