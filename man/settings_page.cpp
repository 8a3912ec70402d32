// settings_page - writes the manual page urlstatd.conf(5): its template
// with the comment line kMark replaced by every row of the server's table
// of settings (settings.h), so that the page lists what the server reads,
// with the same bounds and defaults, and nothing else.
//
//   settings_page TEMPLATE OUTPUT
#include "settings.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char kMark[] = ".\\\" the settings, from the server's table";

// text for the formatter: backslashes and hyphens escaped, and a line
// that would begin with a control character protected.
std::string roff(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string valueOf(const SettingRow &row) {
  switch (row.kind) {
  case SettingKind::Integer:
    return std::to_string(row.min) + " to " + std::to_string(row.max);
  case SettingKind::Boolean: return "0 or 1 (false or true)";
  case SettingKind::Text: return "text";
  case SettingKind::Path: return "path";
  }
  return "";
}

std::string settingsPart() {
  size_t count = 0;
  const SettingRow *rows = settingsTable(&count);
  std::ostringstream out;
  const char *section = "";
  for (size_t i = 0; i < count; i++) {
    const SettingRow &row = rows[i];
    if (strcmp(row.section, section) != 0) {
      section = row.section;
      out << ".SS [" << roff(section) << "]\n";
    }
    std::string help = row.help;
    if (!help.empty() && help[0] >= 'a' && help[0] <= 'z') help[0] = (char)(help[0] - 'a' + 'A');
    out << ".TP\n.B " << roff(row.name) << "\n" << roff(help) << ".\n.br\nValue: "
        << roff(valueOf(row)) << "; default: \\fB" << roff(row.defaultValue)
        << "\\fP.\n";
  }
  return out.str();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: settings_page TEMPLATE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fprintf(stderr, "settings_page: can't read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream page;
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    if (line == kMark) {
      page << settingsPart();
      placed = true;
    } else {
      page << line << "\n";
    }
  }
  if (!placed) {
    fprintf(stderr, "settings_page: %s has no line \"%s\"\n", argv[1], kMark);
    return 1;
  }
  std::ofstream out(argv[2]);
  out << page.str();
  out.close();
  if (!out) {
    fprintf(stderr, "settings_page: can't write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
