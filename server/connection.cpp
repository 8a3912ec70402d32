// connection.cpp - see connection.h.
#include "connection.h"

#include "access.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "requests.h"
#include "settings.h"
#include "spinwait.h"
#include "stats.h"
#include "storage.h"
#include "thread_safety.h"
#include "version.h"
#include "walsync.h"

#include "msql_protocol.h"
#include "wire.h"

#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <vector>

std::atomic<bool> stopping{false};

namespace {

// The longest user-name line that can be well formed: a name of at most
// 64 bytes and its line end.  Nothing longer is read before the handshake.
const size_t kMaxUserName = 64;
const size_t kMaxUserLine = kMaxUserName + 1;
// A reply of this many bytes or more leaves memory behind that is worth
// giving back at once.
const long long kLargeReply = 1 << 20;
// What is read of a client that is being closed after a refusal, so that
// its last bytes in flight don't turn the close into a reset that could
// overtake the reply.
const long long kDrainMs = 1000;
const size_t kDrainBytes = 256 * 1024;
// How long a quiet server spins for a client's next request.
const long kNextRequestSpinUs = 50;

Mutex clientsMutex;
std::condition_variable_any clientsGone;
std::set<int> clientFds GUARDED_BY(clientsMutex);
int clientThreads GUARDED_BY(clientsMutex) = 0;
// Connections that ended since the allocator was last trimmed, and when
// that was (trimming walks every heap: at most once a second).
std::atomic<int> endedSinceTrim{0};
long long lastTrimMs = 0; // main's thread only

LogThrottle refusalLog;

bool atCapacity() {
  MutexLock lock(clientsMutex);
  return clientThreads >= settings.maxConnections;
}

// Counts fd as served, unless max_connections are served already (and,
// for admin, admin_connections more).
bool registerClient(int fd, bool admin) {
  MutexLock lock(clientsMutex);
  if (clientThreads >= settings.maxConnections +
                           (admin ? settings.adminConnections : 0))
    return false;
  clientFds.insert(fd);
  clientThreads++;
  // A connection accepted while the server was stopping ends at once.
  if (stopping) shutdown(fd, SHUT_RD);
  return true;
}

// Takes fd back out of the list when no thread could be started for it.
void unregisterUnserved(int fd) {
  MutexLock lock(clientsMutex);
  clientFds.erase(fd);
  clientThreads--;
  clientsGone.notify_all();
}

// The descriptor left the registry before it was closed (serveClient): by
// now its number may belong to a newer client, whose entry must stay.
void unregisterClient() {
  MutexLock lock(clientsMutex);
  clientThreads--;
  clientsGone.notify_all();
}

// The account name of uid, or "" when it has none.
std::string accountName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 1024) size = 16384;
  std::vector<char> buf((size_t)size);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return "";
  return found->pw_name;
}

// "UNIX socket, uid U pid P" for a client on the UNIX socket, from the
// socket's peer credentials ("UNIX socket" when they can't be read).
std::string unixPeer(int fd, uid_t *uid, pid_t *pid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "UNIX socket";
  *uid = cred.uid;
  *pid = cred.pid;
  return "UNIX socket, uid " + std::to_string(cred.uid) + " pid " +
         std::to_string(cred.pid);
}

// After a refusal: no more output, and over TCP what the client still
// sends is read and dropped for a moment, so that the close does not
// become a reset that could overtake the reply.  (A UNIX socket delivers
// what was sent before the close in any case.)
void closeGently(const ClientConn *c) {
  int fd = c->fd;
  shutdown(fd, SHUT_WR);
  if (c->transport != Transport::Tcp) return;
  long long until = monotonicMs() + kDrainMs;
  size_t drained = 0;
  char buf[4096];
  while (drained < kDrainBytes) {
    long long left = until - monotonicMs();
    struct pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    drained += (size_t)n;
  }
}

