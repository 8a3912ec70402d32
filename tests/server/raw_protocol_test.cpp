// urlstatd on the wire: the handshake, requests that are not well formed
// or arrive together, and clients that stop reading or die in the middle
// of a reply.
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Looked up once: the threads of a test share it.
std::string myName() {
  static const std::string name = [] {
    struct passwd *pw = getpwuid(geteuid());
    return std::string(pw ? pw->pw_name : "");
  }();
  return name;
}

// A client that speaks the protocol by hand.  Every wait is bounded.
struct RawClient {
  int fd = -1;
  explicit RawClient(const std::string &path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  // Over TCP to 127.0.0.1.
  explicit RawClient(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }
  bool sendBytes(const std::string &b) {
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == (ssize_t)b.size();
  }
  bool sendPacket(const std::string &p) {
    char prefix[4];
    intToBuf(prefix, (int)p.size());
    return sendBytes(std::string(prefix, 4) + p);
  }
  // 1 byte count read, 0 end of stream, -1 timeout or error.
  int readSome(char *buf, size_t n) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    ssize_t r = read(fd, buf, n);
    return r < 0 ? -1 : (int)r;
  }
  bool readExact(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      int r = readSome(buf + got, n - got);
      if (r <= 0) return false;
      got += (size_t)r;
    }
    return true;
  }
  // The next packet's payload; "<closed>" when the stream ended.
  std::string readPacket() {
    char prefix[4];
    if (!readExact(prefix, 4)) return "<closed>";
    int len = bufToInt(reinterpret_cast<unsigned char *>(prefix));
    if (len < 1 || len > MSQL_PKT_LEN) return "<bad length " + std::to_string(len) + ">";
    std::string p((size_t)len, '\0');
    if (!readExact(&p[0], (size_t)len)) return "<closed>";
    return p;
  }
  // True when the server ends the connection: end of stream, or a reset
  // when it closed with our unread bytes still queued.
  bool closedByPeer() {
    char c;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      ssize_t r = read(fd, &c, 1);
      if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
      if (r < 0) return false;
    }
  }
  bool handshake(const std::string &user) {
    std::string g = readPacket();
    if (g.compare(0, 5, "0:23:") != 0) return false;
    sendPacket(user + "\n");
    return readPacket().compare(0, 2, "0:") == 0;
  }
  bool login() {
    return handshake(myName()) && sendPacket("2:urlDB\n") &&
           readPacket() == "0:\n";
  }
  // Sends a select and reads its reply to the end; the number of data rows,
  // or -1.
  int selectRows(const std::string &sql) {
    sendPacket("3:" + sql + "\n");
    std::string h = readPacket();
    if (h.compare(0, 2, "1:") != 0) return -1;
    int rows = 0;
    for (std::string p = readPacket(); p.compare(0, 4, "-100") != 0; p = readPacket()) {
      if (p[0] == '<' || p.compare(0, 3, "-1:") == 0) return -1;
      rows++;
    }
    for (std::string p = readPacket(); p.compare(0, 4, "-100") != 0; p = readPacket())
      if (p[0] == '<') return -1;
    return rows;
  }
};

class RawProtocol : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv.start()) << srv.log(); }
  testsrv::TestServer srv;
};

