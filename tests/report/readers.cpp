// readers.cpp - see readers.h.
#include "readers.h"

#include <ctype.h>
#include <stdlib.h>

namespace readers {

// Each pass of the outer loop reads one field, and what stands after it decides: a comma starts
// another field, CRLF closes the record, the end of text closes the last one. So a,"b""c" gives
// the two fields a and b"c. After a failure, records still holds the records finished before it.
bool parseCsv(const std::string &t, std::vector<std::vector<std::string>> *records,
              std::string *error) {
  records->clear();
  std::vector<std::string> record;
  std::string field;
  size_t i = 0, n = t.size();
  // Takes i by reference, so the offset is where the reader stands at the moment of the call.
  auto fail = [&](const std::string &why) {
    *error = why + " at offset " + std::to_string(i);
    return false;
  };
  // An empty text has no records; without this line the loop would return one record with one
  // empty field.
  if (n == 0) return true;
  for (;;) {
    field.clear();
    if (i < n && t[i] == '"') {
      i++;
      for (;;) {
        if (i >= n) return fail("unterminated quoted field");
        if (t[i] == '"') {
          // Two quotes in a row stand for one in the value; a single one closes the field.
          if (i + 1 < n && t[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        field += t[i++];
      }
    } else {
      // Stops at a lone CR or LF too, so that the check at the end of the loop refuses it instead
      // of taking it into the field.
      while (i < n && t[i] != ',' && t[i] != '\r' && t[i] != '\n') {
        if (t[i] == '"') return fail("quote inside an unquoted field");
        field += t[i++];
      }
    }
    record.push_back(field);
    // Comes after the push, so a text ending in a comma still gets its last, empty field: "a," has
    // two.
    if (i >= n) {
      records->push_back(record);
      return true;
    }
    if (t[i] == ',') {
      i++;
      continue;
    }
    if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n') {
      i += 2;
      records->push_back(record);
      record.clear();
      // A CRLF at the very end closes the last record and opens no empty one.
      if (i >= n) return true;
      continue;
    }
    return fail("line end other than CRLF, or text after a quoted field");
  }
}

namespace {

// Recursive descent over one cursor, i: each reader starts at its token, leaves i just behind it,
// and returns false once something is wrong. Holds a reference to the text, which must outlive the
// parser.
struct JsonParser {
  const std::string &t;
  size_t i = 0;
  std::string error;
  int depth = 0;

  explicit JsonParser(const std::string &text) : t(text) {}

  bool fail(const std::string &why) {
    // The first message wins, so a caller further out can't cover the fault that was found first.
    if (error.empty()) error = why + " at offset " + std::to_string(i);
    return false;
  }
  void blanks() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) i++;
  }
  bool literal(const char *word) {
    size_t n = std::string(word).size();
    // compare() stops at the end of the text, so a cut word such as "tru" merely differs. What
    // follows the word is not looked at here: in "truex" the x is left for the caller to refuse.
    if (t.compare(i, n, word) != 0) return fail("unknown word");
    i += n;
    return true;
  }
  // Writes a code point as one to four bytes: 0xE9 becomes C3 A9. Surrogates are not checked here;
  // string() refuses or joins them before it calls this.
  static void utf8(unsigned cp, std::string *out) {
    if (cp < 0x80) {
      *out += (char)cp;
    } else if (cp < 0x800) {
      *out += (char)(0xC0 | cp >> 6);
      *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += (char)(0xE0 | cp >> 12);
      *out += (char)(0x80 | (cp >> 6 & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    } else {
      *out += (char)(0xF0 | cp >> 18);
      *out += (char)(0x80 | (cp >> 12 & 0x3F));
      *out += (char)(0x80 | (cp >> 6 & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned *v) {
    if (i + 4 > t.size()) return fail("short \\u escape");
    *v = 0;
    for (int k = 0; k < 4; k++) {
      char c = t[i++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= (unsigned)(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= (unsigned)(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= (unsigned)(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }
  // One UTF-8 character of a string as it stands.
  bool character(std::string *out) {
    unsigned char c = (unsigned char)t[i];
    // Length by the lead byte. Length 0 covers the bytes that can't begin a character:
    // continuation bytes, C0 and C1, which could only start overlong forms, and F5 and up, which
    // lie beyond U+10FFFF.
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > t.size()) return fail("bytes that are no UTF-8");
    unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; k++) {
      unsigned char b = (unsigned char)t[i + k];
      if ((b & 0xC0) != 0x80) return fail("bytes that are no UTF-8");
      cp = cp << 6 | (b & 0x3F);
    }
    // The lead byte alone doesn't rule these out: E0 80 AF would be an overlong "/" (0x2F), ED A0
    // 80 the surrogate 0xD800, and F4 90 80 80 is 0x110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("bytes that are no UTF-8");
    out->append(t, i, len);
    i += len;
    return true;
  }
  // Appends to out, so the caller passes an empty string. Used for member names as well as for
  // values.
  bool string(std::string *out) {
    i++;  // the opening quote
    for (;;) {
      if (i >= t.size()) return fail("unterminated string");
      unsigned char c = (unsigned char)t[i];
      if (c == '"') {
        i++;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        if (!character(out)) return false;
        continue;
      }
      if (++i >= t.size()) return fail("unterminated escape");
      char e = t[i++];
      switch (e) {
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      case '/': *out += '/'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'u': {
        unsigned cp;
        if (!hex4(&cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo;
          // A high surrogate counts only with a low one right behind it. hex4() has left i at most
          // at the end of the text, so compare() can't throw.
          if (t.compare(i, 2, "\\u") != 0) return fail("lone surrogate");
          i += 2;
          if (!hex4(&lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail("lone surrogate");
        }
        utf8(cp, out);
        break;
      }
      default: return fail("unknown escape");
      }
    }
  }
  bool number(Json *out) {
    size_t start = i;
    if (t[i] == '-') i++;
    // A leading 0 stands alone: of "012" just the 0 is read, and the 1 is then refused by the
    // caller as text that doesn't belong.
    if (i < t.size() && t[i] == '0') {
      i++;
    } else if (i < t.size() && t[i] >= '1' && t[i] <= '9') {
      while (i < t.size() && isdigit((unsigned char)t[i])) i++;
    } else {
      return fail("bad number");
    }
    if (i < t.size() && t[i] == '.') {
      i++;
      if (i >= t.size() || !isdigit((unsigned char)t[i])) return fail("bad fraction");
      while (i < t.size() && isdigit((unsigned char)t[i])) i++;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      i++;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
      if (i >= t.size() || !isdigit((unsigned char)t[i])) return fail("bad exponent");
      while (i < t.size() && isdigit((unsigned char)t[i])) i++;
    }
    out->kind = Json::Number;
    // The text as written lets a test tell 30.00 from 30, which the double can't.
    out->text = t.substr(start, i - start);
    out->number = strtod(out->text.c_str(), nullptr);
    return true;
  }
  bool value(Json *out) {
    blanks();
    if (i >= t.size()) return fail("value expected");
    // Bounds the recursion, and with it the stack: 200 levels pass, the next is refused. The early
    // returns leave depth as it is, since a failure ends the whole parse.
    if (++depth > 200) return fail("nested too deeply");
    bool ok = true;
    char c = t[i];
    if (c == '{') {
      out->kind = Json::Object;
      i++;
      blanks();
      if (i < t.size() && t[i] == '}') {
        i++;
      } else {
        for (;;) {
          blanks();
          // Also reached after a comma, so {"a":1,} fails here for want of a name.
          if (i >= t.size() || t[i] != '"') {
            ok = fail("member name expected");
            break;
          }
          std::pair<std::string, Json> member;
          if (!string(&member.first)) {
            ok = false;
            break;
          }
          blanks();
          if (i >= t.size() || t[i] != ':') {
            ok = fail("':' expected");
            break;
          }
          i++;
          if (!value(&member.second)) {
            ok = false;
            break;
          }
          // Repeated names are all kept, in order; operator[] finds the first.
          out->fields.push_back(std::move(member));
          blanks();
          if (i < t.size() && t[i] == ',') {
            i++;
            continue;
          }
          if (i < t.size() && t[i] == '}') {
            i++;
            break;
          }
          ok = fail("',' or '}' expected");
          break;
        }
      }
    } else if (c == '[') {
      out->kind = Json::Array;
      i++;
      blanks();
      if (i < t.size() && t[i] == ']') {
        i++;
      } else {
        for (;;) {
          Json item;
          // After a comma this must find a value, so in [1,] the bracket falls through to number()
          // and is refused.
          if (!value(&item)) {
            ok = false;
            break;
          }
          out->items.push_back(std::move(item));
          blanks();
          if (i < t.size() && t[i] == ',') {
            i++;
            continue;
          }
          if (i < t.size() && t[i] == ']') {
            i++;
            break;
          }
          ok = fail("',' or ']' expected");
          break;
        }
      }
    } else if (c == '"') {
      out->kind = Json::String;
      ok = string(&out->text);
    } else if (c == 't' || c == 'f') {
      out->kind = Json::Bool;
      out->boolean = c == 't';
      ok = literal(c == 't' ? "true" : "false");
    } else if (c == 'n') {
      out->kind = Json::Null;
      ok = literal("null");
    } else {
      ok = number(out);
    }
    depth--;
    return ok;
  }
};

// Returned by reference for a missing member. It has no fields itself, so a chain such as
// doc["a"]["b"] gives Null again instead of failing.
const Json kNothing;

} // namespace

const Json &Json::operator[](const std::string &name) const {
  for (const auto &f : fields)
    if (f.first == name) return f.second;
  return kNothing;
}

// Tells a missing member from one whose value is null, which operator[] shows alike.
bool Json::has(const std::string &name) const {
  for (const auto &f : fields)
    if (f.first == name) return true;
  return false;
}

bool parseJson(const std::string &text, Json *out, std::string *error) {
  *out = Json();
  JsonParser p(text);
  if (!p.value(out)) {
    *error = p.error;
    return false;
  }
  p.blanks();
  // Blanks may follow the value and nothing else. On this failure, as on one inside the value, out
  // may already be filled.
  if (p.i != text.size()) {
    p.fail("text after the value");
    *error = p.error;
    return false;
  }
  return true;
}

// Four digits of six bits make 24 bits, or three bytes: TWE= gives 19, 22, 4 and a pad, so
// 0x4D6100, of which the two bytes 4D 61 are kept.
bool decodeBase64(const std::string &text, std::string *out) {
  out->clear();
  if (text.size() % 4) return false;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = text[i + k];
      // Padding counts only in the last two places of the last group. Once one "=" is seen, a
      // digit behind it fails by way of pad.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        pad++;
      } else if (pad || (v[k] = digit(c)) < 0) {
        return false;
      }
    }
    unsigned n = (unsigned)(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    *out += (char)(n >> 16);
    if (pad < 2) *out += (char)(n >> 8 & 0xFF);
    if (pad < 1) *out += (char)(n & 0xFF);
  }
  return true;
}

} // namespace readers