// The reason given for a length prefix beyond limit bytes.
std::string tooLargeReason(long long announced, size_t limit) {
  if (announced < 0)
    return "Bad packet length " + std::to_string(announced) +
           ": a packet holds at most " + std::to_string(limit) + " bytes";
  return "Packet too large: " + std::to_string(announced) +
         " bytes announced, a packet holds at most " + std::to_string(limit);
}

// Handshake: greeting, user-name line, verdict.  False when refused.
bool handshake(ClientConn *c) {
  long long deadline = monotonicMs() + settings.handshakeTimeout * 1000LL;
  c->out.packet("0:" + std::to_string(PROTOCOL_VERSION) + ":urlstatd " +
                URLSTATD_VERSION + "\n");
  if (!c->out.flush()) {
    logLine(c, "client went away before the greeting");
    return false;
  }
  std::string line, why;
  long long announced = 0;
  int r = readPacketWithin(c->fd, kMaxUserLine, deadline, &line, &why,
                           &announced);
  if (r == kPacketTooLarge) {
    logLine(c, "refused: malformed user name (%s)", why.c_str());
    sendError(c->out, "Access denied: malformed user name (a line of " +
                          std::to_string(announced) +
                          " bytes announced; a user name has at most " +
                          std::to_string(kMaxUserName) + ")");
    c->out.flush();
    closeGently(c);
    return false;
  }
  if (r == kPacketTimedOut) {
    logLine(c, "no user name within handshake_timeout (%d s); connection closed",
            settings.handshakeTimeout);
    sendError(c->out, "Timed out: no user name within " +
                          std::to_string(settings.handshakeTimeout) + " s");
    c->out.flush();
    return false;
  }
  if (r != kPacketRead) {
    logLine(c, "no user name: %s", r == kPacketEnd ? "end of stream" : why.c_str());
    return false;
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // Over TCP the name is taken as given and goes into log lines and
  // reasons, so it must be printable; a colon would end it in a reply.
  bool printableName = true;
  for (unsigned char ch : line)
    if (ch < 32 || ch == 127 || ch == ':') printableName = false;
  if (line.empty() || line.size() > kMaxUserName || !printableName) {
    logLine(c, "refused: malformed user name '%s'",
            printable(line, 80).c_str());
    sendError(c->out, "Access denied: malformed user name");
    c->out.flush();
    return false;
  }
  c->user = line;
  if (c->transport == Transport::Unix) {
    std::string account = accountName(c->peerUid);
    if (account.empty() || account != line) {
      logLine(c, "refused: user name '%s' is not the account of uid %u",
              printable(line, 80).c_str(), (unsigned)c->peerUid);
      sendError(c->out, "Access denied: user name '" + printable(line, 80) +
                       "' is not the account of the connecting process");
      c->out.flush();
      return false;
    }
    c->userVerified = true;
  }
  c->out.packet("0:\n");
  if (!c->out.flush()) return false;
  logLine(c, "connection from %s, user '%s' (%s)", c->peer.c_str(),
          printable(c->user, 80).c_str(),
          c->userVerified ? "verified" : "unverified");
  return true;
}

// Splits a request line into its code and arguments.  False when it is not
// well formed.
bool parseRequest(const std::string &req, int *code, std::string *args) {
  size_t i = 0;
  while (i < req.size() && i < 6 && req[i] >= '0' && req[i] <= '9') i++;
  if (i == 0 || i >= req.size() || req[i] != ':') return false;
  *code = atoi(req.substr(0, i).c_str());
  args->assign(req, i + 1, std::string::npos);
  if (!args->empty() && args->back() == '\n') args->pop_back();
  return true;
}

// The checks the table asks for (requests.h, in its order), then the
// handler.  False when the connection must end.  A single argument is
// moved out of text for the handler and back.
bool serveRequest(ClientConn *c, const RequestRow &row, std::string &text) {
  RequestArgs args;
  if (row.arguments == ArgumentShape::TwoNames) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return sendError(c->out, row.badArguments);
    args.first = text.substr(0, colon);
    args.second = text.substr(colon + 1);
  }
  if (row.statement) {
    logQuery(c, text);
    statsStatementServed();
  }
  if (row.arguments == ArgumentShape::One) args.first.swap(text);
  if (row.needsDatabase && c->database.empty())
    return sendError(c->out, "No database selected");
  std::string why;
  if (row.adminWhat && !mayAdminister(c, row.adminWhat, &why))
    return sendError(c->out, why);
  bool keep = row.handler(c, args);
  // The argument's room goes back to the caller for the next request.
  if (row.arguments == ArgumentShape::One) text.swap(args.first);
  return keep;
}