TEST_F(RawProtocol, GreetingAndStatusReplies) {
  RawClient c(srv.socketPath());
  std::string g = c.readPacket();
  EXPECT_EQ(g.compare(0, 14, "0:23:urlstatd "), 0) << g;
  EXPECT_EQ(g.back(), '\n');
  c.sendPacket(myName() + "\n");
  EXPECT_EQ(c.readPacket(), "0:\n");
  c.sendPacket("3:select amount from url\n");
  EXPECT_EQ(c.readPacket(), "-1:No database selected\n");
  c.sendPacket("2:urlDB\n");
  EXPECT_EQ(c.readPacket(), "0:\n");
  // A zero-row select: header, end marker, descriptions, end marker.
  c.sendPacket("3:select amount from url where amount = 42\n");
  EXPECT_EQ(c.readPacket(), "1:1\n");
  EXPECT_EQ(c.readPacket(), "-100:\n");
  EXPECT_EQ(c.readPacket(), "3:url6:amount1:11:41:N1:N");
  EXPECT_EQ(c.readPacket(), "-100:\n");
  c.sendPacket("3:update url set cache = 1 where amount = 9\n");
  EXPECT_EQ(c.readPacket(), "2:\n");
  // A failing catalog request does not end the connection.
  c.sendPacket("13:url\n");
  EXPECT_EQ(c.readPacket().compare(0, 3, "-1:"), 0);
  c.sendPacket("1:\n");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(RawProtocol, SpoofedUserNameIsRefused) {
  const std::string names[] = {myName() + "x", "nobody_here", ""};
  for (const std::string &name : names) {
    RawClient c(srv.socketPath());
    ASSERT_EQ(c.readPacket().compare(0, 5, "0:23:"), 0);
    c.sendPacket(name + "\n");
    std::string reply = c.readPacket();
    EXPECT_EQ(reply.compare(0, 17, "-1:Access denied:"), 0) << name << ": " << reply;
    EXPECT_TRUE(c.closedByPeer()) << name;
  }
  EXPECT_NE(srv.log().find("refused"), std::string::npos) << srv.log();
}

// Over TCP the name is only a claim, and it goes into log lines and
// reasons: only printable names are taken.
TEST_F(RawProtocol, UnprintableUserNamesAreRefusedOverTcp) {
  testsrv::ServerOptions o;
  o.tcp = true;
  testsrv::TestServer tcpSrv(o);
  ASSERT_TRUE(tcpSrv.start()) << tcpSrv.log();
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"www", true},
      {"web-user.2", true},
      {std::string(64, 'u'), true},
      {std::string(65, 'u'), false},
      {std::string("ev") + '\x1b' + "[2J", false},
      {std::string("a") + '\t' + "b", false},
      {std::string("a") + '\x7f', false},
      {std::string("a") + '\0' + "b", false},
      {"x:y", false},
  };
  for (const auto &c : cases) {
    RawClient raw(tcpSrv.tcpPort());
    ASSERT_GE(raw.fd, 0);
    ASSERT_EQ(raw.readPacket().compare(0, 5, "0:23:"), 0);
    raw.sendPacket(c.name + "\n");
    std::string reply = raw.readPacket();
    if (c.accepted) {
      EXPECT_EQ(reply, "0:\n") << c.name;
    } else {
      EXPECT_EQ(reply.compare(0, 35, "-1:Access denied: malformed user na"), 0)
          << c.name << ": " << reply;
      EXPECT_TRUE(raw.closedByPeer()) << c.name;
    }
  }
  EXPECT_EQ(tcpSrv.log().find('\x1b'), std::string::npos) << tcpSrv.log();
}

// Before a request's handler runs, its arguments are split, then a
// database must be selected, then administration must be the admin
// user's; the first check that fails answers, and the connection goes on.
TEST_F(RawProtocol, RequestChecksComeInTheirOrder) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[general]", "admin_user = someone_else"};
  testsrv::TestServer other(o);
  ASSERT_TRUE(other.start()) << other.log();
  const std::string notAdmin = "-1:Access denied: user '" + myName() +
                               "' may not %s; only the admin user "
                               "'someone_else' may\n";
  auto refusal = [&](const std::string &what) {
    std::string r = notAdmin;
    return r.replace(r.find("%s"), 2, what);
  };
  const struct {
    std::string request, reply;
  } cases[] = {
      {"11:url\n", "-1:Bad request: a table and an index name, separated by "
                   "a colon, expected\n"},
      {"11:url:idx\n", "-1:No database selected\n"},
      {"14:a\n", "-1:Bad request: two database names, separated by a colon, "
                 "expected\n"},
      {"15:a:b\n", refusal("copy databases")},
      {"7:../x\n", refusal("create databases")},
      {"10:\n", refusal("shut down the server")},
      {"3:select * form url\n", "-1:No database selected\n"},
      {"5:\n", "-1:No database selected\n"},
      {"6:url\n", "-1:No database selected\n"},
      {"13:url\n", "-1:No database selected\n"},
  };
  RawClient c(other.socketPath());
  ASSERT_TRUE(c.handshake(myName()));
  for (const auto &k : cases) {
    c.sendPacket(k.request);
    EXPECT_EQ(c.readPacket(), k.reply) << k.request;
  }
  c.sendPacket("2:urlDB\n");
  EXPECT_EQ(c.readPacket(), "0:\n");
  EXPECT_EQ(c.selectRows("select amount from url"), 25);
}

