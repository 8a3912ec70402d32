// The MSQL_DEBUG trace.  Its settings are read once per process, so every
// case runs in a forked child; this process itself never connects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"
#include "test_server.h"
#include "wire.h"

using namespace testpeer;

namespace {

// The rule carries a newline at both ends, so the recognised words' lines fit straight between
// head and tail, and the tail leaves a blank line.
const std::string kRule = "\n-------------------------------------------------------\n";
const std::string kBannerHead = kRule + "MSQL_DEBUG found. libmsql started with the following:-\n\n";
const std::string kBannerTail = kRule + "\n";


// Each case has its own directory, made and removed by the parent, so paths worked out before the
// fork hold in the child too.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  void TearDown() override { removeTree(dir); }
  std::string dir;
};

TEST_F(TraceTest, DebugWords) {
  struct Case {
    const char *value;  // null: MSQL_DEBUG unset
    std::string levelLines;
    // Expected debugLevel, which the child returns as its exit code. The words combine as bits,
    // query 1, api 2 and malloc 4, so all three give 7 while query named twice still gives 1. A
    // word must match whole and in lower case, yet the banner appears whenever the variable is
    // set, even to an empty text.
    int level;
    bool banner;
  } cases[] = {
      {nullptr, "", 0, false},
      {"msql_api:msql_query", "Debug level : api\nDebug level : query\n", 3, true},
      {"MSQL_API", "", 0, true},
      {"msql_apix", "", 0, true},
      {"msql", "", 0, true},
      {"", "", 0, true},
      {"::msql_malloc:", "Debug level : malloc\n", 4, true},
      {"msql_query:msql_query", "Debug level : query\nDebug level : query\n", 1, true},
      {"msql_malloc:msql_api:msql_query",
       "Debug level : malloc\nDebug level : api\nDebug level : query\n", 7, true},
  };
  for (auto &c : cases) {
    std::string d = dir;
    ChildResult r = runChild(dir, [&] {
      if (c.value)
        setenv("MSQL_DEBUG", c.value, 1);
      else
        unsetenv("MSQL_DEBUG");
      pointClientAtSocket(d, d + "/absent.sock");
      msqlConnect(nullptr);
      return debugLevel;
    });
    std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(r.exitCode, c.level) << what;
    EXPECT_EQ(r.out, c.banner ? kBannerHead + c.levelLines + kBannerTail : "") << what;
    // With a level on, the connect may write trace lines, which other cases check, so stderr is
    // compared only when no level is on.
    if (c.level == 0) {
      EXPECT_EQ(r.err, "") << what;  // no trace line at all
    }
  }
}

TEST_F(TraceTest, BannerAndConfigurationOncePerProcess) {
  std::string conf = writeFile(dir, "client.conf",
                               "[general]\nunix_port " + dir + "/absent.sock\nbogus 1\n");
  ChildResult r = runChild(dir, [&] {
    setenv("MSQL_DEBUG", "msql_query", 1);
    setenv("MSQL_CONF_FILE", conf.c_str(), 1);
    msqlConnect(nullptr);
    // If the variable were read again, the exit code would be 2 instead of 1 and a second banner
    // would follow.
    setenv("MSQL_DEBUG", "msql_api", 1);  // too late: read once
    msqlConnect(nullptr);
    return debugLevel;
  });
  EXPECT_EQ(r.exitCode, MSQL_DEBUG_QUERY);
  EXPECT_EQ(r.out, kBannerHead + "Debug level : query\n" + kBannerTail);
  // The file was read once: its one bad line is reported once.
  EXPECT_EQ(r.err, "\nConfig Error : Unknown section 'general' or element 'bogus' at line 3\n");
}