// Logs why a reply could not be written to its end.
void logReplyCut(ClientConn *c) {
  if (c->out.timedOut)
    logLine(c, "client took no bytes of a reply for write_timeout (%d s); "
               "cut off",
            settings.writeTimeout);
  else
    logLine(c, "client went away during a reply");
}

void requestLoop(ClientConn *c) {
  // Kept from request to request, with the room they have taken.
  std::string req, args;
  for (;;) {
    std::string why;
    long long announced = 0;
    int r = c->in.read(MSQL_PKT_LEN, &req, &why, &announced);
    if (r == kPacketEnd) {
      if (!stopping) logLine(c, "client ended the stream without closing");
      return;
    }
    if (r == kPacketTimedOut) {
      logLine(c, "client sent part of a request and not the rest within "
                 "read_timeout (%d s); cut off",
              settings.readTimeout);
      sendError(c->out, "Timed out: a request must arrive whole within " +
                            std::to_string(settings.readTimeout) + " s");
      c->out.flush();
      return;
    }
    if (r < 0) {
      if (stopping && r != kPacketTooLarge) return;
      logLine(c, "bad request: %s; connection dropped", why.c_str());
      if (r == kPacketTooLarge) {
        sendError(c->out, tooLargeReason(announced, MSQL_PKT_LEN));
        c->out.flush();
        closeGently(c);
      }
      return;
    }
    int code = 0;
    const RequestRow *row = nullptr;
    if (parseRequest(req, &code, &args)) row = findRequest(code);
    if (!row) {
      logLine(c, "bad request '%s': no known request code; connection dropped",
              printable(req, 20).c_str());
      return;
    }
    RequestInProgress busy; // until its reply is written (spinwait.h)
    long long sentBefore = c->out.sent;
    // After a failed sync nothing is run, and a reply not yet on its way
    // is replaced: whatever it says, its write may or may not be on disk.
    bool keep = !storageFailed() && serveRequest(c, *row, args);
    if (storageFailed() && c->out.sent == sentBefore) {
      c->out.discard();
      sendError(c->out, kOutcomeUnknown);
      keep = false;
    }
    bool flushed = c->out.flush() && !c->out.broken;
    c->in.settle();
    if (!flushed) {
      logReplyCut(c);
      return;
    }
    if (c->out.sent - sentBefore >= kLargeReply) {
      // A large select leaves its pages in the connection's cache and its
      // buffers in this thread's part of the heap.
      releaseDatabaseMemory(c);
      malloc_trim(0);
    }
    if (!keep || stopping) return;
  }
}

// Serves one admitted client from greeting to close; owns and closes fd.
void serveClient(int fd, Transport transport, const std::string &peer) {
  ClientConn c;
  c.id = statsConnectionOpened();
  c.fd = fd;
  c.transport = transport;
  c.peer = peer;
  c.out.fd = fd;
  c.in.fd = fd;
  c.in.leaveUntilSettled = transport == Transport::Unix;
  c.in.timeoutMs = settings.readTimeout * 1000LL;
  // On PostgreSQL each request is two hops, the client's and PostgreSQL's:
  // a quiet server spins a moment for the client's next request, which
  // follows its reply at once in most clients (spinwait.h).
  if (transport == Transport::Unix && storageIsPostgresql())
    c.in.spinUs = kNextRequestSpinUs;
  if (transport == Transport::Unix) c.peer = unixPeer(fd, &c.peerUid, &c.peerPid);
  if (handshake(&c)) {
    requestLoop(&c);
    c.in.settle();
    logLine(&c, "connection closed");
  }
  storage().closeClient(&c);
  {
    // Removed from the registry before the descriptor is closed, so that
    // stopAllClients never touches a number that has been reused.
    MutexLock lock(clientsMutex);
    clientFds.erase(fd);
  }
  close(fd);
  unregisterClient();
  statsConnectionClosed();
}

