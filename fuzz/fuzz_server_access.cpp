// urlstatd's access-file parser: the input is the whole text of an access
// file.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string error;
  bool ok = checkAccessText(std::string(reinterpret_cast<const char *>(data), size), &error);
  // A refusal names the line at fault.
  if (!ok && error.compare(0, 5, "line ") != 0) __builtin_trap();
  return 0;
}
