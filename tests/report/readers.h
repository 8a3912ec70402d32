// readers.h - strict readers of what urlstat-report writes for programs,
// so that the tests read its output back the way another program would:
// CSV as RFC 4180 has it (CRLF line ends, quoted fields with doubled
// quotes) and JSON as RFC 8259 has it (UTF-8, escapes, one value).  Both
// refuse anything outside their rules, with the offset of the fault.
// Also base64, for the screenshots that Chromium sends.
#ifndef TESTS_REPORT_READERS_H
#define TESTS_REPORT_READERS_H

#include <string>
#include <utility>
#include <vector>

namespace readers {

// The records of text, each a list of fields.  The last record may end
// without its CRLF.
bool parseCsv(const std::string &text, std::vector<std::vector<std::string>> *records,
              std::string *error);

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String: its value; Number: as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  // The member name of an object (a Null value when there is none), the
  // n-th item of an array.
  const Json &operator[](const std::string &name) const;
  const Json &operator[](size_t n) const { return items.at(n); }
  bool has(const std::string &name) const;
};

bool parseJson(const std::string &text, Json *out, std::string *error);

// Standard base64 (with padding); false on anything else.
bool decodeBase64(const std::string &text, std::string *out);

} // namespace readers

#endif // TESTS_REPORT_READERS_H
