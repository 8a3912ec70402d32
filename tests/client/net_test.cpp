// Packet framing, the byte-order helpers, the read-ahead, and the
// socket-free decoders of wire.h.
#include <gtest/gtest.h>
#include <climits>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"
#include "wire.h"

using namespace testpeer;

namespace {

std::string le(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back((char)((n >> (8 * i)) & 0xff));
  return s;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { initialiseApi(); }
};

TEST_F(NetTest, ByteOrderHelpers) {
  char b[4];
  intToBuf(b, 258);
  EXPECT_EQ(std::string(b, 4), std::string("\x02\x01\x00\x00", 4));
  EXPECT_EQ(bufToInt(reinterpret_cast<unsigned char *>(b)), 258);
  const unsigned char most[4] = {0, 0, 0, 0x80};
  EXPECT_EQ(bufToInt(most), INT32_MIN);
  const unsigned char minus1[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(bufToInt(minus1), -1);
  EXPECT_EQ(packInt32(0x01020304, b), 0);
  EXPECT_EQ(unpackInt32(b), 0x01020304);
}

TEST_F(NetTest, InitNetIsIdempotent) {
  initNet();
  char *first = packet;
  initNet();
  EXPECT_EQ(packet, first);
  ASSERT_NE(packet, nullptr);
}

// The bytes that reach the server for request lines.
TEST_F(NetTest, RequestBytesOnTheWire) {
  struct Case {
    const char *what;
    std::function<void(int)> send;
    std::string expected;
  } cases[] = {
      {"select urlDB", [](int fd) { sendRequest(fd, "%d:%s\n", reqSelectDb, "urlDB"); },
       std::string("\x08\x00\x00\x00", 4) + "2:urlDB\n"},
      {"no argument", [](int fd) { sendRequest(fd, "%d:\n", reqListDbs); },
       le(3) + "4:\n"},
      {"two texts", [](int fd) { sendRequest(fd, "%d:%s:%s\n", reqCopyDb, "a", "b:c"); },
       le(9) + "15:a:b:c\n"},
      {"user line", [](int fd) { sendRequest(fd, "%s\n", "vemlo"); }, le(6) + "vemlo\n"},
  };
  for (auto &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    c.send(sv[0]);
    char got[256];
    ssize_t n = read(sv[1], got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? (size_t)n : 0), c.expected) << c.what;
    close(sv[0]);
    close(sv[1]);
  }
}

// A request line longer than the packet's payload less its terminator is
// never sent, not even cut: the part that fits could be another statement.
TEST_F(NetTest, OverlongRequestIsRefusedWhole) {
  std::string stmt(200000, 'x');
  ScriptedPeer peer({readPacket()});
  EXPECT_EQ(sendRequest(peer.clientFd(), "%d:%s\n", reqQuery, stmt.c_str()), -1);
  EXPECT_STREQ(msqlErrMsg,
               "Request too long: 200003 characters, at most 131071 fit in a request line");
  peer.closeClient();
  EXPECT_TRUE(peer.finish().empty());
  EXPECT_TRUE(peer.readFailed());
}

// What readPkt returns and prints for each way a packet can arrive.
TEST_F(NetTest, ReadPacketCases) {
  std::string full(MSQL_PKT_LEN, 'p');
  struct Case {
    const char *what;
    std::vector<Step> steps;
    int result;
    std::string payload;  // checked when result >= 0
    std::string stderrText;
  } cases[] = {
      {"plain", {sendPacket("0:hello\n")}, 8, "0:hello\n", ""},
      {"empty packet", {sendBytes(le(0))}, 0, "", ""},
      {"largest accepted", {sendPacket(full)}, MSQL_PKT_LEN, full, ""},
      {"one too large", {sendBytes(std::string("\x01\x00\x02\x00", 4))}, -1, "",
       "Packet too large (131073)\n"},
      {"negative length", {sendBytes("\xff\xff\xff\xff")}, -1, "", "Malformed packet\n"},
      {"prefix in pieces",
       {sendBytes(le(5).substr(0, 1)), pause(30), sendBytes(le(5).substr(1)), pause(30),
        sendBytes("ab"), pause(30), sendBytes("cde")},
       5, "abcde", ""},
      {"close before prefix", {closePeer()}, -1, "", ""},
      {"close inside prefix", {sendBytes(le(5).substr(0, 2)), closePeer()}, -1, "", ""},
      {"close after prefix", {sendBytes(le(5))}, -1, "", ""},
      {"close inside payload", {sendBytes(le(5) + "ab")}, -1, "", ""},
  };
  for (auto &c : cases) {
    ScriptedPeer peer(c.steps);
    testing::internal::CaptureStderr();
    int r = readPkt(peer.clientFd());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(err, c.stderrText) << c.what;
    if (c.result >= 0 && r == c.result) {
      EXPECT_EQ(std::string(packet, (size_t)r), c.payload) << c.what;
      EXPECT_EQ(packet[r], '\0') << c.what;
    }
    peer.finish();
    closeServer(peer.clientFd());
  }
}

// Descriptor numbers that name no open file, small and huge: each read fails
// with its message, and none of them grows the client's per-socket tables.
TEST_F(NetTest, ReadErrorOnLengthIsReported) {
  for (int sock : {-1, 1 << 20, 1 << 30, INT_MAX}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPkt(sock), -1) << sock;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Socket read on " + std::to_string(sock) + " for length failed : " +
                  strerror(EBADF) + "\n");
  }
}

