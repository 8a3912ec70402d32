// main.cpp - urlstat-web, the dashboard in a browser: its command line and
// settings file, and the life of the program (serve until SIGINT or
// SIGTERM).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dbclient.h"
#include "http.h"
#include "period.h"
#include "source.h"

namespace {

// The defaults and limits quoted in this text are repeated by hand from HttpSettings,
// Source::Settings and the ranges in apply(), so a change to any of those has to be made here too.
const char kUsage[] =
    "Usage: urlstat-web [OPTION]...\n"
    "\n"
    "Serves a live dashboard of a urlstatd database to a browser: the\n"
    "panels of urlstat-report for any range, site and filter, compared with\n"
    "the range before, updated as urlstat-import adds visits.\n"
    "\n"
    "      --listen ADDR:PORT    the address served (default 127.0.0.1:8642;\n"
    "                            [ADDR]:PORT for IPv6; port 0: any free one)\n"
    "      --tls-cert FILE       serve HTTPS with this certificate (PEM) ...\n"
    "      --tls-key FILE        ... and this private key (PEM)\n"
    "      --token-file FILE     every request must carry the token in FILE\n"
    "      --insecure-listen     serve an address beyond this machine without\n"
    "                            TLS and a token\n"
    "      --max-connections N   connections at once (default 256)\n"
    "      --max-request-bytes N request line and headers (default 16384)\n"
    "      --max-headers N       header fields of a request (default 64)\n"
    "      --today DATE          the day taken as today (default: the current\n"
    "                            UTC day)\n"
    "  -d, --database DB         the database (default urlDB)\n"
    "  -H, --host HOST           the server on HOST over TCP (default: the\n"
    "                            local server through its UNIX socket)\n"
    "  -c, --config FILE         read the client configuration from FILE\n"
    "  -s, --settings FILE       read these options from FILE first, one\n"
    "                            \"name = value\" a line (names without --)\n"
    "  -h, --help                print this text\n"
    "  -V, --version             print the version\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM, 1 a file or the address\n"
    "could not be used, 2 wrong usage.\n";

// apply() fills this from both option lists. The certificate, key and token are held as paths
// here; main reads their contents into http once every option is known.
struct Options {
  web::HttpSettings http;
  web::Source::Settings source;
  bool insecure = false;
  std::string certFile, keyFile, tokenFile, config;
};

// Returns the exit status for wrong usage, so that main can end with "return usageError(...)".
int usageError(const std::string &text) {
  fprintf(stderr, "urlstat-web: %s\nTry 'urlstat-web --help'.\n", text.c_str());
  return 2;
}

// The whole text must be one decimal number within low..high, and *out is left alone otherwise. ""
// fails because strtol consumed nothing, "80x" because *end is 'x', and a number too big for a
// long through errno, which is why errno is cleared first.
bool number(const std::string &text, long low, long high, long *out) {
  char *end = nullptr;
  errno = 0;
  long n = strtol(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || n < low || n > high) return false;
  *out = n;
  return true;
}

// "ADDR:PORT" or "[ADDR]:PORT".
bool parseListen(const std::string &text, std::string *address, int *port) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8642"
  // gives "[::1]" and "8642", and the brackets are then taken off.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  long p;
  if (host.empty() || !number(text.substr(colon + 1), 0, 65535, &p)) return false;
  // This has to come before the check below, as inet_pton takes numeric addresses only.
  if (host == "localhost") host = "127.0.0.1";
  // Only whether the address parses matters; the binary form is thrown away. The buffer is sized
  // for IPv6, the larger of the two.
  unsigned char buf[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) != 1 && inet_pton(AF_INET6, host.c_str(), buf) != 1)
    return false;
  *address = host;
  *port = (int)p;
  return true;
}

// One option by its long name; "" when it was taken, else the usage error.
std::string apply(Options *o, const std::string &name, const std::string &value) {
  // Each call overwrites what an earlier one set for the same name, and main relies on this to let
  // the command line win.
  long n;
  if (name == "listen") {
    if (!parseListen(value, &o->http.address, &o->http.port))
      return "--listen takes ADDR:PORT with a numeric address (or localhost), not '" + value +
             "'";
  } else if (name == "insecure-listen") {
    // On the command line the option has no argument and arrives as "", so an empty value means
    // yes. "no" can only come from a settings file.
    if (value == "" || value == "yes" || value == "true" || value == "1")
      o->insecure = true;
    else if (value == "no" || value == "false" || value == "0")
      o->insecure = false;
    else
      return "insecure-listen takes yes or no, not '" + value + "'";
  } else if (name == "tls-cert") {
    o->certFile = value;
  } else if (name == "tls-key") {
    o->keyFile = value;
  } else if (name == "token-file") {
    o->tokenFile = value;
  } else if (name == "max-connections") {
    if (!number(value, 1, 100000, &n)) return "--max-connections takes 1 to 100000";
    o->http.maxConnections = (unsigned)n;
  } else if (name == "max-request-bytes") {
    if (!number(value, 4096, 1 << 20, &n)) return "--max-request-bytes takes 4096 to 1048576";
    o->http.maxRequestBytes = (size_t)n;
  } else if (name == "max-headers") {
    if (!number(value, 8, 1000, &n)) return "--max-headers takes 8 to 1000";
    o->http.maxHeaders = (unsigned)n;
  } else if (name == "today") {
    int64_t day;
    if (!urlstat::parseDay(value, &day)) return "--today takes a day, YYYY-MM-DD, not '" + value + "'";
    o->http.today = day;
  } else if (name == "database") {
    o->source.database = value;
  } else if (name == "host") {
    o->source.host = value;
  } else if (name == "config") {
    o->config = value;
  } else {
    // getopt_long has already refused unknown names on the command line, so this is met by
    // settings files. "settings" itself ends here too: one settings file can't name another.
    return "unknown setting '" + name + "'";
  }
  return "";
}