TEST_F(RawProtocol, MalformedRequestEndsOnlyThatConnection) {
  RawClient bystander(srv.socketPath());
  ASSERT_TRUE(bystander.login());
  char neg[4], big[4], empty[4];
  intToBuf(neg, -1);
  intToBuf(big, MSQL_PKT_LEN + 1);
  intToBuf(empty, 0);
  const std::string bad[] = {
      std::string(neg, 4),
      std::string(big, 4) + "3:",
      std::string(empty, 4),
  };
  const std::string badLines[] = {"abc\n", "99:\n", "0:\n", ":x\n", "3"};
  std::vector<std::string> all(bad, bad + 3);
  for (const std::string &l : badLines) {
    char p[4];
    intToBuf(p, (int)l.size());
    all.push_back(std::string(p, 4) + l);
  }
  for (const std::string &raw : all) {
    RawClient c(srv.socketPath());
    ASSERT_TRUE(c.login());
    c.sendBytes(raw);
    EXPECT_TRUE(c.closedByPeer()) << "request of " << raw.size() << " bytes";
    EXPECT_EQ(bystander.selectRows("select amount from url"), 25);
  }
  EXPECT_NE(srv.log().find("bad request"), std::string::npos) << srv.log();
}

// Requests that arrive together, in one write, are answered in turn; one
// that arrives in pieces is answered once whole.  A connection that ends
// (a close request, a bad request) ends the client's stream with its end,
// not a reset, also when more requests came with the last one.
TEST_F(RawProtocol, RequestsThatArriveTogetherAreAnsweredInTurn) {
  const std::string select = "3:select amount from url where amount = 42\n";
  const std::vector<std::string> selected = {"1:1\n", "-100:\n",
                                             "3:url6:amount1:11:41:N1:N", "-100:\n"};
  auto packet = [](const std::string &p) {
    char prefix[4];
    intToBuf(prefix, (int)p.size());
    return std::string(prefix, 4) + p;
  };
  const struct {
    const char *what;
    std::vector<std::string> requests; // sent in one write
    size_t firstBytes;                 // sent first, alone; 0: all at once
    int selects;                       // replies of select expected, in turn
    bool ends;                         // the server then ends the stream
  } cases[] = {
      {"one request", {select}, 0, 1, false},
      {"three requests", {select, select, select}, 0, 3, false},
      {"a request in two pieces", {select}, 2, 1, false},
      {"a request and the start of the next", {select, select}, 4 + select.size() + 3, 2, false},
      {"a request and a close", {select, "1:\n"}, 0, 1, true},
      {"a close and a request after it", {"1:\n", select}, 0, 0, true},
      {"a bad request and a request after it", {"99:\n", select}, 0, 0, true},
  };
  for (const auto &k : cases) {
    RawClient c(srv.socketPath());
    ASSERT_TRUE(c.login()) << k.what;
    std::string bytes;
    for (const std::string &r : k.requests) bytes += packet(r);
    if (k.firstBytes > 0) {
      ASSERT_TRUE(c.sendBytes(bytes.substr(0, k.firstBytes))) << k.what;
      // Long enough, as a rule, for the server to see the first part alone.
      usleep(20000);
      ASSERT_TRUE(c.sendBytes(bytes.substr(k.firstBytes))) << k.what;
    } else {
      ASSERT_TRUE(c.sendBytes(bytes)) << k.what;
    }
    for (int i = 0; i < k.selects; i++)
      for (const std::string &want : selected) EXPECT_EQ(c.readPacket(), want) << k.what;
    if (!k.ends) c.sendPacket("1:\n");
    char byte;
    struct pollfd p = {c.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << k.what;
    EXPECT_EQ(read(c.fd, &byte, 1), 0) << k.what << ": " << strerror(errno);
  }
}

TEST_F(RawProtocol, RequestOfTheFullPacketSizeIsServed) {
  RawClient c(srv.socketPath());
  ASSERT_TRUE(c.login());
  std::string head = "3:select amount from url where url_name = '";
  std::string tail = "'\n";
  std::string req = head + std::string(MSQL_PKT_LEN - head.size() - tail.size(), 'u') + tail;
  ASSERT_EQ(req.size(), (size_t)MSQL_PKT_LEN);
  c.sendPacket(req);
  EXPECT_EQ(c.readPacket(), "1:1\n");
  EXPECT_EQ(c.readPacket(), "-100:\n");
}

// Clients select, list and write while the administrator creates, copies,
// moves and drops databases and reloads the rules, all on threads of
// their own.  Every reply must be one of those its request allows; the
// server's shared records (databases in use, copies under way, the
// connection list, the rules) are exercised from many threads at once,
// which is what a build with ThreadSanitizer looks at.
TEST_F(RawProtocol, AdministrationWhileOtherClientsWork) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[general]", "admin_user = " + myName()};
  testsrv::TestServer busy(o);
  ASSERT_TRUE(busy.start()) << busy.log();
  {
    RawClient setup(busy.socketPath());
    ASSERT_TRUE(setup.login());
    setup.sendPacket("3:create table w (n int)\n");
    ASSERT_EQ(setup.readPacket(), "0:\n");
  }
  const int kRounds = 12;
  std::atomic<bool> done{false};
  std::atomic<int> badReplies{0}, readerRounds{0};
  auto bad = [&](const std::string &what, const std::string &reply) {
    if (badReplies++ < 5)
      ADD_FAILURE() << what << " gave " << reply.substr(0, 80);
  };
  // Reads a row reply to its end marker; false on a failure or a break.
  auto drainRows = [](RawClient &c) {
    for (std::string p = c.readPacket(); p.compare(0, 4, "-100") != 0;
         p = c.readPacket())
      if (p[0] == '<' || p.compare(0, 3, "-1:") == 0) return false;
    return true;
  };
  auto reader = [&](int id) {
    RawClient c(busy.socketPath());
    if (!c.login()) return bad("login", "");
    while (!done) {
      int rows = c.selectRows("select amount from url");
      if (rows != 25) bad("select", std::to_string(rows));
      c.sendPacket("3:insert into w (n) values (" + std::to_string(id) + ")\n");
      std::string r = c.readPacket();
      if (r != "1:\n") bad("insert", r);
      c.sendPacket("4:\n");
      if (!drainRows(c)) bad("list databases", "");
      c.sendPacket("12:\n");
      if (!drainRows(c)) bad("statistics", "");
      // The copy's name comes and goes; either answer is fine, and the
      // client goes back to urlDB at once.
      c.sendPacket("2:copied\n");
      r = c.readPacket();
      if (r != "0:\n" && r.compare(0, 3, "-1:") != 0) bad("select copied", r);
      c.sendPacket("2:urlDB\n");
      r = c.readPacket();
      if (r != "0:\n") bad("select urlDB", r);
      readerRounds++;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; i++) readers.emplace_back(reader, i);
  {
    RawClient admin(busy.socketPath());
    ASSERT_TRUE(admin.handshake(myName()));
    auto ask = [&](const std::string &req) {
      admin.sendPacket(req);
      return admin.readPacket();
    };
    for (int round = 0; round < kRounds; round++) {
      EXPECT_EQ(ask("7:fresh\n"), "0:\n");
      EXPECT_EQ(ask("15:urlDB:copied\n"), "0:\n");
      // A reader may hold the copy for a moment: then the move is refused
      // and tried again.
      std::string r;
      for (int tries = 0; tries < 1000; tries++) {
        r = ask("14:copied:moved\n");
        if (r == "0:\n" || r.find("in use") == std::string::npos) break;
      }
      EXPECT_EQ(r, "0:\n");
      EXPECT_EQ(ask("8:moved\n"), "0:\n");
      EXPECT_EQ(ask("8:fresh\n"), "0:\n");
      EXPECT_EQ(ask("8:urlDB\n").compare(0, 3, "-1:"), 0);
      EXPECT_EQ(ask("9:\n"), "0:\n");
    }
    done = true;
  }
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(badReplies, 0);
  EXPECT_GT(readerRounds, 0);
  RawClient after(busy.socketPath());
  ASSERT_TRUE(after.login());
  EXPECT_EQ(after.selectRows("select amount from url"), 25);
  after.sendPacket("4:\n");
  EXPECT_EQ(after.readPacket(), "5:urlDB");
  EXPECT_EQ(after.readPacket(), "-100:\n");
}

// SIGTERM while a reply is under way: the client that is being answered
// still gets all of it, an idle one is let go, and the server ends with
// its socket and pid files removed.
TEST_F(RawProtocol, TermLetsTheReplyUnderWayFinish) {
  {
    RawClient setup(srv.socketPath());
    ASSERT_TRUE(setup.login());
    setup.sendPacket("3:create table big (n int, pad text(60000))\n");
    ASSERT_EQ(setup.readPacket(), "0:\n");
    std::string pad(60000, 'b');
    for (int i = 0; i < 100; i++) {
      setup.sendPacket("3:insert into big (n, pad) values (" + std::to_string(i) +
                       ", '" + pad + "')\n");
      ASSERT_EQ(setup.readPacket(), "1:\n");
    }
  }
  RawClient idle(srv.socketPath());
  ASSERT_TRUE(idle.login());
  RawClient busy(srv.socketPath());
  ASSERT_TRUE(busy.login());
  // 6 MB of reply: far more than the socket holds, so the server is still
  // stepping the statement when the signal comes.
  busy.sendPacket("3:select n, pad from big\n");
  ASSERT_EQ(busy.readPacket(), "1:2\n");
  ASSERT_EQ(kill(srv.pid(), SIGTERM), 0);
  int rows = 1; // the first row is read below
  ASSERT_EQ(busy.readPacket().compare(0, 2, "1:"), 0);
  for (std::string p = busy.readPacket(); p.compare(0, 4, "-100") != 0;
       p = busy.readPacket()) {
    ASSERT_EQ(p.compare(0, 2, std::to_string(std::to_string(rows).size()) + ":"), 0)
        << p.substr(0, 40);
    rows++;
  }
  EXPECT_EQ(rows, 100);
  EXPECT_EQ(busy.readPacket(), "3:big1:n1:11:41:N1:N");
  EXPECT_EQ(busy.readPacket().compare(0, 9, "3:big3:pa"), 0);
  EXPECT_EQ(busy.readPacket(), "-100:\n");
  EXPECT_TRUE(busy.closedByPeer());
  EXPECT_TRUE(idle.closedByPeer());
  int status = srv.waitExit();
  ASSERT_NE(status, -1) << srv.log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat sb;
  EXPECT_NE(stat(srv.socketPath().c_str(), &sb), 0);
  EXPECT_NE(stat(srv.pidFile().c_str(), &sb), 0);
}

TEST_F(RawProtocol, StalledAndDeadClientsDoNotStallOthers) {
  {
    RawClient setup(srv.socketPath());
    ASSERT_TRUE(setup.login());
    setup.sendPacket("3:create table big (n int, pad text(60000))\n");
    ASSERT_EQ(setup.readPacket(), "0:\n");
    std::string pad(60000, 'b');
    for (int i = 0; i < 150; i++) {
      setup.sendPacket("3:insert into big (n, pad) values (" + std::to_string(i) +
                       ", '" + pad + "')\n");
      ASSERT_EQ(setup.readPacket(), "1:\n");
    }
  }
  // One client asks for 9 MB and never reads; another dies after the
  // first packet of its reply.
  RawClient stalled(srv.socketPath());
  ASSERT_TRUE(stalled.login());
  stalled.sendPacket("3:select n, pad from big\n");
  {
    RawClient dying(srv.socketPath());
    ASSERT_TRUE(dying.login());
    dying.sendPacket("3:select n, pad from big\n");
    EXPECT_EQ(dying.readPacket(), "1:2\n");
  }
  RawClient other(srv.socketPath());
  ASSERT_TRUE(other.login());
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(other.selectRows("select amount from url"), 25);
  EXPECT_EQ(other.selectRows("select n from big"), 150);
  // The stalled client still gets its whole reply once it reads.
  EXPECT_EQ(stalled.readPacket(), "1:2\n");
  int rows = 0;
  for (std::string p = stalled.readPacket(); p.compare(0, 4, "-100") != 0;
       p = stalled.readPacket()) {
    ASSERT_NE(p[0], '<') << p;
    rows++;
  }
  EXPECT_EQ(rows, 150);
}

// The access rules are checked for every request that reaches a
// database's data, whatever the engine, and at each request: a connection
// that selected urlDB while it could read and write it is refused once the
// rules that are reloaded take that away, a select it ran before in the
// same words (which the server may keep ready) among them.
TEST_F(RawProtocol, EveryDataRequestIsCheckedAgainstTheRulesInForce) {
  std::string rules = srv.dir() + "/access.rules";
  auto writeRules = [&](const std::string &text) {
    FILE *f = fopen(rules.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  };
  writeRules("[*]\nwrite = *\n");
  testsrv::ServerOptions o;
  o.extraConfig = {"[general]", "admin_user = " + myName()};
  o.extraArgs = {"--access", rules};
  testsrv::TestServer guarded(o);
  ASSERT_TRUE(guarded.start()) << guarded.log();
  RawClient c(guarded.socketPath());
  ASSERT_TRUE(c.login());
  const char kept[] = "select amount from url where amount = 9";
  for (int i = 0; i < 2; i++) ASSERT_EQ(c.selectRows(kept), 2);
  const std::string noRead =
      "-1:Access denied: user '" + myName() + "' may not read 'urlDB'\n";
  const std::string noWrite =
      "-1:Access denied: user '" + myName() + "' may not write 'urlDB'\n";
  const struct {
    const char *rules;
    std::string request, reply;
  } cases[] = {
      {"[urlDB]\nread = *\n", "3:update url set cache = 1\n", noWrite},
      {"[urlDB]\nread = *\n", "3:insert into url (amount) values (1)\n", noWrite},
      {"[urlDB]\nread = *\n", "3:delete from url\n", noWrite},
      {"[urlDB]\nread = *\n", "3:create table t (a int)\n", noWrite},
      {"[urlDB]\nread = *\n", "3:create index i on url (amount)\n", noWrite},
      {"[urlDB]\nread = *\n", "3:drop table url\n", noWrite},
      {"[urlDB]\nread = *\n", "3:create sequence on url\n", noWrite},
      {"[urlDB]\nread = *\n", "3:drop sequence from url\n", noWrite},
      {"[other]\nread = *\n", std::string("3:") + kept + "\n", noRead},
      {"[other]\nread = *\n", "3:select amount from url\n", noRead},
      {"[other]\nread = *\n", "5:\n", noRead},
      {"[other]\nread = *\n", "6:url\n", noRead},
      {"[other]\nread = *\n", "11:url:bysize\n", noRead},
      {"[other]\nread = *\n", "13:url\n", noRead},
      {"[other]\nread = *\n", "2:urlDB\n", noRead},
  };
  auto reload = [&](const char *text) {
    writeRules(text);
    c.sendPacket("9:\n");
    return c.readPacket() == "0:\n";
  };
  for (const auto &k : cases) {
    ASSERT_TRUE(reload(k.rules)) << guarded.log();
    c.sendPacket(k.request);
    EXPECT_EQ(c.readPacket(), k.reply) << k.rules << k.request;
  }
  // Nothing was changed by the refused writes.
  ASSERT_TRUE(reload("[*]\nwrite = *\n"));
  EXPECT_EQ(c.selectRows("select amount from url"), 25);
}

} // namespace
