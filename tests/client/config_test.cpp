// The configuration table, file reader and lookups.  The table is
// process-wide and a load lays its values over the last, so each file is
// loaded in a fresh child process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"
#include "dbclient.h"
#include "scripted_peer.h"

using namespace testpeer;

namespace {

// The install folder built into the client. Expected values are put together from it, as in I +
// "/msql2.sock" for the default unix_port, so the tests hold wherever the tree is configured to be
// installed.
const std::string I = DBCLIENT_INST_DIR;

// One question to the table. The flag picks the getter, not the element's own type, so a row may
// ask on purpose with the wrong one: msql_user read as an integer is expected to give 0.
struct Lookup {
  const char *section, *name;
  bool text;  // msqlGetCharConf, else msqlGetIntConf
};

// One lookup printed as the test compares it: "<null>" for a null pointer.
std::string show(const Lookup &l) {
  // An element that is not in the table prints as -1 here, like an ordinary number.
  if (!l.text) return std::to_string(msqlGetIntConf(l.section, l.name));
  const char *v = msqlGetCharConf(l.section, l.name);
  // A std::string can't be made from a null pointer. The brackets keep a missing value apart from
  // the literal text NULL, which unix_port gives back when it is set to NULL.
  return v ? std::string(v) : "<null>";
}

// Each test has its own temporary folder, which takes both the configuration files and the
// captured output of the children. The child gets a copy of this process's table at the fork, so a
// load made there is gone when it exits and the next case does not see it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  void TearDown() override { removeTree(dir); }

  // Loads text as a file in a child and returns what the lookups gave (one
  // per line) and what was reported on standard error.
  ChildResult load(const std::string &text, const std::vector<Lookup> &lookups) {
    // Counting up gives c1.conf, c2.conf and so on, so the cases of one test don't overwrite each
    // other's files.
    std::string path = writeFile(dir, "c" + std::to_string(++files) + ".conf", text);
    // Capturing by reference is sound: the child has its own copy of this stack frame, and
    // runChild returns only after waiting for it.
    return runChild(dir, [&] {
      // Exit code 1 tells a failed load from wrong values. Rejected lines are not a failed load:
      // the rows that expect error texts still expect exit code 0.
      if (msqlLoadConfigFile(path.c_str()) != 0) return 1;
      for (auto &l : lookups) printf("%s\n", show(l).c_str());
      return 0;
    });
  }
  std::string dir;
  // Starts at 0 for each test, since googletest builds a new fixture object for each.
  int files = 0;
};

const Lookup kPort = {"general", "tcp_port", false};
const Lookup kUnix = {"general", "unix_port", true};
const Lookup kReadOnly = {"system", "read_only", false};

