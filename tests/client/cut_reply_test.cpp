// A reply of each kind cut after every byte, and delivered one byte at a
// time.  Every cut is a server that went away: the request fails with
// "MSQL server has gone away" at once and the socket is closed.  Nothing of
// the reply is leaked (the sanitizer build finds anything that is); a
// query's data rows read whole before its column descriptions were cut wait
// for msqlStoreResult without descriptions, as after a failure reply in
// their place.  The whole reply, however it arrives, gives the full result.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"

namespace {

const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

const std::string kEnd = "-100:\n";
const std::string kGone = "failed: MSQL server has gone away";

std::string row(const std::vector<std::string> &values) {
  std::string out;
  for (const std::string &v : values) out += std::to_string(v.size()) + ":" + v;
  return out;
}

std::string framed(const std::vector<std::string> &packets) {
  std::string out;
  for (const std::string &p : packets) out += testpeer::frame(p);
  return out;
}

// What standard output received while fn ran.
std::string stdoutOf(const std::function<void()> &fn) {
  fflush(stdout);
  FILE *file = tmpfile();
  int saved = dup(1);
  dup2(fileno(file), 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  rewind(file);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  fclose(file);
  return text;
}

std::string failed() { return std::string("failed: ") + msqlErrMsg; }

// The rows and columns of a handle, then releases it.
std::string describe(ResultHandle *h) {
  if (!h) return failed();
  std::string out;
  Row r;
  while ((r = msqlFetchRow(h)) != nullptr) {
    out += "[";
    for (int i = 0; i < h->fieldCount; i++) out += std::string(i ? "|" : "") + (r[i] ? r[i] : "NULL");
    out += "]";
  }
  FieldInfo *f;
  while ((f = msqlFetchField(h)) != nullptr) out += std::string(" ") + f->name;
  msqlFreeResult(h);
  return out;
}

struct Kind {
  const char *name;
  std::string reply;  // as the server sends it
  std::function<std::string(int)> run;
  std::string whole;  // what run gives for the whole reply
};

const std::vector<Kind> &kinds() {
  static const std::vector<Kind> k = {
      {"select with rows",
       framed({"2:2\n", row({"http://www.dr.dk/", "9"}), "-2:1:3", kEnd,
               row({"url", "url_name", "2", "255", "Y", "N"}),
               row({"url", "amount", "1", "4", "N", "N"}), kEnd}),
       [](int s) {
         if (msqlQuery(s, "select url_name, amount from url") < 0) return failed();
         return describe(msqlStoreResult());
       },
       "[http://www.dr.dk/|9][NULL|3] url_name amount"},
      {"catalog list", framed({row({"a_side"}), row({"url"}), kEnd}),
       [](int s) { return describe(msqlListTables(s)); }, "[a_side][url] Table"},
      {"field list",
       framed({row({"url", "url_name", "2", "255", "Y", "N"}),
               row({"url", "f_html", "6", "65535", "N", "N"}), kEnd}),
       [](int s) { return describe(msqlListFields(s, "url")); }, " url_name f_html"},
      {"statistics", framed({"urlstatd 1.1.0, uptime 12 s\n", "connections 3\n", kEnd}),
       [](int s) {
         int rc = 0;
         std::string printed = stdoutOf([&] { rc = msqlGetServerStats(s); });
         return rc == 0 ? printed : failed();
       },
       "urlstatd 1.1.0, uptime 12 s\nconnections 3\n"},
      {"sequence", framed({"0:3:17\n"}),
       [](int s) {
         SequenceInfo *q = msqlGetSequenceInfo(s, "url");
         return q ? std::to_string(q->step) + " " + std::to_string(q->value) : failed();
       },
       "3 17"},
  };
  return k;
}

bool closed(int fd) { return fcntl(fd, F_GETFD) == -1; }

TEST(CutReply, EveryCutIsAServerGoneAtOnce) {
  for (const Kind &kind : kinds()) {
    SCOPED_TRACE(kind.name);
    for (size_t cut = 0; cut <= kind.reply.size(); cut++) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " +
                   std::to_string(kind.reply.size()) + " bytes");
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      ASSERT_EQ(write(sv[1], kind.reply.data(), cut), (ssize_t)cut);
      shutdown(sv[1], SHUT_WR);
      auto start = std::chrono::steady_clock::now();
      std::string got = kind.run(sv[0]);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 1.0);
      if (cut == kind.reply.size()) {
        EXPECT_EQ(got, kind.whole);
        closeServer(sv[0]);
      } else {
        EXPECT_EQ(got, kGone);
        EXPECT_TRUE(closed(sv[0]));
      }
      EXPECT_EQ(tmpDataStore, nullptr);
      if (ResultHandle *waiting = msqlStoreResult()) {
        EXPECT_EQ(waiting->fieldCount, -1);
        EXPECT_EQ(waiting->fieldList, nullptr);
        msqlFreeResult(waiting);
      }
      close(sv[1]);
    }
  }
}

// Sends bytes on fd one at a time, each once the reader has taken the one
// before (the socket's send queue is empty), so that every read the client
// makes returns one byte.  Gives up after 10 s.
void oneByteAtATime(int fd, const std::string &bytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (char c : bytes) {
    if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    int queued = 1;
    while (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::yield();
    }
  }
}

TEST(CutReply, OneByteAtATimeGivesTheWholeResult) {
  for (const Kind &kind : kinds()) {
    SCOPED_TRACE(kind.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread peer(oneByteAtATime, sv[1], kind.reply);
    EXPECT_EQ(kind.run(sv[0]), kind.whole);
    peer.join();
    closeServer(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
