// connection.cpp - see connection.h.
#include "connection.h"

#include "access.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "requests.h"
#include "stats.h"
#include "thread_safety.h"
#include "version.h"

#include "msql_protocol.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <vector>

std::atomic<bool> stopping{false};

namespace {

Mutex clientsMutex;
std::condition_variable_any clientsGone;
std::set<int> clientFds GUARDED_BY(clientsMutex);
int clientThreads GUARDED_BY(clientsMutex) = 0;

void registerClient(int fd) {
  MutexLock lock(clientsMutex);
  clientFds.insert(fd);
  clientThreads++;
  // A connection accepted while the server was stopping ends at once.
  if (stopping) shutdown(fd, SHUT_RD);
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

// Handshake: greeting, user-name line, verdict.  False when refused.
bool handshake(ClientConn *c) {
  c->out.packet("0:" + std::to_string(PROTOCOL_VERSION) + ":urlstatd " +
                URLSTATD_VERSION + "\n");
  if (!c->out.flush()) {
    logLine(c, "client went away before the greeting");
    return false;
  }
  std::string line, why;
  int r = readPacket(c->fd, &line, &why);
  if (r != 1) {
    logLine(c, "no user name: %s", r == 0 ? "end of stream" : why.c_str());
    return false;
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // Over TCP the name is taken as given and goes into log lines and
  // reasons, so it must be printable; a colon would end it in a reply.
  bool printableName = true;
  for (unsigned char ch : line)
    if (ch < 32 || ch == 127 || ch == ':') printableName = false;
  if (line.empty() || line.size() > 64 || !printableName) {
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
  *args = req.substr(i + 1);
  if (!args->empty() && args->back() == '\n') args->pop_back();
  return true;
}

// The checks the table asks for (requests.h, in its order), then the
// handler.  False when the connection must end.
bool serveRequest(ClientConn *c, const RequestRow &row,
                  const std::string &text) {
  RequestArgs args;
  if (row.arguments == ArgumentShape::One) {
    args.first = text;
  } else if (row.arguments == ArgumentShape::TwoNames) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return sendError(c->out, row.badArguments);
    args.first = text.substr(0, colon);
    args.second = text.substr(colon + 1);
  }
  if (row.statement) {
    logQuery(c, text);
    statsStatementServed();
  }
  if (row.needsDatabase && !c->db)
    return sendError(c->out, "No database selected");
  std::string why;
  if (row.adminWhat && !mayAdminister(c, row.adminWhat, &why))
    return sendError(c->out, why);
  return row.handler(c, args);
}

void requestLoop(ClientConn *c) {
  for (;;) {
    std::string req, why;
    int r = readPacket(c->fd, &req, &why);
    if (r == 0) {
      if (!stopping) logLine(c, "client ended the stream without closing");
      return;
    }
    if (r < 0) {
      if (stopping) return;
      logLine(c, "bad request: %s; connection dropped", why.c_str());
      return;
    }
    int code = 0;
    std::string args;
    const RequestRow *row = nullptr;
    if (parseRequest(req, &code, &args)) row = findRequest(code);
    if (!row) {
      logLine(c, "bad request '%s': no known request code; connection dropped",
              printable(req, 20).c_str());
      return;
    }
    bool keep = serveRequest(c, *row, args);
    if (!c->out.flush() || c->out.broken) {
      logLine(c, "client went away during a reply");
      return;
    }
    if (!keep || stopping) return;
  }
}

} // namespace

void serveClient(int fd, Transport transport, const std::string &peer) {
  registerClient(fd);
  ClientConn c;
  c.id = statsConnectionOpened();
  c.fd = fd;
  c.transport = transport;
  c.peer = peer;
  c.out.fd = fd;
  if (transport == Transport::Unix) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      c.peerUid = cred.uid;
      c.peerPid = cred.pid;
      c.peer = "UNIX socket, uid " + std::to_string(cred.uid) + " pid " +
               std::to_string(cred.pid);
    }
  }
  if (handshake(&c)) {
    requestLoop(&c);
    logLine(&c, "connection closed");
  }
  closeDatabase(&c);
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