// The lines of a settings file as (name, value); 0, or with the reason 1
// when it can't be read and 2 for a line that is no setting.
int readSettings(const std::string &path,
                  std::vector<std::pair<std::string, std::string>> *out, std::string *error) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = "can't read settings file " + path + ": " + strerror(errno);
    return 1;
  }
  char line[4096];
  int number = 0;
  // Carriage returns are trimmed as well, so files with CRLF line ends read the same. A line of
  // blanks becomes "" and is skipped.
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  while (fgets(line, sizeof line, f)) {
    number++;
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first '=' separates, so a value may contain more of them. Without one, substr(0,
    // npos) takes the whole line as the name and the value is "": a bare "insecure-listen" line
    // thus means yes.
    size_t eq = text.find('=');
    std::string name = trim(text.substr(0, eq)),
                value = eq == std::string::npos ? "" : trim(text.substr(eq + 1));
    if (name.empty()) {
      *error = path + ":" + std::to_string(number) + ": no name before '='";
      fclose(f);
      return 2;
    }
    // Names and values are not checked here; apply() does that, and main adds the file's name to
    // its error.
    out->push_back({name, value});
  }
  fclose(f);
  return 0;
}

// The whole of a file; secret files must not be readable by others.
bool readFile(const std::string &path, bool secret, std::string *out, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "can't read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor rather than the path, so it holds for the very file
  // that is read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is no regular file";
    close(fd);
    return false;
  }
  // Only the permission for others counts: mode 0640 passes, so a service may read its key through
  // a group, while 0644 is refused.
  if (secret && (st.st_mode & S_IROTH)) {
    *error = path + " can be read by every user; chmod o-r it";
    close(fd);
    return false;
  }
  out->clear();
  char buf[8192];
  // A read may return less than the buffer holds, so the loop goes on until 0, the end of the
  // file. A read interrupted by a signal is simply repeated.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "can't read " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    out->append(buf, (size_t)n);
    // Checked after each piece, so memory stays within 1 MiB and one buffer, however large the
    // file. Exactly 1 MiB is still accepted.
    if (out->size() > (1 << 20)) {
      *error = path + " is longer than 1 MiB";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// The token: its file's first line, 16 to 256 characters that a cookie
// carries as they are.
bool readToken(const std::string &path, std::string *token, std::string *error) {
  if (!readFile(path, true, token, error)) return false;
  // The line end must go before the length and characters are checked: 64 hex digits and a newline
  // are 65 bytes in the file and a token of 64.
  size_t end = token->find_first_of("\r\n");
  if (end != std::string::npos) token->resize(end);
  if (token->size() < 16 || token->size() > 256 ||
      token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789-._~+/") != std::string::npos) {
    *error = "the token in " + path +
             " must be 16 to 256 letters, digits or - . _ ~ + / (such as the output of "
             "'openssl rand -hex 32')";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Numbering starts above every character code, so that options with only a long name can't
  // collide with the letters getopt_long returns for the others.
  enum { kListen = 256, kInsecure, kCert, kKey, kToken, kMaxConn, kMaxBytes, kMaxHeaders,
         kToday };
  // The default case below passes these names to apply(), so an option added here with a value of
  // its own needs a branch of the same name there.
  static const struct option options[] = {
      {"listen", required_argument, nullptr, kListen},
      {"insecure-listen", no_argument, nullptr, kInsecure},
      {"tls-cert", required_argument, nullptr, kCert},
      {"tls-key", required_argument, nullptr, kKey},
      {"token-file", required_argument, nullptr, kToken},
      {"max-connections", required_argument, nullptr, kMaxConn},
      {"max-request-bytes", required_argument, nullptr, kMaxBytes},
      {"max-headers", required_argument, nullptr, kMaxHeaders},
      {"today", required_argument, nullptr, kToday},
      {"database", required_argument, nullptr, 'd'},
      {"host", required_argument, nullptr, 'H'},
      {"config", required_argument, nullptr, 'c'},
      {"settings", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The command line is read whole first, so that it overrides the
  // settings file whatever their order.
  std::vector<std::pair<std::string, std::string>> given, fromFile;
  std::string settingsFile;
  // getopt's own messages are turned off because usageError prints them. The leading ':' in the
  // option string makes a missing value come back as ':' instead of '?'.
  opterr = 0;
  for (int c, index = 0; (c = getopt_long(argc, argv, ":d:H:c:s:hV", options, &index)) != -1;
       index = 0) {
    switch (c) {
      case 'h': fputs(kUsage, stdout); return 0;
      case 'V':
        printf("urlstat-web (urlstat) %s, client protocol %d\n", DBCLIENT_VERSION,
               PROTOCOL_VERSION);
        return 0;
      // Kept apart from the given options, since the file must be read before any of them is
      // applied. If repeated, the last one counts.
      case 's': settingsFile = optarg; break;
      case 'd': given.push_back({"database", optarg}); break;
      case 'H': given.push_back({"host", optarg}); break;
      case 'c': given.push_back({"config", optarg}); break;
      case ':':
        return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      case '?':
        return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
      default:
        // Only values from 256 up get here, and these come from long options alone, for which
        // getopt_long has set index.
        given.push_back({options[index].name, optarg ? optarg : ""});
        break;
    }
  }
  // getopt_long moves arguments that are no options to the end, so the first of them is at optind.
  if (optind < argc) return usageError(std::string("unexpected '") + argv[optind] + "'");
  std::string why;
  if (!settingsFile.empty()) {
    // The result is 1 or 2 and serves directly as the exit status.
    if (int bad = readSettings(settingsFile, &fromFile, &why)) {
      fprintf(stderr, "urlstat-web: %s\n", why.c_str());
      return bad;
    }
  }
  Options o;
  // The file's list goes first: with "max-headers = 32" in it and --max-headers 100 given, 32 is
  // set and then replaced by 100. A bad value in the file is an error even when the command line
  // would replace it.
  for (const auto *list : {&fromFile, &given})
    for (const auto &kv : *list) {
      std::string bad = apply(&o, kv.first, kv.second);
      if (!bad.empty()) {
        if (list == &fromFile) {
          fprintf(stderr, "urlstat-web: %s: %s\n", settingsFile.c_str(), bad.c_str());
          return 2;
        }
        return usageError(bad);
      }
    }
  // Copied only after both lists are applied, so that /api/meta names the database the source
  // really uses.
  o.http.database = o.source.database;
  if (o.certFile.empty() != o.keyFile.empty())
    return usageError("--tls-cert and --tls-key go together");

  // The key and the token file must not be readable by others; the certificate is public and may
  // be. Evaluation stops at the first failure, so why holds that file's reason.
  if ((!o.certFile.empty() && (!readFile(o.certFile, false, &o.http.certPem, &why) ||
                               !readFile(o.keyFile, true, &o.http.keyPem, &why))) ||
      (!o.tokenFile.empty() && !readToken(o.tokenFile, &o.http.token, &why))) {
    fprintf(stderr, "urlstat-web: %s\n", why.c_str());
    return 1;
  }
  // This must follow the reading of the files, because the decision depends on the TLS and token
  // contents in o.http, not on their paths.
  if (!web::listenAllowed(o.http, o.insecure, &why)) return usageError(why);
  // The client library's configuration is process-wide, so it is loaded before the source's thread
  // makes its first connection.
  if (!o.config.empty() && msqlLoadConfigFile(o.config.c_str()) != 0) {
    fprintf(stderr, "urlstat-web: can't read configuration file %s\n", o.config.c_str());
    return 1;
  }

  // SIGINT and SIGTERM are taken by this thread alone (sigwait); every
  // thread started below inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a connection the browser has closed then fails with an error instead of ending the
  // process. Source::connect sets this again after the library installs its own handler.
  signal(SIGPIPE, SIG_IGN);

  // One thread per connection: without a bound each would get a malloc
  // arena of its own, which keeps what it freed.
  mallopt(M_ARENA_MAX, 4);

  // Declared before the server, which keeps a pointer to it, so it is destroyed after the server.
  web::Source source(o.source);
  web::HttpServer server(o.http, &source);
  // This doesn't wait for urlstatd: if the database can't be reached the program still comes up,
  // and its requests are answered 503 until a connect succeeds.
  source.start();
  if (!server.start(&why)) {
    fprintf(stderr, "urlstat-web: %s\n", why.c_str());
    source.stop();
    return 1;
  }
  // An IPv6 address needs its brackets back to form a URL: "::1" is shown as "[::1]".
  std::string shown = o.http.address.find(':') != std::string::npos
                          ? "[" + o.http.address + "]"
                          : o.http.address;
  // The port comes from the server rather than the options, where it may be 0 for one the system
  // picks.
  printf("urlstat-web: serving %s://%s:%d/ (database %s)\n",
         o.http.certPem.empty() ? "http" : "https", shown.c_str(), server.port(),
         o.source.database.c_str());
  // Into a pipe or file stdout is fully buffered, and the line would otherwise not be seen while
  // the program serves.
  fflush(stdout);
  int sig = 0;
  // A signal that arrived during startup is still pending, as it was blocked before the threads
  // began, and is taken here at once.
  sigwait(&stopSignals, &sig);
  // The source stops first: that wakes requests waiting in ask and streams waiting in waitChange,
  // whose threads server.stop would otherwise have to wait for.
  source.stop();
  server.stop();
  return 0;
}
