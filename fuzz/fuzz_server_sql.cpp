// urlstatd's SQL translator: the input is one statement of the dialect
// (translateStatement), and, cut in two at its middle, a text and a pattern
// for patternMatch, case-sensitive and case-blind.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sqlparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  std::string statement(text, size);
  sqlx::Translation out;
  std::string error;
  if (sqlx::translateStatement(statement, &out, &error)) {
    // Every placeholder has its parameter.
    size_t marks = 0;
    char quote = 0;
    for (char c : out.sql) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '?') {
        marks++;
      }
    }
    if (marks != out.params.size()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always has its reason
  }
  size_t half = size / 2;
  sqlx::patternMatch(text, half, text + half, size - half, false);
  sqlx::patternMatch(text, half, text + half, size - half, true);
  return 0;
}
