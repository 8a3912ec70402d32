// sqltext.cpp - see sqltext.h.
#include "sqltext.h"

namespace urlstat {

namespace {

// text with a backslash before each byte that special says.
template <typename Special>
std::string escaped(std::string_view text, Special special) {
  std::string out;
  // The 8 spare bytes cover a few backslashes without reallocating; more simply make the string
  // grow.
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (special(c)) out += '\\';
    out += c;
  }
  return out;
}

bool textSpecial(char c) { return c == '\'' || c == '\\'; }
// The single quote is absent because a pattern still goes through escapeText.
bool patternSpecial(char c) { return c == '%' || c == '_' || c == '\\'; }

} // namespace

std::string escapeText(std::string_view text) { return escaped(text, textSpecial); }

std::string escapeText(const char *text) {
  // The null test comes first because a string_view cannot be made from a null pointer.
  return text ? escapeText(std::string_view(text)) : std::string();
}

std::string escapePattern(std::string_view text) {
  return escaped(text, patternSpecial);
}

std::string escapePattern(const char *text) {
  return text ? escapePattern(std::string_view(text)) : std::string();
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += escapeText(text);
  out += '\'';
  return out;
}

std::string literalOrNull(const char *text) {
  return text ? quoted(text) : std::string("NULL");
}

std::string urlMatch(std::string_view url) {
  // Pattern first, then literal: a_b becomes a\_b, then 'a\\_b', which the dialect reads back as
  // a\_b.
  return "url_name clike " + quoted(escapePattern(url));
}

} // namespace urlstat