std::atomic<bool> gotSignal{false};
void onAlarm(int) { gotSignal = true; }

TEST_F(NetTest, InterruptedLengthReadFailsSilently) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;  // no SA_RESTART: the read returns EINTR
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  ScriptedPeer peer({waitClose()});
  pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  std::thread kicker([&] {
    while (!done) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  testing::internal::CaptureStderr();
  int r = readPkt(peer.clientFd());
  std::string err = testing::internal::GetCapturedStderr();
  done = true;
  kicker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(gotSignal);
  closeServer(peer.clientFd());
  peer.finish();
}

TEST_F(NetTest, ManyPacketsInOneArrivalAreSplitExactly) {
  std::string burst;
  for (int i = 0; i < 2000; i++) burst += frame("row " + std::to_string(i));
  ScriptedPeer peer({sendBytes(burst)});
  for (int i = 0; i < 2000; i++) {
    std::string want = "row " + std::to_string(i);
    ASSERT_EQ(readPkt(peer.clientFd()), (int)want.size()) << i;
    ASSERT_EQ(std::string(packet), want);
  }
  peer.finish();
  closeServer(peer.clientFd());
}

TEST_F(NetTest, ConnectionsNeverShareReadAhead) {
  ScriptedPeer a({sendBytes(frame("a1") + frame("a2"))});
  ScriptedPeer b({sendBytes(frame("b1") + frame("b2"))});
  a.finish();
  b.finish();
  ASSERT_EQ(readPkt(a.clientFd()), 2);
  EXPECT_STREQ(packet, "a1");
  ASSERT_EQ(readPkt(b.clientFd()), 2);
  EXPECT_STREQ(packet, "b1");
  ASSERT_EQ(readPkt(a.clientFd()), 2);
  EXPECT_STREQ(packet, "a2");
  ASSERT_EQ(readPkt(b.clientFd()), 2);
  EXPECT_STREQ(packet, "b2");
  closeServer(a.clientFd());
  closeServer(b.clientFd());
}

TEST_F(NetTest, ClosedSocketsUnreadBytesDoNotReachItsSuccessor) {
  int fd;
  {
    ScriptedPeer old({sendBytes(frame("old1") + frame("old2"))});
    old.finish();
    fd = old.clientFd();
    ASSERT_EQ(readPkt(fd), 4);
    closeServer(fd);  // "old2" is still in the read-ahead
  }
  ScriptedPeer fresh({sendPacket("new")});
  ASSERT_EQ(fresh.clientFd(), fd) << "the descriptor number was not reused";
  fresh.finish();
  ASSERT_EQ(readPkt(fd), 3);
  EXPECT_STREQ(packet, "new");
  closeServer(fd);
}

// A program that closes a connection with a plain close() bypasses the
// library; the next request on a new socket with the same number must still
// not see the old socket's unread bytes.
TEST_F(NetTest, PlainClosedSocketsUnreadBytesDoNotReachItsSuccessor) {
  int fd;
  {
    ScriptedPeer old({sendBytes(frame("old1") + frame("old2"))});
    old.finish();
    fd = old.clientFd();
    ASSERT_EQ(readPkt(fd), 4);
    close(fd);  // "old2" is still in the read-ahead
  }
  ScriptedPeer fresh({readPacket(), sendPacket("new")});
  ASSERT_EQ(fresh.clientFd(), fd) << "the descriptor number was not reused";
  strcpy(packet, "3:select 1\n");
  ASSERT_EQ(writePkt(fd), 0);
  ASSERT_EQ(readPkt(fd), 3);
  EXPECT_STREQ(packet, "new");
  EXPECT_EQ(fresh.finish(), std::vector<std::string>{"3:select 1\n"});
  closeServer(fd);
}

TEST_F(NetTest, WriteToClosedPeerFails) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  strcpy(packet, "1:\n");
  EXPECT_EQ(writePkt(sv[0]), -1);
  close(sv[0]);
  signal(SIGPIPE, SIG_DFL);
}

