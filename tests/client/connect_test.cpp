// Connection, handshake, select and close, against scripted servers on a
// UNIX socket in a temporary folder (and one TCP listener on loopback).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"
#include "test_server.h"

using namespace testpeer;

namespace {

// F_GETFD fails on a number that is not open. It can't tell whose descriptor it is, so a number
// reused since the close would count as open.
bool fdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// The name the client is expected to send: the account of the effective user, then USER, then
// nothing. UserNameFallbacks tests the client for the same order.
std::string myName() {
  struct passwd *pw = getpwuid(geteuid());
  return pw ? pw->pw_name : (getenv("USER") ? getenv("USER") : "");
}

// Gives each test a folder and points the client's configuration at a socket path in it. Nothing
// listens there yet: a test first sets up a scripted server on sockPath, then connects, then calls
// finish() to collect what the client sent.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    sockPath = dir + "/msql2.sock";
    pointClientAtSocket(dir, sockPath);
  }
  void TearDown() override { removeTree(dir); }
  std::string dir, sockPath;
};

// A handshake is a greeting "0:23:text" from the server, the user name from the client and a
// closing reply. The rows break it off or distort it at each of these points. A missing server
// text or a first field that is not a number is tolerated, but version 22 against the client's 23
// is not.
TEST_F(ConnectTest, HandshakeVariants) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
    bool ok;
    const char *err;
    const char *serverInfo;  // checked when not null
  } cases[] = {
      {"normal", handshake("urlstatd 1.0"), true, "", "urlstatd 1.0"},
      {"no server text", {sendPacket("0:23"), readPacket(), sendPacket("0:\n")}, true, "",
       "Error in server handshake!"},
      {"no leading number", {sendPacket("ok:23:x\n"), readPacket(), sendPacket("1:\n")}, true, "",
       "x"},
      {"long server text",
       {sendPacket("0:23:" + std::string(100, 's') + "\n"), readPacket(), sendPacket("0:\n")}, true,
       "", nullptr},
      {"old protocol", {sendPacket("0:22:text\n")}, false,
       "Protocol mismatch. Server Version = 22 Client Version = 23", nullptr},
      {"refused", {sendPacket("-1:Too many connections\n")}, false, "Too many connections", nullptr},
      {"refused without reason", {sendPacket("-1\n")}, false, "Unknown MSQL error", nullptr},
      {"no colon", {sendPacket("hello\n")}, false, "Bad packet received from server", nullptr},
      {"no greeting", {closePeer()}, false, "MSQL server has gone away", nullptr},
      {"empty greeting", {sendPacket("")}, false, "MSQL server has gone away", nullptr},
      {"user refused", {sendPacket("0:23:x\n"), readPacket(), sendPacket("-1:Access denied\n")},
       false, "Access denied", nullptr},
      {"no user reply", {sendPacket("0:23:x\n"), readPacket(), closePeer()}, false,
       "MSQL server has gone away", nullptr},
  };
  for (auto &c : cases) {
    // Set up before msqlConnect, so that the client finds a server at the path. The rows run one
    // after another on the same path.
    ScriptedUnixServer server(sockPath, c.steps);
    testing::internal::CaptureStderr();
    int sock = msqlConnect(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    server.finish();
    // Holds for the failing rows too, and so proves that they failed in the handshake and not for
    // want of a server.
    EXPECT_TRUE(server.accepted()) << c.what;
    EXPECT_EQ(sock >= 0, c.ok) << c.what;
    EXPECT_STREQ(msqlErrMsg, c.err) << c.what;
    // The host text is expected even when the handshake failed.
    EXPECT_STREQ(msqlGetHostInfo(), "Localhost via UNIX socket");
    if (c.serverInfo) {
      EXPECT_STREQ(msqlGetServerInfo(), c.serverInfo) << c.what;
    }
    if (c.ok) {
      EXPECT_EQ(msqlGetProtoInfo(), 23);
      EXPECT_EQ(curServerSock, sock);
      // closeServer and not msqlClose: the latter first sends a close request, for which these
      // scripts have no step.
      closeServer(sock);
    } else {
      EXPECT_EQ(curServerSock, -1) << c.what;
    }
    // Two rows end in the same "gone away" message. Only a connection dropped before the greeting
    // is checked for a reported read error as well.
    if (std::string(c.what) == "no greeting") {
      EXPECT_NE(err.find("read: "), std::string::npos);
    }
  }
  // A long server text keeps its first 79 characters.
  ScriptedUnixServer server(sockPath,
                            {sendPacket("0:23:" + std::string(100, 's') + "\n"), readPacket(),
                             sendPacket("0:\n")});
  // The row with this greeting in the table leaves the server text unchecked, so the connection is
  // made once more to look at the cut.
  int sock = msqlConnect(nullptr);
  server.finish();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(std::string(msqlGetServerInfo()), std::string(79, 's'));
  closeServer(sock);
}

