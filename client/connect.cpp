// Connections: opening one over a UNIX or TCP socket and passing the
// handshake, selecting a database, closing, the information the last
// connect left, the SIGPIPE handler, and the process-wide connection state.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

void (*oldHandler)(int) = nullptr;

// No socket is current before the first connect, so a stray SIGPIPE can
// never close descriptor 0.
int curServerSock = -1;
int initialised = 0;

static char serverInfo[80];
static char hostInfo[80];
static int protoInfo = 0;

void initialiseApi(void) {
  initNet();
  initialised = 1;
}

void setServerSock(int sock) { curServerSock = sock; }

void closeServer(int sock) {
  msqlDebug(MSQL_DEBUG_API, "Server socket (%d) closed\n", sock);
  shutdown(sock, SHUT_RDWR);
  close(sock);
  dropSocketBuffer(sock);
  setServerSock(-1);
}

void pipeHandler(int sig) {
  (void)sig;
  // Never re-entered: a second SIGPIPE while it runs is left alone.
  if (inSignalHandler) return;
  inSignalHandler = 1;
  int savedErrno = errno;
  // A trace line never raises SIGPIPE (see msqlDebug), so this cannot loop
  // even when standard error is a pipe that nobody reads.
  msqlDebug(MSQL_DEBUG_API, "Hit by pipe signal\n");
  // Only a write to the current server means that server has gone; a SIGPIPE
  // from anything else (a write of the program's own) leaves it connected.
  int sock = serverWriteSock;
  if (sock >= 0 && sock == curServerSock) closeServer(sock);
  signal(SIGPIPE, pipeHandler);
  errno = savedErrno;
  inSignalHandler = 0;
}

