// main.cpp - urlstatd: the command line, the settings, the locks that
// keep one server per socket, data folder and pid file, the listening
// sockets, the signals, the pid file and the wait for connections.
#include "access.h"
#include "connection.h"
#include "database.h"
#include "files.h"
#include "lockfile.h"
#include "log.h"
#include "sample.h"
#include "settings.h"
#include "stats.h"
#include "storage.h"
#include "version.h"
#include "walsync.h"
#include "writer.h"

#include "msql_protocol.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

volatile sig_atomic_t stopSignal = 0;
void onStopSignal(int sig) { stopSignal = sig; }
volatile sig_atomic_t reloadSignal = 0;
void onReloadSignal(int) { reloadSignal = 1; }

// How long the wait for connections sleeps at most: freed memory is given
// back, and a shortage of descriptors looked at again, this often.
const int kWakeMs = 1000;
// While descriptors are short, the listening sockets rest this long
// between tries.
const int kShortageRestMs = 100;

void usage(FILE *to) {
  fprintf(to,
          "Usage: urlstatd [--config FILE] [--init-sample] [--init-schema]\n"
          "                [--bind ADDR] [--access FILE]\n"
          "\n"
          "Serves the databases under db_dir over protocol 23.\n"
          "\n"
          "  --config FILE   read settings from FILE (otherwise the default\n"
          "                  configuration file, then MSQL_CONF_FILE)\n"
          "  --init-sample   create the sample database urlDB unless it exists\n"
          "  --init-schema   create urlDB with the url schema and no rows\n"
          "                  unless it exists (a service's first start)\n"
          "  --bind ADDR     IPv4 address for TCP (default 127.0.0.1)\n"
          "  --access FILE   who may read and write which database (without\n"
          "                  it: local users read and write, TCP reads)\n"
          "  --help          print this text\n"
          "  --version       print the version\n"
          "\n");
  printSettingsHelp(to);
  fprintf(to, "\nSIGTERM or SIGINT stops the server; SIGHUP reloads the access file.\n");
}