// The script alternates reading a request and answering it, so its order must match the calls
// below: user name, two selects, then the close, which gets no answer.
TEST_F(ConnectTest, SendsUserNameAndSelectsAndCloses) {
  ScriptedUnixServer server(
      sockPath, {sendPacket("0:23:srv\n"), readPacket(), sendPacket("0:\n"), readPacket(),
                 sendPacket("0:\n"), readPacket(), sendPacket("-1:No such database\n"),
                 readPacket(), waitClose()});
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  EXPECT_EQ(msqlSelectDB(sock, "urlDB"), 0);
  EXPECT_STREQ(msqlErrMsg, "");
  EXPECT_EQ(msqlSelectDB(sock, "nope"), -1);
  EXPECT_STREQ(msqlErrMsg, "No such database");
  EXPECT_TRUE(fdOpen(sock));  // a refusal leaves the connection open
  msqlClose(sock);
  auto sent = server.finish();
  EXPECT_TRUE(server.sawClientClose());
  // Stops the test here on a wrong count, since the lines below index up to sent[3].
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], myName() + "\n");
  // The database name travels in the case it was given. A select is sent as "2:" and the name, a
  // close as "1:" with nothing after it.
  EXPECT_EQ(sent[1], "2:urlDB\n");
  EXPECT_EQ(sent[2], "2:nope\n");
  EXPECT_EQ(sent[3], "1:\n");
  EXPECT_EQ(curServerSock, -1);
}

// The second path has more than 200 characters, beyond what a UNIX socket address can hold. It
// must fail with the same message as an absent server, not connect to a shortened path.
TEST_F(ConnectTest, LocalConnectFailures) {
  struct Case {
    const char *what;
    std::string path;
  } cases[] = {
      {"nobody listening", dir + "/absent.sock"},
      {"path too long for the address", dir + "/" + std::string(200, 'p')},
  };
  for (auto &c : cases) {
    pointClientAtSocket(dir, c.path);
    EXPECT_EQ(msqlConnect(nullptr), -1) << c.what;
    EXPECT_STREQ(msqlErrMsg, "Can't connect to local MSQL server") << c.what;
    EXPECT_EQ(curServerSock, -1) << c.what;
  }
}


TEST_F(ConnectTest, TcpConnectFailures) {
  // A port picked as free has no listener, so the connection attempt is refused.
  loadClientConfig(dir, "[general]\ntcp_port " + std::to_string(testsrv::freeTcpPort()) + "\n");
  EXPECT_EQ(msqlConnect("127.0.0.1"), -1);
  EXPECT_STREQ(msqlErrMsg, "Can't connect to MSQL server on 127.0.0.1");
  EXPECT_STREQ(msqlGetHostInfo(), "127.0.0.1 via TCP/IP");
  EXPECT_EQ(curServerSock, -1);

  // A label longer than 63 characters is refused by the resolver itself,
  // so no name query leaves the machine.
  std::string host(100, 'h');
  EXPECT_EQ(msqlConnect(host.c_str()), -1);
  EXPECT_EQ(std::string(msqlErrMsg), "Unknown MSQL Server Host (" + host + ")");
  // 100 characters of name and 11 of " via TCP/IP" make 111, of which the host text keeps 79. The
  // error message above carries the name in full.
  EXPECT_EQ(std::string(msqlGetHostInfo()), (host + " via TCP/IP").substr(0, 79));
  EXPECT_EQ(curServerSock, -1);
}

