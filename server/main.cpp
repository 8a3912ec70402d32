// main.cpp - urlstatd: settings, listening sockets, signals, and the wait
// for connections.
#include "access.h"
#include "connection.h"
#include "files.h"
#include "log.h"
#include "sample.h"
#include "settings.h"
#include "stats.h"
#include "version.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace {

volatile sig_atomic_t stopSignal = 0;
void onStopSignal(int sig) { stopSignal = sig; }

void usage(FILE *to) {
  fprintf(to,
          "Usage: urlstatd [--config FILE] [--init-sample] [--bind ADDR]\n"
          "                [--access FILE]\n"
          "\n"
          "Serves the databases under db_dir over protocol 23.\n"
          "\n"
          "  --config FILE   read settings from FILE (otherwise the default\n"
          "                  configuration file, then MSQL_CONF_FILE)\n"
          "  --init-sample   create the sample database urlDB unless it exists\n"
          "  --bind ADDR     IPv4 address for TCP (default 127.0.0.1)\n"
          "  --access FILE   who may read and write which database (without\n"
          "                  it: local users read and write, TCP reads)\n"
          "  --help          print this text\n"
          "\n");
  printSettingsHelp(to);
  fprintf(to, "\nSIGTERM or SIGINT stops the server.\n");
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

void acceptOne(int listenFd, Transport transport) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int fd = accept4(listenFd, reinterpret_cast<struct sockaddr *>(&ss), &len,
                   SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
      logLine(nullptr, "accept failed: %s", strerror(errno));
    return;
  }
  std::string peer = "UNIX socket";
  if (transport == Transport::Tcp && ss.ss_family == AF_INET) {
    const struct sockaddr_in *in =
        reinterpret_cast<const struct sockaddr_in *>(&ss);
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    peer = std::string("TCP ") + ip + ":" + std::to_string(ntohs(in->sin_port));
  }
  try {
    std::thread(serveClient, fd, transport, peer).detach();
  } catch (const std::system_error &e) {
    logLine(nullptr, "can't start a thread for %s: %s", peer.c_str(), e.what());
    close(fd);
  }
}

} // namespace

int main(int argc, char **argv) {
  const char *configFile = nullptr;
  bool initSample = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--config" && i + 1 < argc) {
      configFile = argv[++i];
    } else if (a == "--init-sample") {
      initSample = true;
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
  std::string settingsError;
  switch (loadSettings(configFile, &settings, &settingsError)) {
  case SettingsLoad::Loaded:
    break;
  case SettingsLoad::NoFile:
    fprintf(stderr, "urlstatd: can't read configuration file %s\n", configFile);
    return 1;
  case SettingsLoad::Invalid:
    fprintf(stderr, "urlstatd: %s\n", settingsError.c_str());
    return 1;
  }
  if (settings.dbDir.empty()) {
    logLine(nullptr, "db_dir is not set");
    return 1;
  }
  if (!settings.localAccess && !settings.remoteAccess) {
    logLine(nullptr, "local_access and remote_access are both off: nothing to serve");
    return 1;
  }

  std::string accessError;
  if (!loadAccessRules(&accessError)) {
    logLine(nullptr, "%s", accessError.c_str());
    return 1;
  }

  signal(SIGPIPE, SIG_IGN);
  makeDirectory(settings.dbDir, false);
  if (initSample && !initSampleDatabase()) return 1;
  if (!isDirectory(settings.dbDir)) {
    logLine(nullptr, "db_dir %s is not a directory", settings.dbDir.c_str());
    return 1;
  }

  // The stop signals are blocked everywhere but in the wait for
  // connections below, so they never interrupt a client's thread.
  sigset_t stopSet, oldSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGTERM);
  sigaddset(&stopSet, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSet, &oldSet);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t waitMask = oldSet;
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);

  int unixFd = -1, tcpFd = -1;
  if (settings.localAccess) {
    unixFd = listenUnix(settings.unixPort);
    if (unixFd < 0) return 1;
  }
  if (settings.remoteAccess) {
    tcpFd = listenTcp(settings.bindAddress, settings.tcpPort);
    if (tcpFd < 0) {
      if (unixFd >= 0) {
        close(unixFd);
        removeFile(settings.unixPort);
      }
      return 1;
    }
  }
  if (!settings.pidFile.empty()) {
    FILE *pf = fopen(settings.pidFile.c_str(), "w");
    if (pf) {
      fprintf(pf, "%ld\n", (long)getpid());
      fclose(pf);
    } else {
      logLine(nullptr, "can't write pid file %s", settings.pidFile.c_str());
    }
  }
  statsMarkStart();
  logLine(nullptr, "urlstatd %s ready: %s%s%s%s, databases in %s%s",
          URLSTATD_VERSION, unixFd >= 0 ? "UNIX socket " : "",
          unixFd >= 0 ? settings.unixPort.c_str() : "",
          tcpFd >= 0 ? (unixFd >= 0 ? ", TCP " : "TCP ") : "",
          tcpFd >= 0 ? (settings.bindAddress + ":" +
                        std::to_string(settings.tcpPort)).c_str()
                     : "",
          settings.dbDir.c_str(), settings.readOnly ? " (read-only)" : "");

  while (!stopSignal) {
    struct pollfd pfds[2];
    int n = 0;
    if (unixFd >= 0) pfds[n++] = {unixFd, POLLIN, 0};
    if (tcpFd >= 0) pfds[n++] = {tcpFd, POLLIN, 0};
    int r = ppoll(pfds, (nfds_t)n, nullptr, &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      logLine(nullptr, "poll failed: %s", strerror(errno));
      break;
    }
    for (int i = 0; i < n; i++)
      if (pfds[i].revents & POLLIN)
        acceptOne(pfds[i].fd, pfds[i].fd == unixFd ? Transport::Unix
                                                   : Transport::Tcp);
  }

  stopping = true;
  logLine(nullptr, "stopping on signal %d", (int)stopSignal);
  if (unixFd >= 0) {
    close(unixFd);
    removeFile(settings.unixPort);
  }
  if (tcpFd >= 0) close(tcpFd);
  if (!settings.pidFile.empty()) removeFile(settings.pidFile);
  stopAllClients();
  if (!waitForClients(30000)) {
    logLine(nullptr, "clients still busy after 30 s; cutting them off");
    abortAllClients();
    waitForClients(5000);
  }
  logLine(nullptr, "stopped");
  return 0;
}
