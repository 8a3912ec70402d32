// urlstatd against hostile clients on the same machine: each attack runs
// against a server with small limits while a normal client (the client
// library: connect, select urlDB, a one-row select) must still be served
// within 1 s; the refusals and cut-offs must say why, and the server's
// resident size must grow with what the attackers actually send, and
// come back down when they leave.
//
// The memory bounds are left out of builds with AddressSanitizer, whose
// own bookkeeping dwarfs what is measured.
#include "stress_helpers.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using stress::RawClient;
using stress::lengthPrefix;
using stress::myName;
using stress::occurrences;
using stress::procStatus;
using stress::sleepMs;

#ifdef STRESS_SANITIZED
const bool kMeasureMemory = false;
#else
const bool kMeasureMemory = true;
#endif

const long kMiB = 1024; // VmRSS counts kB

// The normal client's round trip in ms, or -1 when it was not served (the
// reason in msqlErrMsg).
double normalClient(const testsrv::TestServer &srv) {
  testsrv::useServer(srv);
  auto t0 = std::chrono::steady_clock::now();
  int sock = msqlConnect(nullptr);
  if (sock < 0) return -1;
  bool ok = msqlSelectDB(sock, "urlDB") == 0 &&
            msqlQuery(sock, "select amount from url where url_name = "
                            "'http://www.dr.dk/'") == 1;
  if (ok) msqlFreeResult(msqlStoreResult());
  msqlClose(sock);
  double ms = std::chrono::duration<double, std::milli>(
                  std::chrono::steady_clock::now() - t0)
                  .count();
  return ok ? ms : -1;
}

// Served, and within the generous bound of 1 s, five times.  With
// threadsAfter, each time the client's thread is waited for until the
// server is down to that many again (a place is free once the thread has
// seen the close, which may take a moment on a busy machine).
void expectServed(const testsrv::TestServer &srv, const char *during,
                  long threadsAfter = 0) {
  for (int i = 0; i < 5; i++) {
    double ms = normalClient(srv);
    EXPECT_GE(ms, 0) << during << ": " << msqlErrMsg;
    EXPECT_LT(ms, 1000) << during;
    if (threadsAfter > 0) stress::waitForThreads(srv.pid(), threadsAfter, 5000);
  }
}

// The server's resident size once freed memory has been given back (it
// trims once a second when connections have ended).
long settledRss(const testsrv::TestServer &srv) {
  sleepMs(1200);
  return procStatus(srv.pid(), "VmRSS");
}

testsrv::ServerOptions withSystem(std::vector<std::string> lines) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]"};
  o.extraConfig.insert(o.extraConfig.end(), lines.begin(), lines.end());
  return o;
}

