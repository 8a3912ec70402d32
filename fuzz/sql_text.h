// sql_text.h - what an engine's rendering of a statement promises, for the
// SQL fuzz targets: no literal outside a parameter and every name quoted.
#ifndef FUZZ_SQL_TEXT_H
#define FUZZ_SQL_TEXT_H

#include <ctype.h>
#include <stddef.h>
#include <strings.h>

#include <string>

// Traps unless sql is made of names in double quotes (a quote inside one
// doubled), bare words that are among words (the engine's keywords and
// functions, never a name of the client's), placeholders, the number
// 100.0 (money compared in units) and symbols; no single quote, no other
// number.  placeholder(sql, i) reads one at sql[i] and gives its length,
// 0 when none starts there.
template <size_t N, typename Placeholder>
void checkRendered(const std::string &sql, const char *const (&words)[N],
                   Placeholder placeholder) {
  for (size_t i = 0; i < sql.size();) {
    char c = sql[i];
    if (size_t len = placeholder(sql, i)) {
      i += len;
    } else if (c == '"') {
      size_t close = sql.find('"', i + 1);
      while (close != std::string::npos && close + 1 < sql.size() && sql[close + 1] == '"')
        close = sql.find('"', close + 2); // a doubled quote inside the name
      if (close == std::string::npos) __builtin_trap();
      i = close + 1;
    } else if (c == '\'') {
      __builtin_trap(); // a text literal
    } else if (isdigit((unsigned char)c)) {
      if (sql.compare(i, 5, "100.0") != 0) __builtin_trap(); // a number literal
      i += 5;
    } else if (isalpha((unsigned char)c) || c == '_') {
      size_t j = i;
      while (j < sql.size() && (isalnum((unsigned char)sql[j]) || sql[j] == '_')) j++;
      std::string w = sql.substr(i, j - i);
      bool known = false;
      for (const char *k : words) known = known || strcasecmp(k, w.c_str()) == 0;
      if (!known) __builtin_trap(); // a bare name
      i = j;
    } else {
      i++;
    }
  }
}

#endif // FUZZ_SQL_TEXT_H