// Creates the socket of a connect and makes it current.  Returns -1 when
// it cannot be made.
static int openSocket(int domain) {
  int sock = socket(domain, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  // A new socket may reuse the number of one closed behind the library's
  // back: never let it see that socket's unread bytes.
  dropSocketBuffer(sock);
  setServerSock(sock);
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return sock;
}

// Closes a socket whose connect did not succeed (no shutdown, no trace).
// Returns -1, the result of the failed connect.
static int abandonSocket(int sock) {
  close(sock);
  setServerSock(-1);
  return -1;
}

// Opens a connection to the local server on the UNIX-domain socket named
// by general/unix_port.  Returns the socket, or -1 with the reason set.
static int connectUnix(void) {
  const char *path = msqlGetCharConf("general", "unix_port");
  snprintf(hostInfo, sizeof hostInfo, "%s", "Localhost via UNIX socket");
  msqlDebug(MSQL_DEBUG_API, "Server name = NULL.  Using UNIX sock(%s)\n",
            path ? path : "(null)");
  int sock = openSocket(AF_UNIX);
  if (sock < 0) {
    setError("%s", "Can't create UNIX socket");
    return -1;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that does not fit is refused, never cut: a cut path could name
  // another socket.
  size_t plen = path ? strlen(path) : 0;
  bool fits = path && plen < sizeof addr.sun_path;
  if (fits) memcpy(addr.sun_path, path, plen + 1);
  if (!fits || connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
    setError("%s", "Can't connect to local MSQL server");
    return abandonSocket(sock);
  }
  return sock;
}

// Finds the IPv4 address of host, a dotted address or a host name.
// Returns 0, or -1 when there is none.
static int lookUpHost(const char *host, struct in_addr *out) {
  in_addr_t a = inet_addr(host);
  if (a != (in_addr_t)INADDR_NONE) {
    out->s_addr = a;
    return 0;
  }
  struct hostent *he = gethostbyname(host);
  if (!he || !he->h_addr_list || !he->h_addr_list[0] || he->h_addrtype != AF_INET ||
      he->h_length != (int)sizeof *out)
    return -1;
  memcpy(out, he->h_addr_list[0], sizeof *out);
  return 0;
}

// Opens a connection to the server on host over TCP, on the port of
// general/tcp_port.  Returns the socket, or -1 with the reason set.
static int connectTcp(const char *host) {
  int port = msqlGetIntConf("general", "tcp_port");
  snprintf(hostInfo, sizeof hostInfo, "%s via TCP/IP", host);
  msqlDebug(MSQL_DEBUG_API, "Server name = %s.  Using TCP sock (%d)\n", host, port);
  int sock = openSocket(AF_INET);
  if (sock < 0) {
    setError("%s", "Can't create IP socket");
    return -1;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  if (lookUpHost(host, &addr.sin_addr) < 0) {
    setError("Unknown MSQL Server Host (%s)", host);
    return abandonSocket(sock);
  }
  addr.sin_port = htons((unsigned short)(port & 0xffff));
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
    setError("Can't connect to MSQL server on %s", host);
    return abandonSocket(sock);
  }
  return sock;
}

// The handshake on sock failed (the reason is set): closes the socket and
// returns -1, the result of the failed connect.
static int dropConnection(int sock) {
  closeServer(sock);
  return -1;
}

// Keeps the server's text of a greeting for msqlGetServerInfo: at most 79
// characters, without a final newline.
static void keepServerText(const WireGreeting *g) {
  if (!g->serverText) {
    snprintf(serverInfo, sizeof serverInfo, "%s", "Error in server handshake!");
    return;
  }
  // The greeting is text: an embedded NUL ends it.
  size_t n = strnlen(g->serverText, g->serverTextLen);
  if (n > sizeof serverInfo - 1) n = sizeof serverInfo - 1;
  memcpy(serverInfo, g->serverText, n);
  serverInfo[n] = '\0';
  if (n > 0 && serverInfo[n - 1] == '\n') serverInfo[n - 1] = '\0';
  msqlDebug(MSQL_DEBUG_API, "Server greeting = '%s'\n", g->serverText);
}

// Reads the server's greeting on sock and checks it: no refusal, and the
// protocol version of this library.  Keeps its version and text.  Returns
// 0, or -1 with the reason set and the socket closed.
static int readGreeting(int sock) {
  int len = readPkt(sock);
  if (len <= 0) {
    msqlDebug(MSQL_DEBUG_API, "Initial read failed\n");
    perror("read");
    return serverGone(sock);
  }
  WireGreeting g;
  wireParseGreeting(packet, (size_t)len, &g);
  if (g.status == -1) {
    setReplyError(len);
    return dropConnection(sock);
  }
  if (!g.hasColon) {
    setError("%s", "Bad packet received from server");
    return dropConnection(sock);
  }
  if (g.version != PROTOCOL_VERSION) {
    setError("Protocol mismatch. Server Version = %d Client Version = %d", g.version,
             PROTOCOL_VERSION);
    return dropConnection(sock);
  }
  msqlDebug(MSQL_DEBUG_API, "mSQL protocol version - API=%d, server=%d\n",
            PROTOCOL_VERSION, g.version);
  protoInfo = g.version;
  keepServerText(&g);
  return 0;
}

// The name of the user the connection is for: the effective user's login
// name, else $USER; null when neither is known.
static const char *userName(void) {
  struct passwd *pw = getpwuid(geteuid());
  if (pw && pw->pw_name) return pw->pw_name;
  return getenv("USER");
}

// Sends the user name on sock and reads the server's answer.  Returns 0, or
// -1 with the reason set and the socket closed.
static int sendUserName(int sock) {
  const char *user = userName();
  if (!user) {
    setError("%s", "Can't find your username. Who are you?");
    return dropConnection(sock);
  }
  if (sendRequest(sock, "%s\n", user) < 0) return dropConnection(sock);
  int len = readPkt(sock);
  if (len <= 0) return serverGone(sock);
  if (wireStatus(packet, (size_t)len) == -1) {
    setReplyError(len);
    return dropConnection(sock);
  }
  return 0;
}

int msqlConnect(const char *host) {
  clearError();
  initNet();
  // MSQL_DEBUG and the configuration file are read once per process.
  if (!debugInit) {
    debugInit = 1;
    msqlInitDebug();
  }
  if (!msqlConfigLoaded) msqlLoadConfigFile(nullptr);

  int sock = host ? connectTcp(host) : connectUnix();
  if (sock < 0) return -1;
  adoptConnection(sock);

  oldHandler = signal(SIGPIPE, pipeHandler);
  msqlDebug(MSQL_DEBUG_API, "Connection socket = %d\n", sock);
  if (readGreeting(sock) < 0 || sendUserName(sock) < 0) return -1;
  return sock;
}

int msqlSelectDB(int sock, const char *db) {
  // A null name goes out, and is traced, as the empty text.
  if (!db) db = "";
  msqlDebug(MSQL_DEBUG_API, "Select Database = \"%s\"\n", db);
  clearError();
  setServerSock(sock);
  if (!initialised) initialiseApi();
  if (sendRequest(sock, "%d:%s\n", reqSelectDb, db) < 0) return -1;
  return readStatusReply(sock) < 0 ? -1 : 0;
}

void msqlClose(int sock) {
  if (!initialised) initialiseApi();
  setServerSock(sock);
  sendRequest(sock, "%d:\n", reqClose);
  closeServer(sock);
}

void resetClientState(void) {
  freeQueryData(queryData);
  freeQueryData(fieldData);
  dropReadRows();
  queryData = fieldData = nullptr;
  numFields = queryTableSize = fieldTableSize = 0;
  dropAllSocketBuffers();
  curServerSock = -1;
  serverWriteSock = -1;
  clearError();
}

char *msqlGetServerInfo(void) { return serverInfo; }
char *msqlGetHostInfo(void) { return hostInfo; }
int msqlGetProtoInfo(void) { return protoInfo; }

}  // extern "C"