// ---- Decoders --------------------------------------------------------------

TEST(WireDecodeRow, Cases) {
  struct Case {
    std::string payload;
    int count;
    int rc;
    std::vector<const char *> values;  // nullptr for NULL
  } cases[] = {
      {"3:abc-2:0:", 3, WIRE_ROW_OK, {"abc", nullptr, ""}},
      {"5:a:b\nc", 1, WIRE_ROW_OK, {"a:b\nc"}},
      {"2:ab trailing", 1, WIRE_ROW_OK, {"ab"}},
      {"3:ab", 1, WIRE_ROW_MALFORMED, {}},        // runs past the payload
      {"3abc", 1, WIRE_ROW_MALFORMED, {}},        // no colon
      {"-3:abc", 1, WIRE_ROW_MALFORMED, {}},      // negative, not -2
      {"1:a", 2, WIRE_ROW_MALFORMED, {}},         // second item missing
      {"1:a2147483647:x", 2, WIRE_ROW_MALFORMED, {}},
  };
  for (auto &c : cases) {
    std::vector<char *> v((size_t)c.count, nullptr);
    int rc = wireDecodeRow(c.payload.data(), c.payload.size(), c.count, v.data());
    EXPECT_EQ(rc, c.rc) << c.payload;
    for (int i = 0; i < c.count; i++) {
      if (rc != WIRE_ROW_OK) {
        EXPECT_EQ(v[i], nullptr) << c.payload;
      } else if (!c.values[i]) {
        EXPECT_EQ(v[i], nullptr) << c.payload;
      } else {
        ASSERT_NE(v[i], nullptr) << c.payload;
        EXPECT_STREQ(v[i], c.values[i]) << c.payload;
      }
      free(v[i]);
    }
  }
}