// What a throttled log line adds about the refusals it held back.
std::string heldBack(long long held) {
  if (held == 0) return "";
  return " (" + std::to_string(held) + " more refused since the last line)";
}

struct ThreadStart {
  int fd;
  Transport transport;
  std::string peer;
};

void *clientThread(void *arg) {
  ThreadStart *start = static_cast<ThreadStart *>(arg);
  serveClient(start->fd, start->transport, start->peer);
  delete start;
  // Everything of the connection is freed by now.
  endedSinceTrim++;
  return nullptr;
}

// Starts a detached thread with the configured stack for the client.
// False (errno's reason in *why) when none can be started.
bool startThread(int fd, Transport transport, const std::string &peer,
                 std::string *why) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, (size_t)settings.threadStackSize * 1024);
  ThreadStart *start = new ThreadStart{fd, transport, peer};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, clientThread, start);
  pthread_attr_destroy(&attr);
  if (rc == 0) return true;
  delete start;
  *why = strerror(rc);
  return false;
}

} // namespace

void refuseClient(int fd, const std::string &reason) {
  std::string text = "-1:" + reason + "\n";
  char prefix[4];
  wireEncodeLength(prefix, (int)text.size());
  std::string packet = std::string(prefix, 4) + text;
  // A fresh socket has room for a few bytes; a client that can't take
  // them is not waited for.
  (void)!send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close(fd);
}

void admitClient(int fd, Transport transport, const std::string &peer) {
  long long held = 0;
  // Only looked up when the places for everyone are taken: admin_user on
  // the UNIX socket (whose peer the kernel names) has places of its own.
  bool admin = false;
  if (transport == Transport::Unix && settings.adminConnections > 0 &&
      !settings.adminUser.empty() && atCapacity()) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    admin = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            accountName(cred.uid) == settings.adminUser;
  }
  if (!registerClient(fd, admin)) {
    if (refusalLog.due(&held)) {
      uid_t uid;
      pid_t pid;
      std::string who = transport == Transport::Unix ? unixPeer(fd, &uid, &pid) : peer;
      logLine(nullptr, "refused %s: max_connections (%d) are being served%s",
              who.c_str(), settings.maxConnections, heldBack(held).c_str());
    }
    refuseClient(fd, "Too many connections: the server serves at most " +
                         std::to_string(settings.maxConnections) +
                         " at once; try again later");
    return;
  }
  struct timeval tv = {settings.writeTimeout, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string why;
  if (startThread(fd, transport, peer, &why)) return;
  unregisterUnserved(fd);
  if (refusalLog.due(&held))
    logLine(nullptr, "can't start a thread for %s: %s%s", peer.c_str(),
            why.c_str(), heldBack(held).c_str());
  refuseClient(fd, "Server busy: no thread for the connection; try again later");
}

void returnFreedMemory() {
  long long now = monotonicMs();
  if (endedSinceTrim == 0 || now - lastTrimMs < 1000) return;
  endedSinceTrim = 0;
  lastTrimMs = now;
  malloc_trim(0);
}

void stopAllClients() {
  MutexLock lock(clientsMutex);
  for (int fd : clientFds) shutdown(fd, SHUT_RD);
}

void abortAllClients() {
  MutexLock lock(clientsMutex);
  for (int fd : clientFds) shutdown(fd, SHUT_RDWR);
}

bool waitForClients(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MutexLock lock(clientsMutex);
  while (clientThreads != 0)
    if (clientsGone.wait_until(clientsMutex, deadline) == std::cv_status::timeout)
      return clientThreads == 0;
  return true;
}