// Each row is a whole file text, with the exact output of its lookups and the exact error text.
// The long rows sit on the limits: "unix_port /" is 11 characters, so 4084 more make a line of
// 4095, which is accepted and its value cut to 199. One more 'd' passes the limit, and the "
// tcp_port 80" behind it would show up as a directive if the rest of the line were read as a new
// one.
TEST_F(ConfigTest, FileTextsAgainstLookups) {
  std::string longComment = "#" + std::string(199, 'x') + "\n";
  struct Case {
    const char *what;
    std::string text;
    std::vector<Lookup> lookups;
    // Must hold one line for each lookup, in the same order, and is empty when there are none.
    std::string values;  // the lookups' results, one a line
    std::string errors;  // what confErr printed
  } cases[] = {
      {"defaults", "",
       {kPort, kUnix, {"general", "inst_dir", true}, {"general", "msql_user", true},
        {"w3-msql", "auth_host", true}, {"w3-msql", "footer", false}, {"system", "msync_timer", false}},
       "1114\n" + I + "/msql2.sock\n" + I + "\nmsql\n<null>\n1\n120\n", ""},
      {"element names are lower-cased", "[general]\nTcp_Port 80\n", {kPort}, "80\n", ""},
      {"section names are compared as written", "[General]\nTcp_Port 80\n", {kPort}, "1114\n",
       "\nConfig Error : Unknown section 'General' or element 'tcp_port' at line 2\n"},
      {"path", "[general]\nunix_port /run/db.sock\n", {kUnix}, "/run/db.sock\n", ""},
      {"a value in double quotes keeps its blanks and '='",
       "[general]\nunix_port = \"/run/a b=c.sock\" # a note\n", {kUnix}, "/run/a b=c.sock\n", ""},
      {"a double quote that is not closed takes the rest of the line",
       "[general]\nunix_port \"/run/a b\r\n", {kUnix}, "/run/a b\n", ""},
      {"NULL values",
       "[general]\nunix_port NULL\n[w3-msql]\nauth_host NULL\nforce_suffix null\n",
       {kUnix, {"w3-msql", "auth_host", true}, {"w3-msql", "force_suffix", true}},
       "NULL\n<null>\nnull\n", ""},
      {"inst_dir NULL", "[general]\ninst_dir NULL\n", {{"general", "pid_file", true}},
       "NULL/msql2.pid\n", ""},
      {"integer values",
       "[general]\ntcp_port 007\n[system]\nquery_log TRUE\nlocal_access False\nmsync_timer 99999999999\n",
       {kPort, {"system", "query_log", false}, {"system", "local_access", false},
        {"system", "msync_timer", false}},
       "7\n1\n0\n2147483647\n", ""},
      {"bad integers", "[general]\ntcp_port yes\ntcp_port -5\n", {kPort}, "1114\n",
       "\nConfig Error : Invalid value at line 2\n\nConfig Error : Invalid value at line 3\n"},
      {"no value", "[general]\ntcp_port\nnosuch\n", {kPort}, "1114\n",
       "\nConfig Error : Invalid Value at line 2\n\nConfig Error : Invalid Value at line 3\n"},
      {"unknown element", "[general]\nport 80\n", {}, "",
       "\nConfig Error : Unknown section 'general' or element 'port' at line 2\n"},
      {"header without bracket", "[general\ntcp_port 80\n[general]\ntcp_port 81\n", {kPort},
       "81\n", "\nConfig Error : Unknown section 'general\n' or element 'tcp_port' at line 2\n"},
      {"last line without line end", "[general]\ntcp_port 80", {kPort}, "80\n", ""},
      {"last line without line end, without value", "[general]\ntcp_port", {kPort}, "1114\n",
       "\nConfig Error : Invalid Value at line 2\n"},
      {"last line with line end", "[general]\ntcp_port 80\n", {kPort}, "80\n", ""},
      {"separators and trailing text", "[general]\n  tcp_port=81 # old\n\t# tcp_port 82\n\r\n",
       {kPort}, "81\n", ""},
      {"long comment read whole", "[general]\n" + longComment + "tcp_port 80\nbogus 1\n",
       {kPort}, "80\n",
       "\nConfig Error : Unknown section 'general' or element 'bogus' at line 4\n"},
      // Once taken in pieces, the tail of this comment was a directive.
      {"long comment ending in a directive",
       "[system]\n# " + std::string(157, 'c') + "read_only = 1\n", {kReadOnly}, "0\n", ""},
      {"line of the limit", "[general]\nunix_port /" + std::string(4084, 'd') + "\n", {kUnix},
       "/" + std::string(198, 'd') + "\n", ""},
      {"line over the limit skipped whole",
       "[general]\nunix_port /" + std::string(4085, 'd') + " tcp_port 80\ntcp_port 81\n" +
           std::string(9000, '#') + "\ntcp_port 82\n[system]\nread_only = 1 " +
           std::string(5000, 'x'),
       {kPort, kUnix, kReadOnly}, "82\n" + I + "/msql2.sock\n0\n",
       "\nConfig Error : Line longer than 4095 characters skipped at line 2\n"
       "\nConfig Error : Line longer than 4095 characters skipped at line 4\n"
       "\nConfig Error : Line longer than 4095 characters skipped at line 7\n"},
      {"line ends of both kinds", "[general]\r\ntcp_port = 90\r\n[system]\r\nread_only 1",
       {kPort, kReadOnly}, "90\n1\n", ""},
      {"directive before any header", "tcp_port 80\n[general]\n", {kPort}, "1114\n",
       "\nConfig Error : Unknown section '' or element 'tcp_port' at line 1\n"},
      {"header without a name", "[general]\n[]\ntcp_port 80\n", {kPort}, "1114\n",
       "\nConfig Error : Unknown section '\n' or element 'tcp_port' at line 3\n"},
      // As any line of delimiters: its name is the line end, without value.
      {"line of delimiters only", "[general]\n" + std::string(159, '=') + "\nbogus 1\n", {}, "",
       "\nConfig Error : Invalid Value at line 2\n"
       "\nConfig Error : Unknown section 'general' or element 'bogus' at line 3\n"},
      {"overlong section name", "[" + std::string(100, 's') + "]\nx 1\n", {}, "",
       "\nConfig Error : Unknown section '" + std::string(79, 's') + "' or element 'x' at line 2\n"},
      {"lookups outside the table", "",
       {{"general", "nosuch", false}, {"general", "nosuch", true}, {"general", "msql_user", false},
        {"nosuch", "tcp_port", false}},
       "-1\n<null>\n0\n-1\n", ""},
      {"expansion",
       "[general]\ninst_dir /opt/db\nunix_port a%I%Ib\npid_file %%I/%i/%x%\n",
       {kUnix, {"general", "pid_file", true}}, "a/opt/db/opt/dbb\n%%I/%i/%x%\n", ""},
      {"inst_dir holding its own marker", "[general]\ninst_dir /x/%I\n",
       {{"general", "db_dir", true}}, "/x/%I/msqldb\n", ""},
      {"expansion cut at 199", "[general]\ninst_dir /" + std::string(149, 'd') + "\nunix_port %I%I\n",
       {kUnix}, ("/" + std::string(149, 'd') + "/" + std::string(149, 'd')).substr(0, 199) + "\n", ""},
  };
  for (auto &c : cases) {
    // A fresh child for each row is what lets a row rely on the defaults, such as 1114 for
    // tcp_port, after an earlier row has set another value.
    ChildResult r = load(c.text, c.lookups);
    // The checks don't stop the loop, so one run reports all failing rows. A child that crashed
    // shows up here as -1.
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.out, c.values) << c.what;
    // Compared whole, so an extra message fails the row just as a missing one does.
    EXPECT_EQ(r.err, c.errors) << c.what;
  }
}

