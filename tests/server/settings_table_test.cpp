// The settings table: its defaults are the client's, the loader reads each
// kind as the table says, and docs/server.md names every setting.
#include "settings.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef SETTINGS_DOC
#error "SETTINGS_DOC must name the server's documentation"
#endif

namespace {

// Holds the settings table against three things: the defaults the client library reports, the rows
// of the server's documentation, and what loadSettings makes of small files. A row names its
// section and setting and points to one member of ServerSettings, so clientValue and serverValue
// can turn a setting into text, and the tests can loop over the table without naming fields. The
// SettingsFile fixture writes each text to a file in a temporary directory of its own and loads
// it. The loading test then compares the whole table with an expected ServerSettings, or the error
// with an expected reason.
size_t rowCount() {
  size_t n = 0;
  settingsTable(&n);
  return n;
}

// The client's value of a setting as the server's table would hold it.
std::string clientValue(const SettingRow &row) {
  // Both sides print integers with std::to_string, so that equal numbers give equal texts.
  if (row.kind == SettingKind::Integer)
    return std::to_string(msqlGetIntConf(row.section, row.name));
  // Only 1 counts as true here; another number from the client, -1 included, reads as "0".
  if (row.kind == SettingKind::Boolean)
    return msqlGetIntConf(row.section, row.name) == 1 ? "1" : "0";
  // A null pointer and the word NULL both stand for an unset text, which the server holds as an
  // empty string.
  const char *v = msqlGetCharConf(row.section, row.name);
  return v && strcmp(v, "NULL") != 0 ? v : "";
}

// Goes by the member pointer that is set, not by row.kind. The text pointer is used without a
// test, so a row must have one of the three set.
std::string serverValue(const ServerSettings &s, const SettingRow &row) {
  if (row.integer) return std::to_string(s.*row.integer);
  if (row.boolean) return s.*row.boolean ? "1" : "0";
  return s.*row.text;
}

TEST(SettingsTable, DefaultsAreTheClientsAndFitTheirRows) {
  ServerSettings s;
  std::string error;
  ASSERT_TRUE(setDefaultSettings(&s, &error)) << error;
  size_t n = 0;
  const SettingRow *rows = settingsTable(&n);
  for (size_t i = 0; i < n; i++) {
    const SettingRow &row = rows[i];
    // Each comparison adds 0 or 1, so the sum is the number of member pointers the row has set.
    int members = (row.integer != nullptr) + (row.boolean != nullptr) +
                  (row.text != nullptr);
    EXPECT_EQ(members, 1) << row.name;
    // Together with the sum of 1, these two checks tie the pointer to the kind: a row that is
    // neither Integer nor Boolean must have its text pointer set.
    EXPECT_EQ(row.integer != nullptr, row.kind == SettingKind::Integer) << row.name;
    EXPECT_EQ(row.boolean != nullptr, row.kind == SettingKind::Boolean) << row.name;
    // The answer -1 is taken to mean that the client does not know the name, so a misspelt row
    // shows up here and not as a puzzling difference of values.
    EXPECT_NE(msqlGetIntConf(row.section, row.name), -1)
        << row.section << "/" << row.name << " is not in the client's table";
    EXPECT_EQ(serverValue(s, row), clientValue(row)) << row.name;
    EXPECT_TRUE(row.help && *row.help) << row.name;
  }
  EXPECT_EQ(s.bindAddress, "127.0.0.1");
}

TEST(SettingsTable, TheServersDocumentationNamesEverySetting) {
  std::ifstream in(SETTINGS_DOC);
  ASSERT_TRUE(in) << SETTINGS_DOC;
  std::stringstream text;
  text << in.rdbuf();
  size_t n = 0;
  const SettingRow *rows = settingsTable(&n);
  ASSERT_EQ(n, rowCount());
  for (size_t i = 0; i < n; i++) {
    // The entry must match to the space: tcp_port in general is looked for as "| `tcp_port` |
    // general |", so a table padded to align its columns would not be found.
    std::string entry = "| `" + std::string(rows[i].name) + "` | " +
                        rows[i].section + " |";
    EXPECT_NE(text.str().find(entry), std::string::npos)
        << "docs/server.md lacks the row " << entry;
  }
}

// The directory is made before each test. path stays empty until load() is called, and then unlink
// in TearDown has nothing to remove.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/urlstatd-settings-XXXXXX";
    // mkdtemp writes the final name over the X's, so templ has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  SettingsLoad load(const std::string &text, ServerSettings *s,
                    std::string *error) {
    path = dir + "/urlstatd.conf";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // loadSettings opens it. Writing a std::string also keeps the NUL bytes some cases contain.
    std::ofstream(path, std::ios::trunc) << text;
    return loadSettings(path.c_str(), s, error);
  }
  std::string dir, path;
};