// Decoding into a text room takes and refuses the same payloads, with the
// same values, however an item's length is written; the texts stay inside
// the room wire.h names, whose bytes past it are never touched.
TEST(WireDecodeRowInto, AgreesWithWireDecodeRow) {
  struct Case {
    std::string payload;
    int count;
  } cases[] = {
      {"3:abc-2:0:", 3},
      {"5:a:b\nc", 1},
      {"2:ab trailing", 1},
      {"3:ab", 1},
      {"3abc", 1},
      {"-3:abc", 1},
      {"1:a", 2},
      {"1:a2147483647:x", 2},
      {" 3:abc", 1},             // leading blank
      {"+3:abc", 1},             // sign
      {"03:abc", 1},             // leading zero
      {"3x:abc", 1},             // a byte between the digits and the colon
      {"000000003:abc", 1},      // nine digits
      {"0000000003:abc", 1},     // ten digits
      {"99999999999:abc", 1},    // beyond int
      {"-2x:1:a", 2},            // NULL with a stray byte
      {"0:0:0:", 3},             // empty texts
      {"1:a1:b1:c1:d1:e1:f1:g1:h", 8},
      {"16:0123456789abcdef", 1},
      {"17:0123456789abcdefg2:hi", 2},
      {"32:0123456789abcdef0123456789abcdef1:z", 2},
      {"33:0123456789abcdef0123456789abcdefg", 1},
      {"15:0123456789abcde20:0123456789abcdefghij1:x", 3},
      {"4:abcd", 0},
      {"0:", 1},                 // the last item in fewer than three bytes
      {"1:", 1},
      {"1", 1},
      {"12:abcdefghijkl0:", 2},
      {"1a:x", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.payload);
    // An exact-size block, so that the sanitizer build sees a read past it.
    std::unique_ptr<char[]> payload(new char[c.payload.size()]);
    memcpy(payload.get(), c.payload.data(), c.payload.size());
    std::vector<char *> v((size_t)c.count + 1, nullptr);
    int rc = wireDecodeRow(payload.get(), c.payload.size(), c.count, v.data());
    size_t room = WIRE_ROW_TEXT_ROOM(c.payload.size(), c.count);
    std::string texts(room + 64, '#');
    std::vector<char *> into((size_t)c.count + 1, reinterpret_cast<char *>(1));
    long used = wireDecodeRowInto(payload.get(), c.payload.size(), c.count, into.data(),
                                  &texts[0]);
    EXPECT_EQ(used >= 0, rc == WIRE_ROW_OK);
    if (used >= 0) {
      EXPECT_LE((size_t)used, room);
    }
    EXPECT_EQ(texts.substr(room), std::string(64, '#'));
    for (int i = 0; i < c.count; i++) {
      if (rc != WIRE_ROW_OK || !v[i]) {
        EXPECT_EQ(into[i], nullptr) << i;
      } else {
        ASSERT_NE(into[i], nullptr) << i;
        EXPECT_STREQ(into[i], v[i]) << i;
        EXPECT_GE(into[i], &texts[0]);
        EXPECT_LT(into[i] + strlen(into[i]), &texts[0] + room);
      }
      free(v[i]);
    }
  }
}

TEST(WireDecodeRow, NeverReadsPastTheLength) {
  // The bytes after len would make the row whole; the decoder must not
  // look at them.
  const char buf[] = "4:abcd";
  char *v = nullptr;
  EXPECT_EQ(wireDecodeRow(buf, 4, 1, &v), WIRE_ROW_MALFORMED);
  EXPECT_EQ(v, nullptr);
}

TEST(WireGreeting, Cases) {
  struct Case {
    std::string text;
    int status, hasColon, version;
    const char *server;  // nullptr when there is no second colon
  } cases[] = {
      {"0:23:urlstatd 1.0\n", 0, 1, 23, "urlstatd 1.0\n"},
      {"0:22:old", 0, 1, 22, "old"},
      {"0:23", 0, 1, 23, nullptr},
      {"-1:go away\n", -1, 1, 0, nullptr},
      {"hello", 0, 0, 0, nullptr},
      {"abc:23:x", 0, 1, 23, "x"},
  };
  for (auto &c : cases) {
    WireGreeting g;
    wireParseGreeting(c.text.data(), c.text.size(), &g);
    EXPECT_EQ(g.status, c.status) << c.text;
    EXPECT_EQ(g.hasColon, c.hasColon) << c.text;
    if (c.hasColon && c.status != -1) {
      EXPECT_EQ(g.version, c.version) << c.text;
    }
    if (c.server) {
      ASSERT_NE(g.serverText, nullptr) << c.text;
      EXPECT_EQ(std::string(g.serverText, g.serverTextLen), c.server);
    } else if (c.status != -1) {
      EXPECT_EQ(g.serverText, nullptr) << c.text;
    }
  }
}

TEST(WireErrorText, Cases) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"-1:No such table\n", "No such table"},
      {"-1:", ""},
      {"-1 nothing", "Unknown MSQL error"},
      {"-1:" + std::string(300, 'r'), std::string(199, 'r')},
      {"-1:two\n\n", "two\n"},
  };
  for (auto &c : cases) {
    char out[MSQL_ERRMSG_SIZE];
    memset(out, 'Z', sizeof out);
    wireErrorText(c.text.data(), c.text.size(), out);
    EXPECT_EQ(std::string(out), c.expected) << c.text;
  }
}

TEST(WireReadDecimal, Cases) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"  42:", 42}, {"-100", -100}, {"+7", 7}, {"x1", 0},
               {"", 0},       {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (auto &c : cases)
    EXPECT_EQ(wireReadDecimal(c.text, c.text + strlen(c.text), nullptr), c.value) << c.text;
}

}  // namespace