// These bodies call the loader themselves, since the point is which file it picks and what it
// returns. They print that result and then the port, which shows whose value is in force.
TEST_F(ConfigTest, FindingTheFile) {
  // Port 2000 differs from the default 1114, so the printed port tells whether this file was read.
  std::string envFile = writeFile(dir, "env.conf", "[general]\ntcp_port 2000\n");
  std::string d = dir;
  struct Case {
    const char *what;
    std::function<int()> body;
  } cases[] = {
      {"named file that is missing keeps connect from loading", [&] {
         // Set inside the child, so the variable does not reach the other cases.
         setenv("MSQL_CONF_FILE", envFile.c_str(), 1);
         printf("%d\n", msqlLoadConfigFile("no-such-config"));
         msqlConnect(nullptr);  // fails: only whether it loads matters
         // Still 1114. Had msqlConnect gone on to load the file named in the environment, this
         // would print 2000.
         printf("%d\n", msqlGetIntConf("general", "tcp_port"));
         return 0;
       }},
      {"fallback to MSQL_CONF_FILE", [&] {
         setenv("MSQL_CONF_FILE", envFile.c_str(), 1);
         printf("%d\n", msqlLoadConfigFile(nullptr));
         printf("%d\n", msqlGetIntConf("general", "tcp_port"));
         return 0;
       }},
      {"no file at all", [&] {
         // Whoever runs the tests may have the variable set, and the child would inherit it.
         unsetenv("MSQL_CONF_FILE");
         printf("%d\n", msqlLoadConfigFile(nullptr));
         printf("%d\n", msqlGetIntConf("general", "tcp_port"));
         return 0;
       }},
      // The second load also starts without a section: its first line
      // does not fall into the first file's last section.  Its lines are
      // numbered from 1.
      {"line numbers count per file", [&] {
         std::string a = writeFile(d, "a.conf", "[general]\ntcp_port 80\n");
         std::string b = writeFile(d, "b.conf", "tcp_port 90\n[general]\nbogus\n");
         msqlLoadConfigFile(a.c_str());
         msqlLoadConfigFile(b.c_str());
         printf("%d\n", msqlGetIntConf("general", "tcp_port"));  // kept from a
         return 0;
       }},
  };
  // Matched to cases by position, as is the next array. A new case needs an entry at the same
  // place in both, because the loop takes its length from cases alone.
  std::string expectedOut[] = {"Load of no-such-config failed\n-1\n1114\n", "0\n2000\n",
                               "-1\n1114\n", "80\n"};
  // An empty entry means that standard error is not compared, not that it has to be empty.
  std::string expectedErrSub[] = {
      "", "", "",
      "\nConfig Error : Unknown section '' or element 'tcp_port' at line 1\n"
      "\nConfig Error : Invalid Value at line 3\n"};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    ChildResult r = runChild(dir, cases[i].body);
    EXPECT_EQ(r.exitCode, 0) << cases[i].what;
    EXPECT_EQ(r.out, expectedOut[i]) << cases[i].what;
    if (!expectedErrSub[i].empty()) {
      EXPECT_EQ(r.err, expectedErrSub[i]) << cases[i].what;
    }
  }
}

}  // namespace