TEST_F(SettingsFile, EachKindIsReadAsTheTableSays) {
  struct Case {
    const char *what;
    std::string text;
    ServerSettings expect; // only the fields compared below
    std::string error;     // after "<file> line "; "" when it loads
  };
  // Gives the defaults with one field changed. It is generic because the type of the member
  // pointer differs from field to field.
  auto with = [](auto field, auto value) {
    ServerSettings s;
    std::string e;
    setDefaultSettings(&s, &e);
    s.*field = value;
    return s;
  };
  // Texts with NUL bytes are given with their length, as a std::string made from a plain literal
  // would end at the first NUL. The overlong line is '#' and 4095 x's, 4096 characters, one above
  // the limit.
  const Case cases[] = {
      {"a number with leading zeros", "[general]\ntcp_port = 007\n",
       with(&ServerSettings::tcpPort, 7), ""},
      {"booleans as words, any case", "[system]\nread_only = TRUE\nlocal_access False\n",
       [&] {
         ServerSettings s = with(&ServerSettings::readOnly, true);
         s.localAccess = false;
         return s;
       }(),
       ""},
      {"%I as inst_dir, also set later", "[general]\nunix_port = %I/s.sock\ninst_dir = /srv/x\n",
       [&] {
         ServerSettings s = with(&ServerSettings::unixPort, std::string("/srv/x/s.sock"));
         s.instDir = "/srv/x";
         s.dbDir = "/srv/x/msqldb";
         s.pidFile = "/srv/x/msql2.pid";
         s.queryLogFile = "/srv/x/query.log";
         return s;
       }(),
       ""},
      {"NULL leaves a text empty", "[general]\npid_file = NULL\n",
       with(&ServerSettings::pidFile, std::string()), ""},
      {"an unset inst_dir reads NULL", "[general]\ninst_dir NULL\ndb_dir %I/db\n",
       [&] {
         ServerSettings s = with(&ServerSettings::dbDir, std::string("NULL/db"));
         s.instDir = "";
         s.unixPort = "NULL/msql2.sock";
         s.pidFile = "NULL/msql2.pid";
         s.queryLogFile = "NULL/query.log";
         return s;
       }(),
       ""},
      {"the client's own settings are passed over",
       "[general]\nmsql_user = x\n[system]\nmsync_timer = soon\n"
       "[w3-msql]\nfooter = maybe\n",
       with(&ServerSettings::tcpPort, 1114), ""},
      {"an unknown setting", "[general]\nmsql_user = x\ncolour = blue\n",
       ServerSettings(), "3: unknown setting 'colour' in [general]"},
      {"a setting before any section", "tcp_port = 1\n", ServerSettings(),
       "1: tcp_port belongs in [general], not before any section"},
      {"a setting in another section than its own",
       "[system]\nbackend = postgresql\n", ServerSettings(),
       "2: backend belongs in [general], not in [system]"},
      {"a setting in an unknown section", "[nosuch]\ntcp_port = 1\n",
       ServerSettings(), "2: tcp_port belongs in [general], not in [nosuch]"},
      {"a NUL byte after a value", std::string("[system]\nread_only = 1\0junk\n", 26),
       ServerSettings(), "2: a NUL byte"},
      {"binary garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 11),
       ServerSettings(), "1: a NUL byte"},
      {"a control byte in a name", "[general]\n\x1b]0;x\x07 = 1\n", ServerSettings(),
       "2: unknown setting '?]0;x?' in [general]"},
      {"a line longer than the reader takes",
       "[general]\n\n#" + std::string(4095, 'x') + "\n", ServerSettings(),
       "3: longer than 4095 characters"},
      {"out of bounds", "[general]\ntcp_port = 70000\n", ServerSettings(),
       "2: tcp_port must be a whole number from 0 to 65535"},
      {"larger than an int", "[general]\ntcp_port = 99999999999\n", ServerSettings(),
       "2: tcp_port must be a whole number from 0 to 65535"},
      {"negative", "[general]\n\ntcp_port = -1\n", ServerSettings(),
       "3: tcp_port must be a whole number from 0 to 65535"},
      {"a word for a number", "[general]\ntcp_port = true\n", ServerSettings(),
       "2: tcp_port must be a whole number from 0 to 65535"},
      {"a boolean of 2", "[system]\nremote_access = 2\n", ServerSettings(),
       "2: remote_access must be 0, 1, true or false"},
      {"yes for a boolean", "[system]\nRead_Only = yes\n", ServerSettings(),
       "2: read_only must be 0, 1, true or false"},
      {"no value", "[general]\ndb_dir\n", ServerSettings(), "2: db_dir needs a value"},
      {"the first fault stops the reading",
       "[system]\nquery_log\nread_only = yes\n", ServerSettings(),
       "2: query_log must be 0, 1, true or false"},
  };
  for (const Case &c : cases) {
    ServerSettings s;
    // The loader must leave accessFile as the caller set it; the end of the loop checks that it
    // did.
    s.accessFile = "kept";
    std::string error;
    SettingsLoad r = load(c.text, &s, &error);
    if (!c.error.empty()) {
      EXPECT_EQ(r, SettingsLoad::Invalid) << c.what;
      EXPECT_EQ(error, path + " line " + c.error) << c.what;
      continue;
    }
    ASSERT_EQ(r, SettingsLoad::Loaded) << c.what << ": " << error;
    size_t n = 0;
    const SettingRow *rows = settingsTable(&n);
    // Settings the file does not mention are compared too, so they must come out as
    // setDefaultSettings gives them.
    for (size_t i = 0; i < n; i++)
      EXPECT_EQ(serverValue(s, rows[i]), serverValue(c.expect, rows[i]))
          << c.what << ": " << rows[i].name;
    EXPECT_EQ(s.accessFile, "kept") << c.what;
  }
}

// Calls loadSettings directly, as load() would create the file. A missing file has a result of its
// own, apart from Invalid.
TEST_F(SettingsFile, MissingNamedFile) {
  ServerSettings s;
  std::string error;
  EXPECT_EQ(loadSettings((dir + "/none.conf").c_str(), &s, &error),
            SettingsLoad::NoFile);
}

} // namespace