// Clients that announce a full packet and send one byte of it cost the
// bytes they send, not the length they announce; before the handshake
// such a line is refused unread.
TEST(HostileClients, StalledPacketsCostWhatArrived) {
  testsrv::TestServer srv(withSystem({"max_connections = 400"}));
  ASSERT_TRUE(srv.start()) << srv.log();
  for (int i = 0; i < 5; i++) normalClient(srv);
  long base = settledRss(srv);

  const int kStalled = 300;
  std::vector<RawClient> stalled;
  for (int i = 0; i < kStalled; i++) {
    stalled.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(stalled.back().login(myName())) << i << srv.log();
    ASSERT_TRUE(stalled.back().sendBytes(lengthPrefix(131072) + "3"));
  }
  for (int i = 0; i < 50; i++) {
    RawClient c = RawClient::toUnix(srv.socketPath());
    ASSERT_EQ(c.readPacket().compare(0, 5, "0:23:"), 0);
    c.sendBytes(lengthPrefix(131072) + "r");
    EXPECT_EQ(c.readPacket(),
              "-1:Access denied: malformed user name (a line of 131072 bytes "
              "announced; a user name has at most 64)\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  sleepMs(200);
  EXPECT_GE(procStatus(srv.pid(), "Threads"), kStalled + 1);
  long held = procStatus(srv.pid(), "VmRSS");
  expectServed(srv, "300 stalled packets");
  if (kMeasureMemory) {
    // A 128 KiB buffer each would be 37 MiB; what arrived is 300 bytes.
    EXPECT_LT(held - base, 16 * kMiB) << "base " << base << " kB, held " << held;
  }
  stalled.clear();
  EXPECT_EQ(stress::waitForThreads(srv.pid(), 1, 5000), 1);
  long after = settledRss(srv);
  if (kMeasureMemory) {
    EXPECT_LT(after - base, 6 * kMiB) << "base " << base << " kB, after " << after;
  }
  EXPECT_GE(normalClient(srv), 0) << msqlErrMsg;
  EXPECT_NE(srv.log().find("refused: malformed user name (packet too large "
                           "(131072 bytes))"),
            std::string::npos)
      << srv.log();
}

// A length prefix beyond the packet limit, or a negative one, is answered
// with a reason that names the limit, then the connection is closed; over
// TCP the reply arrives although the client goes on sending.
TEST(HostileClients, LengthsBeyondTheLimitAreAnsweredWithIt) {
  testsrv::ServerOptions o;
  o.tcp = true;
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  const struct {
    int length;
    const char *reply;
  } cases[] = {
      {0x7fffffff, "-1:Packet too large: 2147483647 bytes announced, a packet "
                   "holds at most 131072\n"},
      {131073, "-1:Packet too large: 131073 bytes announced, a packet holds at "
               "most 131072\n"},
      {-1, "-1:Bad packet length -1: a packet holds at most 131072 bytes\n"},
      {(int)0x80000000, "-1:Bad packet length -2147483648: a packet holds at "
                        "most 131072 bytes\n"},
  };
  for (bool tcp : {false, true}) {
    for (const auto &c : cases) {
      std::string what = std::string(tcp ? "TCP " : "UNIX ") + c.reply;
      RawClient cl = tcp ? RawClient::toTcp(srv.tcpPort())
                         : RawClient::toUnix(srv.socketPath());
      ASSERT_TRUE(cl.login(tcp ? "www" : myName())) << what;
      cl.sendBytes(lengthPrefix(c.length) + std::string(60000, 'x'));
      EXPECT_EQ(cl.readPacket(), c.reply) << what;
      EXPECT_TRUE(cl.closedByPeer()) << what;
    }
    // Before the handshake the limit is the user name's.
    RawClient cl = tcp ? RawClient::toTcp(srv.tcpPort())
                       : RawClient::toUnix(srv.socketPath());
    ASSERT_EQ(cl.readPacket().compare(0, 5, "0:23:"), 0);
    cl.sendBytes(lengthPrefix(0x7fffffff) + std::string(60000, 'u'));
    EXPECT_EQ(cl.readPacket(),
              "-1:Access denied: malformed user name (a line of 2147483647 "
              "bytes announced; a user name has at most 64)\n");
    EXPECT_TRUE(cl.closedByPeer());
  }
  EXPECT_GE(normalClient(srv), 0) << msqlErrMsg;
  const std::string log = srv.log();
  EXPECT_NE(log.find("bad request: packet too large (2147483647 bytes); "
                     "connection dropped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("bad request: negative packet length -1; connection dropped"),
            std::string::npos)
      << log;
}

// Clients that connect and never send their user name are ended after
// handshake_timeout, also one that sends a byte now and then.
TEST(HostileClients, SilentClientsEndAfterTheHandshakeTimeout) {
  testsrv::TestServer srv(withSystem({"handshake_timeout = 1"}));
  ASSERT_TRUE(srv.start()) << srv.log();
  auto t0 = std::chrono::steady_clock::now();
  std::vector<RawClient> silent;
  for (int i = 0; i < 100; i++) {
    silent.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(silent.back().ok());
  }
  RawClient trickle = RawClient::toUnix(srv.socketPath());
  ASSERT_EQ(trickle.readPacket().compare(0, 5, "0:23:"), 0);
  expectServed(srv, "100 silent clients");
  // A line sent one byte every 200 ms: the deadline is for the whole
  // line, not for each byte.
  const std::string line = lengthPrefix(4) + "www\n";
  for (size_t i = 0; i < line.size() && trickle.sendBytes(line.substr(i, 1)); i++)
    sleepMs(200);
  for (RawClient &c : silent) {
    EXPECT_EQ(c.readPacket(3000).compare(0, 5, "0:23:"), 0);
    EXPECT_EQ(c.readPacket(3000), "-1:Timed out: no user name within 1 s\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  EXPECT_EQ(trickle.readPacket(3000), "-1:Timed out: no user name within 1 s\n");
  EXPECT_TRUE(trickle.closedByPeer());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 5.0);
  EXPECT_EQ(stress::waitForThreads(srv.pid(), 1, 5000), 1);
  EXPECT_GE(occurrences(srv.log(), "no user name within handshake_timeout (1 s)"), 101u)
      << srv.log();
}

// Over max_connections a client gets a refusal greeting with the reason,
// which the client library reports; the log says so at most once a second.
// Once the held clients go, new ones are served again.
TEST(HostileClients, OverMaxConnectionsIsRefusedWithAReason) {
  // The test's user may be admin_user, who has places of its own.
  testsrv::TestServer srv(withSystem({"max_connections = 8", "admin_connections = 0"}));
  ASSERT_TRUE(srv.start()) << srv.log();
  std::vector<RawClient> held;
  for (int i = 0; i < 6; i++) {
    held.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(held.back().login(myName()));
  }
  expectServed(srv, "6 of 8 places taken", 7);
  for (int i = 0; i < 2; i++) {
    held.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_EQ(held.back().readPacket().compare(0, 5, "0:23:"), 0);
  }
  const std::string reason =
      "Too many connections: the server serves at most 8 at once; try again later";
  for (int i = 0; i < 200; i++) {
    RawClient c = RawClient::toUnix(srv.socketPath());
    EXPECT_EQ(c.readPacket(), "-1:" + reason + "\n") << i;
    EXPECT_TRUE(c.closedByPeer());
  }
  EXPECT_LT(normalClient(srv), 0);
  EXPECT_EQ(std::string(msqlErrMsg), reason);
  // Refusals that came within a second share a line.
  EXPECT_LE(occurrences(srv.log(), "max_connections (8) are being served"), 3u)
      << srv.log();
  held.clear();
  stress::waitForThreads(srv.pid(), 1, 5000);
  expectServed(srv, "after the held clients left", 1);
}

// Clients that log in and send part of a request are cut off after
// read_timeout, while one that idles between requests is served when it
// asks; while they hold every place, admin_user still gets in on the UNIX
// socket, up to admin_connections, and nobody else does.
TEST(HostileClients, PartRequestsEndAfterTheReadTimeoutAndTheAdminGetsIn) {
  testsrv::ServerOptions o = withSystem(
      {"max_connections = 4", "read_timeout = 1", "admin_connections = 2"});
  o.tcp = true;
  o.extraConfig.push_back("[general]");
  o.extraConfig.push_back("admin_user = " + myName());
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  RawClient idle = RawClient::toUnix(srv.socketPath());
  ASSERT_TRUE(idle.loginTo(myName(), "urlDB"));
  std::vector<RawClient> stalled;
  for (const char *part : {"", "3:select", "3:select url_name from url"}) {
    stalled.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(stalled.back().login(myName()));
    // A prefix cut short, or a payload that stops before its end.
    std::string bytes = *part ? lengthPrefix(200) + part : lengthPrefix(200).substr(0, 2);
    ASSERT_TRUE(stalled.back().sendBytes(bytes));
  }
  // Every place is taken: over TCP nobody is admin_user.
  RawClient other = RawClient::toTcp(srv.tcpPort());
  EXPECT_EQ(other.readPacket().compare(0, 24, "-1:Too many connections:"), 0);
  std::vector<RawClient> admins;
  for (int i = 0; i < 2; i++) {
    admins.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(admins.back().loginTo(myName(), "urlDB")) << i << srv.log();
    EXPECT_TRUE(admins.back().selectOneRow(
        "3:select amount from url where url_name = 'http://www.dr.dk/'\n"));
  }
  RawClient oneTooMany = RawClient::toUnix(srv.socketPath());
  EXPECT_EQ(oneTooMany.readPacket().compare(0, 24, "-1:Too many connections:"), 0);

  for (RawClient &c : stalled) {
    EXPECT_EQ(c.readPacket(3000), "-1:Timed out: a request must arrive whole within 1 s\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  EXPECT_EQ(occurrences(srv.log(), "not the rest within read_timeout (1 s); cut off"), 3u)
      << srv.log();
  EXPECT_TRUE(idle.selectOneRow(
      "3:select amount from url where url_name = 'http://www.dr.dk/'\n"));
}

// Clients that start a large select and never read are cut off after
// write_timeout: their statements end and their threads and memory go.
TEST(HostileClients, UnreadRepliesAreCutOffAfterTheWriteTimeout) {
  testsrv::TestServer srv(withSystem({"write_timeout = 1"}));
  ASSERT_TRUE(srv.start()) << srv.log();
  {
    RawClient setup = RawClient::toUnix(srv.socketPath());
    ASSERT_TRUE(setup.loginTo(myName(), "urlDB"));
    setup.sendPacket("3:create table big (n int, pad text(60000))\n");
    ASSERT_EQ(setup.readPacket(), "0:\n");
    std::string pad(60000, 'b');
    for (int i = 0; i < 60; i++) {
      setup.sendPacket("3:insert into big (n, pad) values (" + std::to_string(i) +
                       ", '" + pad + "')\n");
      ASSERT_EQ(setup.readPacket(), "1:\n");
    }
  }
  for (int i = 0; i < 5; i++) normalClient(srv);
  long base = settledRss(srv);
  const int kUnread = 40;
  std::vector<RawClient> unread;
  for (int i = 0; i < kUnread; i++) {
    unread.push_back(RawClient::toUnix(srv.socketPath()));
    ASSERT_TRUE(unread.back().loginTo(myName(), "urlDB"));
    unread.back().sendPacket("3:select n, pad from big\n");
  }
  sleepMs(300);
  long held = procStatus(srv.pid(), "VmRSS");
  expectServed(srv, "40 unread selects");
  if (kMeasureMemory) {
    EXPECT_LT(held - base, 32 * kMiB) << "base " << base << " kB, held " << held;
  }
  // Cut off a second after they stopped taking bytes.
  ASSERT_TRUE(stress::waitForLog([&] { return srv.log(); },
                                 "cut off", 5000));
  EXPECT_EQ(stress::waitForThreads(srv.pid(), 1, 5000), 1);
  sleepMs(200);
  EXPECT_EQ(occurrences(srv.log(), "client took no bytes of a reply for "
                                   "write_timeout (1 s); cut off"),
            (size_t)kUnread)
      << srv.log();
  // Each gets what was under way, then the end of the stream: not the
  // 3.6 MB of the whole reply.
  RawClient &one = unread.front();
  EXPECT_EQ(one.readPacket(), "1:2\n");
  EXPECT_TRUE(one.closedByPeer());
  long after = settledRss(srv);
  if (kMeasureMemory) {
    EXPECT_LT(after - base, 6 * kMiB) << "base " << base << " kB, after " << after;
  }
  expectServed(srv, "after the cut-off");
}

// At its descriptor limit the server neither spins nor floods its log:
// clients it can't take are told so, the ones it serves go on, and new
// ones are served once descriptors are free again.
TEST(HostileClients, AtTheDescriptorLimitItBacksOff) {
  testsrv::ServerOptions o;
  o.openFilesLimit = 64;
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  // Served before the crowd comes, its files open.
  const std::string oneRow =
      "3:select amount from url where url_name = 'http://www.dr.dk/'\n";
  RawClient served = RawClient::toUnix(srv.socketPath());
  ASSERT_TRUE(served.loginTo(myName(), "urlDB"));
  ASSERT_EQ(served.selectOneRow(oneRow), true);
  std::vector<RawClient> crowd;
  for (int i = 0; i < 100; i++) crowd.push_back(RawClient::toUnix(srv.socketPath()));
  sleepMs(300);
  double cpu0 = stress::cpuSeconds(srv.pid());
  size_t lines0 = occurrences(srv.log(), "accept failed");
  // The crowd keeps coming: each refused client is followed by a new one.
  int refused = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (size_t i = 0; std::chrono::steady_clock::now() < until; i = (i + 1) % crowd.size()) {
    std::string p = crowd[i].readPacket(10);
    if (p.compare(0, 3, "-1:") == 0) {
      EXPECT_EQ(p, "-1:Server busy: out of file descriptors; try again later\n");
      refused++;
      crowd[i] = RawClient::toUnix(srv.socketPath());
    }
  }
  double cpu = stress::cpuSeconds(srv.pid()) - cpu0;
  size_t lines = occurrences(srv.log(), "accept failed") - lines0;
  EXPECT_GT(refused, 0) << srv.log();
  EXPECT_LT(cpu, 0.75) << "CPU seconds in 1.5 s at the limit";
  EXPECT_LE(lines, 3u) << srv.log();
  // It goes on, and may even select the database again.
  EXPECT_TRUE(served.selectOneRow(oneRow));
  EXPECT_TRUE(served.sendPacket("2:urlDB\n"));
  EXPECT_EQ(served.readPacket(), "0:\n");
  EXPECT_TRUE(served.selectOneRow(oneRow));
  crowd.clear();
  sleepMs(300);
  expectServed(srv, "after the crowd left");
}

} // namespace