// The scripted server speaks over a UNIX socket, so this test plays the TCP side by hand, in a
// thread, with a single connection.
TEST_F(ConnectTest, TcpHandshake) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // Listening before the thread starts lets the client's connection queue up even if accept has
  // not been reached yet.
  ASSERT_EQ(listen(ls, 1), 0);
  socklen_t l = sizeof a;
  // The port was left at 0 for the bind, so the system chose one. It has to be read back before it
  // can go into the client's configuration.
  getsockname(ls, reinterpret_cast<sockaddr *>(&a), &l);
  loadClientConfig(dir, "[general]\ntcp_port " + std::to_string(ntohs(a.sin_port)) + "\n");
  std::string userLine;
  std::thread srv([&] {
    int c = accept(ls, nullptr, nullptr);
    std::string g = frame("0:23:tcp server\n");
    (void)!write(c, g.data(), g.size());
    char buf[256];
    ssize_t n = read(c, buf, sizeof buf);
    // The first four bytes are the header of the packet, so the user name starts at buf + 4. A
    // shorter read leaves userLine empty and fails the last check.
    if (n > 4) userLine.assign(buf + 4, (size_t)n - 4);
    std::string ok = frame("0:\n");
    (void)!write(c, ok.data(), ok.size());
    // Takes in the close request and ends when the client's side is closed. Without the close
    // below, the join would wait forever.
    while (read(c, buf, sizeof buf) > 0) {
    }
    close(c);
  });
  int sock = msqlConnect("127.0.0.1");
  EXPECT_GE(sock, 0) << msqlErrMsg;
  EXPECT_STREQ(msqlGetServerInfo(), "tcp server");
  EXPECT_STREQ(msqlGetHostInfo(), "127.0.0.1 via TCP/IP");
  if (sock >= 0) msqlClose(sock);
  // Joined before userLine is read, because the thread writes it without a lock.
  srv.join();
  close(ls);
  EXPECT_EQ(userLine, myName() + "\n");
}

// A descriptor of msqlConnect's is the library's connection, spared the
// per-request tests, until the library closes it; then its number is any
// descriptor again, tested on every request.
TEST_F(ConnectTest, ConnectionsOfConnectAreTrustedUntilTheLibraryClosesThem) {
  {
    std::vector<Step> steps = handshake("x");
    // Adds to the handshake one query, its answer and the close request that msqlClose sends.
    steps.insert(steps.end(), {readPacket(), sendPacket("1\n"), readPacket()});
    ScriptedUnixServer server(sockPath, steps);
    int sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    EXPECT_TRUE(isOwnConnection(sock));
    // Returns the number in the server's answer "1". The check after it shows that an ordinary
    // request leaves the mark in place.
    EXPECT_EQ(msqlQuery(sock, "update t set a = 1"), 1) << msqlErrMsg;
    EXPECT_TRUE(isOwnConnection(sock));
    msqlClose(sock);
    EXPECT_FALSE(isOwnConnection(sock));
    server.finish();

    // The number, reused by a terminal, is refused as any terminal is.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // O_NOCTTY keeps the new terminal from becoming this process's controlling one. Where no
    // terminal can be had, this part is passed over.
    if (master >= 0) {
      EXPECT_FALSE(isOwnConnection(master));
      EXPECT_EQ(msqlQuery(master, "select 1"), -1);
      EXPECT_STREQ(msqlErrMsg, "Socket not connected to mSQL");
      EXPECT_EQ(msqlListTables(master), nullptr);
      EXPECT_STREQ(msqlErrMsg, "Socket not connected to mSQL");
      close(master);
    }
  }
  {
    // A lost server: the library closes the socket and forgets it.
    std::vector<Step> steps = handshake("x");
    // The server reads the query and hangs up instead of answering, so the loss comes to light
    // while the client waits for the reply.
    steps.push_back(readPacket());
    steps.push_back(closePeer());
    ScriptedUnixServer server(sockPath, steps);
    int sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    EXPECT_EQ(msqlQuery(sock, "select 1"), -1);
    EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
    EXPECT_FALSE(isOwnConnection(sock));
    server.finish();
  }
  {
    // A refused handshake leaves nothing marked.
    ScriptedUnixServer server(sockPath, {sendPacket("-1:Too many connections\n")});
    EXPECT_EQ(msqlConnect(nullptr), -1);
    server.finish();
    // The failed call returns no descriptor to ask about, so the low numbers, where a new socket
    // would normally land, are all tried.
    for (int fd = 0; fd < 64; fd++) EXPECT_FALSE(isOwnConnection(fd)) << fd;
  }
  // A descriptor the library did not make is never marked.
  ScriptedPeer peer({readPacket(), sendPacket("1\n")});
  // A foreign socket can still be used for requests. It just does not gain the mark by a
  // successful one.
  EXPECT_EQ(msqlQuery(peer.clientFd(), "update t set a = 1"), 1);
  EXPECT_FALSE(isOwnConnection(peer.clientFd()));
  peer.finish();
  closeServer(peer.clientFd());
}