int listenUnix(const std::string &path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    logLine(nullptr, "unix_port '%s' is not a usable socket path", path.c_str());
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (pathExists(path)) {
    if (!isSocket(path)) {
      logLine(nullptr, "%s exists and is not a socket", path.c_str());
      close(fd);
      return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) ==
        0) {
      logLine(nullptr, "another server is listening on %s", path.c_str());
      close(fd);
      return -1;
    }
    close(fd);
    removeFile(path); // left behind by a server that was killed
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
  }
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(fd, 128) != 0) {
    logLine(nullptr, "can't listen on %s: %s", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  // Any local user may connect; the user-name check decides who they are.
  allowEveryone(path);
  return fd;
}

int listenTcp(const std::string &address, int port) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  if (port <= 0 || port > 65535 ||
      inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    logLine(nullptr, "can't serve TCP on %s port %d", address.c_str(), port);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(fd, 128) != 0) {
    logLine(nullptr, "can't listen on %s:%d: %s", address.c_str(), port,
            strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// A descriptor kept free for the moment the process runs out of them:
// given up to accept a client and tell it why it can't be served, then
// taken again.
int spareFd = -1;
LogThrottle shortageLog;
// The process's descriptor limit, and the descriptors at its top kept for
// the clients being served (their database files): a client accepted
// onto one of them is refused at once.
long descriptorLimit = 0;
long descriptorReserve = 0;

void keepSpareDescriptor() {
  if (spareFd < 0) spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool outOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Logs, at most once a second, that new clients are refused for want of
// descriptors (why says what showed it).
void noteShortage(const std::string &why) {
  long long held = 0;
  if (!shortageLog.due(&held)) return;
  std::string since =
      held ? " (" + std::to_string(held) + " more since the last line)" : "";
  logLine(nullptr,
          "%s; refusing new clients until descriptors are free, %d being "
          "served%s",
          why.c_str(), statsCurrentConnections(), since.c_str());
}

const char kNoDescriptors[] =
    "Server busy: out of file descriptors; try again later";

// Accepts what waits on listenFd with the spare descriptor and refuses
// it.  False when even that failed: the caller rests before it tries again.
bool refuseForShortage(int listenFd, int err) {
  noteShortage(std::string("accept failed: ") + strerror(err));
  if (spareFd < 0) return false;
  close(spareFd);
  spareFd = -1;
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) refuseClient(fd, kNoDescriptors);
  keepSpareDescriptor();
  return fd >= 0 && spareFd >= 0;
}

// Accepts one client on listenFd and hands it to the connection module.
// False when the process is out of descriptors and none could be refused.
bool acceptOne(int listenFd, Transport transport) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int fd = accept4(listenFd, reinterpret_cast<struct sockaddr *>(&ss), &len,
                   SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (outOfDescriptors(err)) return refuseForShortage(listenFd, err);
    if (err != EINTR && err != EAGAIN && err != ECONNABORTED)
      logLine(nullptr, "accept failed: %s", strerror(err));
    return true;
  }
  if (fd >= descriptorLimit - descriptorReserve) {
    noteShortage("descriptor " + std::to_string(fd) + " of " +
                 std::to_string(descriptorLimit) + " taken");
    refuseClient(fd, kNoDescriptors);
    return true;
  }
  std::string peer = "UNIX socket";
  if (transport == Transport::Tcp && ss.ss_family == AF_INET) {
    const struct sockaddr_in *in =
        reinterpret_cast<const struct sockaddr_in *>(&ss);
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    peer = std::string("TCP ") + ip + ":" + std::to_string(ntohs(in->sin_port));
  }
  admitClient(fd, transport, peer);
  return true;
}

// What the command line asks for beyond the settings it sets.
struct Options {
  const char *configFile = nullptr; // --config
  bool initSample = false;          // --init-sample
  bool initSchema = false;          // --init-schema
};

// Reads the command line into *options and the settings of its own
// (--bind, --access).  Returns -1 to go on, or the exit status: 0 after
// --help, 2 for an argument it does not know.
int parseOptions(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      printf("urlstatd %s (protocol %d)\n", URLSTATD_VERSION, PROTOCOL_VERSION);
      return 0;
    } else if (a == "--config" && i + 1 < argc) {
      options->configFile = argv[++i];
    } else if (a == "--init-sample") {
      options->initSample = true;
    } else if (a == "--init-schema") {
      options->initSchema = true;
    } else if (a == "--bind" && i + 1 < argc) {
      settings.bindAddress = argv[++i];
    } else if (a == "--access" && i + 1 < argc) {
      settings.accessFile = argv[++i];
    } else {
      fprintf(stderr, "urlstatd: unknown argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  return -1;
}

// The settings from the configuration file, checked for what the server
// needs, and the access rules.  False (having said why) when the server
// can't start on them.
bool loadConfiguration(const Options &options) {
  std::string error;
  switch (loadSettings(options.configFile, &settings, &error)) {
  case SettingsLoad::Loaded:
    break;
  case SettingsLoad::NoFile:
    fprintf(stderr, "urlstatd: can't read configuration file %s: %s\n",
            options.configFile, error.c_str());
    return false;
  case SettingsLoad::Invalid:
    fprintf(stderr, "urlstatd: %s\n", error.c_str());
    return false;
  }
  const StorageEngine *engine = findStorage(settings.backend, &error);
  if (!engine) {
    logLine(nullptr, "%s", error.c_str());
    return false;
  }
  useStorage(engine);
  if (storageIsPostgresql() && settings.pgConninfo.empty()) {
    logLine(nullptr, "backend postgresql needs pg_conninfo");
    return false;
  }
  if (!storageIsPostgresql() && settings.dbDir.empty()) {
    logLine(nullptr, "db_dir is not set");
    return false;
  }
  if (!settings.localAccess && !settings.remoteAccess) {
    logLine(nullptr, "local_access and remote_access are both off: nothing to serve");
    return false;
  }
  if (!loadAccessRules(&error)) {
    logLine(nullptr, "%s", error.c_str());
    return false;
  }
  return true;
}

// The locks this server holds while it runs; released (their files
// removed) when main returns, however it returns.
struct ServerLocks {
  HeldLock socket, dataFolder, pidFile;
  ~ServerLocks() {
    releaseLock(&pidFile);
    releaseLock(&dataFolder);
    releaseLock(&socket);
  }
};

// The lock beside the UNIX socket, so that of servers started together on
// one path exactly one goes on to listen.  False (having said why) when
// another server holds it or it can't be taken.
bool lockSocketPath(ServerLocks *locks) {
  if (!settings.localAccess) return true;
  std::string path = settings.unixPort + ".lock", why;
  long holder = 0;
  switch (takeLock(path, &locks->socket, &holder, &why)) {
  case LockTake::Taken:
    return true;
  case LockTake::Held:
    logLine(nullptr, "another server is listening on %s (pid %ld holds %s)",
            settings.unixPort.c_str(), holder, path.c_str());
    return false;
  case LockTake::Refused:
  case LockTake::Failed:
    break;
  }
  logLine(nullptr, "can't listen on %s: can't lock %s: %s",
          settings.unixPort.c_str(), path.c_str(), why.c_str());
  return false;
}

// The pid file, locked and written with this process's id.  False when
// another server holds it or something else than a file of the server's
// own is in its place (a planted link); one that can't be written is
// logged and left out, as before.
bool lockPidFile(ServerLocks *locks) {
  if (settings.pidFile.empty()) return true;
  std::string why;
  long holder = 0;
  switch (takeLock(settings.pidFile, &locks->pidFile, &holder, &why)) {
  case LockTake::Taken:
    return true;
  case LockTake::Held:
    logLine(nullptr, "pid file %s is held by another server (pid %ld)",
            settings.pidFile.c_str(), holder);
    return false;
  case LockTake::Refused:
    logLine(nullptr, "refusing pid file %s: it %s", settings.pidFile.c_str(),
            why.c_str());
    return false;
  case LockTake::Failed:
    break;
  }
  logLine(nullptr, "can't write pid file %s: %s", settings.pidFile.c_str(),
          why.c_str());
  return true;
}

// db_dir, created when missing, locked for this server alone, and the
// sample database or the url schema when asked for.
bool prepareDatabases(const Options &options, ServerLocks *locks) {
  // On PostgreSQL the databases are shared by every front end: no folder
  // of this server's own to lock.
  if (storageIsPostgresql())
    return preparePostgresql(options.initSample, options.initSchema);
  const bool init = options.initSample || options.initSchema;
  makeDirectory(settings.dbDir, init);
  if (!isDirectory(settings.dbDir)) {
    if (init)
      options.initSample ? initSampleDatabase() : initSchemaDatabase(); // fail, and say why
    else
      logLine(nullptr, "db_dir %s is not a directory", settings.dbDir.c_str());
    return false;
  }
  std::string path = settings.dbDir + "/.urlstatd.lock", why;
  long holder = 0;
  // Another local user who may write in the folder may replace or read
  // every database, whatever the files' own modes.
  unsigned mode = pathMode(settings.dbDir);
  if (mode & 022) {
    logLine(nullptr,
            "db_dir %s has mode %04o: other users may write in it; make it "
            "0700 (or 0750)",
            settings.dbDir.c_str(), mode);
    return false;
  }
  switch (takeLock(path, &locks->dataFolder, &holder, &why)) {
  case LockTake::Taken:
    break;
  case LockTake::Held:
    logLine(nullptr,
            "db_dir %s is served by another server (pid %ld holds %s); one "
            "server per data folder",
            settings.dbDir.c_str(), holder, path.c_str());
    return false;
  case LockTake::Refused:
  case LockTake::Failed:
    logLine(nullptr, "can't lock db_dir %s: %s: %s", settings.dbDir.c_str(),
            path.c_str(), why.c_str());
    return false;
  }
  return (!options.initSample || initSampleDatabase()) &&
         (!options.initSchema || initSchemaDatabase());
}

// Lets the process open as many descriptors as its hard limit allows
// (keeping a reserve at the top for the clients being served), and
// keeps the allocator from holding on to what connections free: large
// buffers (a request, a reply's gathered packets) come from and go back
// to the system directly; the threads share a few heaps rather than one
// each; and small blocks are merged with their free neighbours when they
// are freed, not kept apart for reuse, so that the free end of a thread's
// heap is given back (malloc_trim does not give back that end of any
// heap but the first).  Blocks just above 64 KiB stay in the heaps:
// SQLite takes its statement journals (one for each write inside a
// transaction, as the group commit runs them) in chunks of 64 KiB, and a
// mapping made and unmade for each would cost every thread of the
// process a TLB flush.
void setProcessLimits() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  descriptorLimit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 1L << 30
                        ? (long)rl.rlim_cur
                        : 1L << 30;
  // An eighth, between 4 and 64: room for a few clients' files at 64.
  descriptorReserve = std::min(64L, std::max(4L, descriptorLimit / 8));
  mallopt(M_MMAP_THRESHOLD, 72 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_TOP_PAD, 64 * 1024);
  mallopt(M_ARENA_MAX, 4);
  mallopt(M_MXFAST, 0);
}

// Blocks the stop signals and SIGHUP in this thread and every thread it
// starts, so that they never interrupt a client's thread, and installs
// their handlers.  Returns the mask that lets them in, for the wait for
// connections.
sigset_t blockSignals() {
  sigset_t blockSet, oldSet;
  sigemptyset(&blockSet);
  sigaddset(&blockSet, SIGTERM);
  sigaddset(&blockSet, SIGINT);
  sigaddset(&blockSet, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blockSet, &oldSet);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = onReloadSignal;
  sigaction(SIGHUP, &sa, nullptr);
  sigset_t waitMask = oldSet;
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGHUP);
  return waitMask;
}

// SIGHUP: the access file read again, as request 9 reads it.
void reloadOnSignal() {
  reloadSignal = 0;
  std::string why;
  if (!loadAccessRules(&why)) {
    logLine(nullptr, "SIGHUP: reload refused, rules in force kept: %s", why.c_str());
    return;
  }
  logLine(nullptr, "SIGHUP: access rules reloaded%s",
          settings.accessFile.empty() ? " (built-in rules, no access file)" : "");
}

// The listening sockets; -1 for one that is not served.
struct Listeners {
  int unixFd = -1, tcpFd = -1;
};

void closeUnixListener(Listeners *l) {
  if (l->unixFd < 0) return;
  close(l->unixFd);
  removeFile(settings.unixPort);
  l->unixFd = -1;
}

// Opens what local_access and remote_access ask for.  False (having said
// why) when one can't be opened; then none is left open.
bool openListeners(Listeners *l) {
  if (settings.localAccess) {
    l->unixFd = listenUnix(settings.unixPort);
    if (l->unixFd < 0) return false;
  }
  if (settings.remoteAccess) {
    l->tcpFd = listenTcp(settings.bindAddress, settings.tcpPort);
    if (l->tcpFd < 0) {
      closeUnixListener(l);
      return false;
    }
  }
  return true;
}

void logReady(const Listeners &l) {
  logLine(nullptr, "urlstatd %s ready: %s%s%s%s, databases %s%s",
          URLSTATD_VERSION, l.unixFd >= 0 ? "UNIX socket " : "",
          l.unixFd >= 0 ? settings.unixPort.c_str() : "",
          l.tcpFd >= 0 ? (l.unixFd >= 0 ? ", TCP " : "TCP ") : "",
          l.tcpFd >= 0 ? (settings.bindAddress + ":" +
                          std::to_string(settings.tcpPort)).c_str()
                       : "",
          storagePlace().c_str(), settings.readOnly ? " (read-only)" : "");
}

// Accepts connections, each served on a thread of its own, until a stop
// signal arrives (the signals are let in only while waiting here).  When
// the process runs out of descriptors and can't even refuse a client,
// the listening sockets rest a moment instead of being polled in a loop.
void acceptLoop(const Listeners &l, const sigset_t &waitMask) {
  bool resting = false;
  while (!stopSignal && !storageFailed()) {
    if (reloadSignal) reloadOnSignal();
    struct pollfd pfds[2];
    int n = 0;
    if (!resting) {
      if (l.unixFd >= 0) pfds[n++] = {l.unixFd, POLLIN, 0};
      if (l.tcpFd >= 0) pfds[n++] = {l.tcpFd, POLLIN, 0};
    }
    int ms = resting ? kShortageRestMs : kWakeMs;
    struct timespec wake = {ms / 1000, (long)(ms % 1000) * 1000000L};
    int r = ppoll(pfds, (nfds_t)n, &wake, &waitMask);
    returnFreedMemory();
    resting = false;
    if (r < 0) {
      if (errno == EINTR) continue;
      logLine(nullptr, "poll failed: %s", strerror(errno));
      break;
    }
    for (int i = 0; i < n; i++)
      if ((pfds[i].revents & POLLIN) &&
          !acceptOne(pfds[i].fd, pfds[i].fd == l.unixFd ? Transport::Unix
                                                        : Transport::Tcp))
        resting = true;
  }
}

// Stops accepting, removes the socket, and lets every connection finish
// the request it is answering: 30 s, then they are cut off.  The locks
// and the pid file go when main returns, after the last client.
void shutDown(Listeners *l) {
  stopping = true;
  logLine(nullptr, "stopping on signal %d", (int)stopSignal);
  closeUnixListener(l);
  if (l->tcpFd >= 0) close(l->tcpFd);
  stopAllClients();
  if (!waitForClients(30000)) {
    logLine(nullptr, "clients still busy after 30 s; cutting them off");
    abortAllClients();
    waitForClients(5000);
  }
  stopWriters();
  logLine(nullptr, "stopped");
}

// After a failed sync (walsync.h): stops accepting, lets every client
// have the answer to its request in progress (5 s at most), and ends the
// process at once with kStorageFailureExit, leaving the databases as they
// are on disk (nothing is closed or checkpointed) for the recovery of the
// next start.
[[noreturn]] void stopOnStorageFailure(Listeners *l, ServerLocks *locks) {
  stopping = true;
  closeUnixListener(l);
  if (l->tcpFd >= 0) close(l->tcpFd);
  stopAllClients();
  if (!waitForClients(5000)) abortAllClients();
  logLine(nullptr, "stopped after the storage failure (exit status %d)",
          kStorageFailureExit);
  releaseLock(&locks->pidFile);
  releaseLock(&locks->dataFolder);
  releaseLock(&locks->socket);
  _exit(kStorageFailureExit);
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;
  if (!loadConfiguration(options)) return 1;
  // Databases, their logs, the query log, the pid and lock files: for the
  // server's user alone, whatever umask it was started with (a narrower
  // one stays).  The socket is opened to everyone explicitly.
  umask(umask(0) | 077);
  signal(SIGPIPE, SIG_IGN);
  setProcessLimits();
  setDatabaseMemoryLimits();
  // Every connection's syncs watched, so that a failed one stops the
  // server (walsync.h).
  if (!storageIsPostgresql() && !registerWalSyncVfs(true)) {
    logLine(nullptr, "can't register the SQLite VFS that watches syncs");
    return 1;
  }
  ServerLocks locks;
  if (!lockSocketPath(&locks) || !lockPidFile(&locks) ||
      !prepareDatabases(options, &locks))
    return 1;
  sigset_t waitMask = blockSignals();
  Listeners listeners;
  if (!openListeners(&listeners)) return 1;
  keepSpareDescriptor();
  statsMarkStart();
  logReady(listeners);
  acceptLoop(listeners, waitMask);
  if (storageFailed()) stopOnStorageFailure(&listeners, &locks);
  shutDown(&listeners);
  return 0;
}