// Every line of a session with all three levels on, in order.
TEST_F(TraceTest, LinesOfEachLevel) {
  std::string sockPath = dir + "/s.sock";
  std::string d = dir;
  ChildResult r = runChild(dir, [&] {
    setenv("MSQL_DEBUG", "msql_query:msql_api:msql_malloc", 1);
    pointClientAtSocket(d, sockPath);
    // Greeting, client answer and OK form the handshake; the next pair is the database selection.
    // The query is answered by 1:1 (one row, one field), the row "ab", an end mark, a description
    // of six length-prefixed items (t, c, 2, 4, N and an empty one) and another end mark.
    std::vector<Step> steps = {sendPacket("0:23:srv\n"), readPacket(), sendPacket("0:\n"),
                               readPacket(), sendPacket("0:\n"),
                               readPacket(), sendPacket("1:1\n"), sendPacket("2:ab"),
                               sendPacket("-100:\n"), sendPacket("1:t1:c1:21:41:N0:"),
                               sendPacket("-100:\n"), readPacket(), waitClose()};
    ScriptedUnixServer server(sockPath, steps);
    int sock = msqlConnect(nullptr);
    if (sock < 0) return 1;
    msqlSelectDB(sock, "urlDB");
    if (msqlQuery(sock, "select c from t") != 1) return 2;
    ResultHandle *h = msqlStoreResult();
    if (!h) return 3;
    msqlDataSeek(h, 0);
    msqlFieldSeek(h, 1);
    msqlFreeResult(h);
    msqlClose(sock);
    // The script ends by waiting for the close, so finish has to follow msqlClose.
    server.finish();
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string x = "[0-9A-F]+";
  // Addresses vary by run and structure sizes by platform, hence the hex pattern and sizeof. A
  // one-row result allocates two data rows because the field description arrives as a row too;
  // that one is freed once the field list is built, the other by msqlFreeResult after the seeks.
  std::vector<std::string> want = {
      "\\[libmsql\\] Server name = NULL\\.  Using UNIX sock\\(" + sockPath + "\\)\n",
      "\\[libmsql\\] Connection socket = (\\d+)\n",
      "\\[libmsql\\] mSQL protocol version - API=23, server=23\n",
      "\\[libmsql\\] Server greeting = 'srv\n'\n",
      "\\[libmsql\\] Select Database = \"urlDB\"\n",
      "\\[libmsql\\] Query = \"select c from t\"\n",
      "\\[libmsql\\] Query data row - malloc @ " + x + " of " + std::to_string(sizeof(QueryDataRow)) + "\n",
      "\\[libmsql\\] Query data row - malloc @ " + x + " of " + std::to_string(sizeof(QueryDataRow)) + "\n",
      "\\[libmsql\\] Result Handle - malloc @ " + x + " of " + std::to_string(sizeof(ResultHandle)) + "\n",
      "\\[libmsql\\] Field List Entry - malloc @ " + x + " of " + std::to_string(sizeof(FieldListEntry)) + "\n",
      "\\[libmsql\\] Query data row - free @ " + x + "\n",
      "\\[libmsql\\] msqlDataSeek\\(\\) pos = 0\n",
      "\\[libmsql\\] msqlFieldSeek\\(\\) pos = 1\n",
      "\\[libmsql\\] Query data row - free @ " + x + "\n",
      "\\[libmsql\\] Field List Entry- free @ " + x + "\n",
      "\\[libmsql\\] Result Handle - Free @ " + x + "\n",
      "\\[libmsql\\] Server socket \\((\\d+)\\) closed\n",
  };
  std::string all;
  for (auto &w : want) all += w;
  // regex_match must cover the whole of stderr, so an extra, missing or misplaced line fails the
  // test.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(all))) << r.err;
}

TEST_F(TraceTest, QueryLevelAloneAndLongTextsCut) {
  std::string d = dir;
  ChildResult r = runChild(dir, [&] {
    setenv("MSQL_DEBUG", "msql_query", 1);
    pointClientAtSocket(d, d + "/absent.sock");
    msqlConnect(nullptr);  // no api lines
    ScriptedPeer peer({readPacket(), sendPacket("1\n")});
    std::string q(2000, 'q');
    msqlQuery(peer.clientFd(), q.c_str());
    peer.finish();
    closeServer(peer.clientFd());  // api level is off: no line
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0);
  // The opening up to the first quote takes 9 characters, which leaves room for 1014 of the 2000
  // q's. The closing quote and the newline are cut off, and the [libmsql] prefix does not count
  // towards the 1023.
  std::string text = ("Query = \"" + std::string(2000, 'q')).substr(0, 1023);
  EXPECT_EQ(r.err, "[libmsql] " + text);
}

TEST_F(TraceTest, ApiLinesOfFailuresAndPipe) {
  std::string sockPath = dir + "/s.sock";
  std::string d = dir;
  // Picked before the fork because the expected text in the parent needs the number too.
  int port = testsrv::freeTcpPort();
  ChildResult r = runChild(dir, [&] {
    setenv("MSQL_DEBUG", "msql_api", 1);
    pointClientAtSocket(d, sockPath);
    loadClientConfig(d, "[general]\ntcp_port " + std::to_string(port) + "\n");
    msqlConnect("127.0.0.1");  // refused: nothing listens there
    msqlConnect(nullptr);      // refused: no server on the socket yet
    {
      // The inner scope ends this server before the next one takes the same socket path.
      ScriptedUnixServer server(sockPath, {closePeer()});
      msqlConnect(nullptr);  // no greeting
      server.finish();
    }
    ScriptedUnixServer server(sockPath, handshake("g"));
    int sock = msqlConnect(nullptr);
    // Finishing the script before the selection leaves nobody reading the socket, so the write
    // fails instead of waiting for a reply.
    server.finish();
    if (sock < 0) return 1;
    msqlSelectDB(sock, "db");  // the write raises SIGPIPE
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> inOrder = {
      "[libmsql] Server name = 127.0.0.1.  Using TCP sock (" + std::to_string(port) + ")\n",
      "[libmsql] Initial read failed\n",
      "read: ",
      "[libmsql] Server greeting = 'g\n'\n",
      "[libmsql] Select Database = \"db\"\n",
      "[libmsql] Hit by pipe signal\n",
      "[libmsql] Server socket (",
      "for length failed : ",
  };
  size_t at = 0;
  // Each search starts behind the previous match, which proves the order but allows other lines in
  // between.
  for (auto &s : inOrder) {
    size_t p = r.err.find(s, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << s << "\n" << r.err;
    at = p + s.size();
  }
  // The two refused connects close their sockets plainly, without the line
  // of closeServer, and no connection was made.
  size_t refusedEnd = r.err.find("Connection socket = ");
  ASSERT_NE(refusedEnd, std::string::npos) << r.err;
  std::string refused = r.err.substr(0, refusedEnd);
  EXPECT_EQ(refused.find("closed"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Using UNIX sock(" + sockPath + ")"), std::string::npos) << refused;
}

}  // namespace