// A server gone during a write: the request fails, the process lives on.
TEST_F(ConnectTest, ServerGoneDuringWrite) {
  // Writing to a socket whose other end is closed raises SIGPIPE, which by default ends the
  // process. That the checks after the query run at all is therefore part of the test.
  ScriptedUnixServer server(sockPath, handshake());
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  server.finish();  // the server has closed its end
  testing::internal::CaptureStderr();
  EXPECT_EQ(msqlQuery(sock, "select * from url"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
  EXPECT_EQ(curServerSock, -1);
  // The library has closed the descriptor itself, so the test must not close it again. The
  // variable still holds the old number, which the message checked below should name.
  EXPECT_FALSE(fdOpen(sock));
  EXPECT_NE(err.find("Socket read on " + std::to_string(sock) + " for length failed : "),
            std::string::npos)
      << err;

  // A request on the dead socket number fails the same way.
  testing::internal::CaptureStderr();
  EXPECT_EQ(msqlSelectDB(-1, "urlDB"), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
  EXPECT_NE(err.find("Socket read on -1 for length failed : "), std::string::npos);
}

// Runs in a child because the lowered limit would break the tests that follow. A failed check in
// the child would not reach this process's results, so each step has its own exit code.
TEST_F(ConnectTest, NoSocketsLeftToMake) {
  ChildResult r = runChild(dir, [] {
    struct rlimit lim = {3, 3};  // descriptors 0 to 2 are taken
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 10;
    // A marker value that is no real connection. It shows whether a connect that never got a
    // socket touches the variable.
    curServerSock = 42;
    if (msqlConnect(nullptr) != -1) return 1;
    if (strcmp(msqlErrMsg, "Can't create UNIX socket") != 0) return 2;
    if (msqlConnect("127.0.0.1") != -1) return 3;
    if (strcmp(msqlErrMsg, "Can't create IP socket") != 0) return 4;
    if (curServerSock != 42) return 5;  // no socket was made: left alone
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The user name for a user without a password-database entry.
TEST_F(ConnectTest, UserNameFallbacks) {
  // Giving up root can't be undone, so each case below does it in a child of its own.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  const uid_t stranger = 54321;
  if (getpwuid(stranger)) GTEST_SKIP() << "uid 54321 has an entry here";
  // The other user has to pass through this folder to reach the socket.
  chmod(dir.c_str(), 0755);
  struct Case {
    const char *user;  // USER, or null for unset
    int exitCode;
  } cases[] = {{"someone", 0}, {nullptr, 0}};
  for (auto &c : cases) {
    ChildResult r = runChild(dir, [&]() -> int {
      // Without USER the client gives up after the greeting, so the script waits for it to close
      // instead of for a name.
      std::vector<Step> steps =
          c.user ? handshake() : std::vector<Step>{sendPacket("0:23:x\n"), waitClose()};
      ScriptedUnixServer server(sockPath, steps);
      // Connecting to a UNIX socket takes write permission on it under Linux, which the other user
      // would lack.
      chmod(sockPath.c_str(), 0777);
      if (c.user)
        setenv("USER", c.user, 1);
      else
        unsetenv("USER");
      // Comes after the server and the permissions are set up, since both need the rights of the
      // first user. The code 20 keeps a failed switch apart from the failed checks.
      if (setuid(stranger) != 0) return 20;
      int sock = msqlConnect(nullptr);
      auto sent = server.finish();
      if (c.user) {
        if (sock < 0) return 1;
        if (sent.size() != 1 || sent[0] != std::string(c.user) + "\n") return 2;
        closeServer(sock);
      } else {
        if (sock != -1) return 3;
        if (strcmp(msqlErrMsg, "Can't find your username. Who are you?") != 0) return 4;
        // Giving up must also close the socket already connected, not just return -1.
        if (!server.sawClientClose()) return 5;
      }
      return 0;
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << (c.user ? c.user : "(unset)") << r.err;
  }
}

}  // namespace
