// The short spin for bytes about to arrive (spinwait.h) and the request
// reader that spins on a UNIX socket (framing.h): whatever comes while it
// spins, or after, is read as without it, and a busy server never spins.
#include "framing.h"
#include "spinwait.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string packet(const std::string &payload) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; i++) p[(size_t)i] = (char)((payload.size() >> (8 * i)) & 0xff);
  return p + payload;
}

TEST(SpinWait, ABusyServerNeverAsksAndAQuietOneAsksUntilItCame) {
  struct Case {
    int inProgress;
    int arrivesAt; // the call of arrived() that is true, 0 never
    long maxUs;
    bool spun;
    int calls; // -1: at least one
  } cases[] = {
      {kQuietRequests + 1, 1, 1000, false, 0},
      {kQuietRequests + 5, 0, 1000, false, 0},
      {kQuietRequests, 3, 1000000, true, 3},
      {1, 1, 1000, true, 1},
      {1, 0, 2000, false, -1},
      {1, 1, 0, false, 0},
  };
  for (const Case &c : cases) {
    requestsInProgress = c.inProgress;
    int calls = 0;
    bool spun = spinFor(c.maxUs, [&] { return ++calls == c.arrivesAt; });
    EXPECT_EQ(spun, c.spun) << c.inProgress << " " << c.arrivesAt;
    if (c.calls >= 0) EXPECT_EQ(calls, c.calls) << c.inProgress << " " << c.arrivesAt;
    else EXPECT_GT(calls, 0);
  }
  requestsInProgress = 0;
}

TEST(SpinWait, TheReaderGetsEachRequestWholeHoweverItsBytesCome) {
  struct Case {
    const char *what;
    std::vector<std::string> parts; // sent one after another
    int pauseUs;                    // before each part
    int result;
    std::string payload;
  } cases[] = {
      {"at once", {packet("3:select 1\n")}, 0, kPacketRead, "3:select 1\n"},
      {"within the spin", {packet("3:select 2\n")}, 10000, kPacketRead, "3:select 2\n"},
      {"after the spin", {packet("3:select 3\n")}, 200000, kPacketRead, "3:select 3\n"},
      {"the length, then the rest", {std::string("\x0b\0\0\0", 4), "3:select 4\n"}, 20000,
       kPacketRead, "3:select 4\n"},
      {"the end of the stream", {}, 10000, kPacketEnd, ""},
  };
  for (const Case &c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread peer([&] {
      for (const std::string &part : c.parts) {
        usleep((useconds_t)c.pauseUs);
        ASSERT_EQ(write(fds[1], part.data(), part.size()), (ssize_t)part.size());
      }
      if (c.parts.empty()) usleep((useconds_t)c.pauseUs);
      shutdown(fds[1], SHUT_WR);
    });
    PacketReader in;
    in.fd = fds[0];
    in.leaveUntilSettled = true;
    in.spinUs = 50000;
    std::string payload, why;
    long long announced = 0;
    EXPECT_EQ(in.read(1 << 20, &payload, &why, &announced), c.result) << c.what;
    EXPECT_EQ(payload, c.payload) << c.what;
    // Nothing of the request is left behind, nor taken twice.
    if (c.result == kPacketRead) {
      EXPECT_EQ(in.read(1 << 20, &payload, &why, &announced), kPacketEnd) << c.what;
    }
    in.settle();
    peer.join();
    close(fds[0]);
    close(fds[1]);
  }
}

} // namespace
