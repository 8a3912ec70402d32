// http.cpp - see http.h.
#include "http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assets.h"
#include "dbclient.h"
#include "output.h"
#include "webpanels.h"
#include "source.h"
#include "view.h"

namespace web {

namespace {

const char kCookie[] = "urlstat_web";
// Browsers signed in at once at most.
const size_t kMaxSessions = 1024;
// A login form's body at most.
const size_t kMaxForm = 1024;
// Seconds between an event stream's keep-alive comments.
const int kKeepAliveMs = 15000;
// Milliseconds between looks at whether a stream's client is still there.
const int kSliceMs = 500;

const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// What is known of a request between the library's calls for it.
struct Request {
  bool refused = false;  // answered at its first call with status and reason
  int status = 0;
  std::string reason;
  std::string form;      // a login form's body
};


// The headers of every answer, the event stream's too: its type, the
// content policy, no caching, no framing, no referrer.
void addHeaders(MHD_Response *resp, const HttpSettings &s, const char *type) {
  MHD_add_response_header(resp, "Content-Type", type);
  MHD_add_response_header(resp, "Content-Security-Policy", kPagePolicy);
  MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(resp, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(resp, "X-Frame-Options", "DENY");
  MHD_add_response_header(resp, "Cache-Control", "no-store");
  if (!s.certPem.empty())
    MHD_add_response_header(resp, "Strict-Transport-Security", "max-age=31536000");
}

MHD_Result send(MHD_Connection *c, const HttpSettings &s, int status, const std::string &body,
                const char *type, const std::vector<std::pair<const char *, std::string>> &extra = {}) {
  MHD_Response *resp = MHD_create_response_from_buffer(body.size(), (void *)body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
  if (resp == nullptr) return MHD_NO;
  addHeaders(resp, s, type);
  for (const auto &h : extra) MHD_add_response_header(resp, h.first, h.second.c_str());
  MHD_Result ret = MHD_queue_response(c, (unsigned)status, resp);
  MHD_destroy_response(resp);
  return ret;
}

MHD_Result sendJson(MHD_Connection *c, const HttpSettings &s, int status,
                    const std::string &body) {
  return send(c, s, status, body, "application/json; charset=utf-8");
}

MHD_Result sendError(MHD_Connection *c, const HttpSettings &s, int status,
                     const std::string &text) {
  return sendJson(c, s, status, errorJson(text));
}

MHD_Result countValue(void *cls, MHD_ValueKind, const char *, const char *) {
  ++*static_cast<unsigned *>(cls);
  return MHD_YES;
}

// The query parameters: an unknown or repeated one makes *error.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;
  const char *get(const char *name) const {
    for (const auto &p : pairs)
      if (p.first == name) return p.second.c_str();
    return nullptr;
  }
};

MHD_Result collectArgument(void *cls, MHD_ValueKind, const char *key, const char *value) {
  Arguments *a = static_cast<Arguments *>(cls);
  if (!a->error.empty()) return MHD_YES;
  if (!knownParameter(key))
    a->error = "unknown parameter '" + std::string(key) + "'";
  else if (a->get(key))
    a->error = "parameter '" + std::string(key) + "' given twice";
  else
    a->pairs.push_back({key, value ? value : ""});
  return MHD_YES;
}

int64_t today(const HttpSettings &s) { return s.today >= 0 ? s.today : time(nullptr) / 86400; }

// One panel of view, kept or made on the source's thread.
Source::Answer answer(Source &source, const Panel &p, const View &view) {
  const PanelFn &make = p.make;
  return source.ask(p.name + "|" + viewKey(view),
                    [&make, &view](report::Database &db, std::string *json, std::string *error) {
                      return make(db, view, json, error);
                    });
}

// Every panel of view, as {"panels": {"NAME": {...}, ...}}; the first
// answer that is no success otherwise.
Source::Answer panelsOf(Source &source, const View &view) {
  std::string key = viewKey(view);
  Source::Answer all;
  all.body = "{\"panels\": {";
  bool first = true;
  for (const Panel &p : panels()) {
    Source::Answer a = answer(source, p, view);
    if (a.status != 200) return a;
    all.body += (first ? "" : ", ") + report::jsonString(p.name) + ": " + a.body;
    first = false;
  }
  all.body += "}}";
  return all;
}

// An event stream: the view's panels each time they change, at most once a
// second, "away" while urlstatd is, and a comment every 15 s between.
struct Stream {
  Source *source;
  int fd = -1;  // the connection's socket, watched for the client's going
  View view;
  Source::State seen;
  bool started = false;
  std::string pending;
  size_t sent = 0;
  bool sentAny = false;
  size_t last = 0;  // the digest of the last event sent
  double lastSend = -10;
  double cost = 0;  // seconds the view's panels took the last time
};

// True when the client has closed its end of fd (or it failed).
bool peerGone(int fd) {
  if (fd < 0) return false;
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

std::string event(const char *name, const std::string &data) {
  std::string out = "event: ";
  out += name;
  out += "\n";
  size_t start = 0;
  for (;;) {
    size_t end = data.find('\n', start);
    out += "data: " + data.substr(start, end == std::string::npos ? end : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out + "\n";
}

ssize_t readStream(void *cls, uint64_t, char *buf, size_t max) {
  Stream *s = static_cast<Stream *>(cls);
  Source &source = *s->source;
  for (;;) {
    if (s->sent < s->pending.size()) {
      size_t n = std::min(max, s->pending.size() - s->sent);
      memcpy(buf, s->pending.data() + s->sent, n);
      s->sent += n;
      return (ssize_t)n;
    }
    std::string().swap(s->pending);  // its memory too, between events
    s->sent = 0;
    if (source.stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
    Source::State st;
    if (!s->started) {
      s->started = true;
      st = source.state();
      s->pending = "retry: 1000\n\n";
    } else {
      // In slices, so that a client that has gone frees its connection
      // within a second rather than at the next keep-alive.
      for (int waited = 0; waited < kKeepAliveMs; waited += kSliceMs) {
        st = source.waitChange(s->seen, kSliceMs);
        if (source.stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
        if (!(st == s->seen)) break;
        if (peerGone(s->fd)) return MHD_CONTENT_READER_END_OF_STREAM;
      }
      if (st == s->seen) {
        s->pending = ": keep-alive\n\n";
        continue;
      }
      // At most once a second, and a view that takes long to compute
      // (a year of a pattern) at most once every five times as long, so
      // that it can't keep the one database thread from the others.
      double wait = s->lastSend + std::max(1.0, 5 * s->cost) - now();
      if (wait > 0) {
        source.pause((int)(wait * 1000) + 1);
        st = source.state();
      }
    }
    s->seen = st;
    std::string next;
    if (st.away) {
      next = event("away", errorJson("urlstatd is away: " + st.reason));
    } else {
      double started = now();
      Source::Answer a = panelsOf(source, s->view);
      s->cost = now() - started;
      next = a.status == 200 ? event("panels", a.body)
                             : event(a.status == 503 ? "away" : "failed", a.body);
    }
    // Only a digest of what was sent is kept: a hundred streams need not
    // hold a hundred copies of their panels.
    size_t digest = std::hash<std::string>{}(next);
    if (s->sentAny && digest == s->last) continue;
    s->sentAny = true;
    s->last = digest;
    s->lastSend = now();
    s->pending += next;
  }
}

void freeStream(void *cls) {
  Stream *s = static_cast<Stream *>(cls);
  s->source->unwatch();
  delete s;
}

} // namespace

class Handler {
 public:
  explicit Handler(HttpServer *server) : server_(server), s_(server->settings()) {}

  MHD_Result handle(MHD_Connection *c, const char *url, const char *method,
                    const char *upload, size_t *uploadSize, void **state);

 private:
  MHD_Result dispatch(MHD_Connection *c, const std::string &path, const char *method,
                      Request &r);
  bool authorized(MHD_Connection *c);
  bool hostAllowed(MHD_Connection *c);
  MHD_Result login(MHD_Connection *c, Request &r);
  MHD_Result refuse(MHD_Connection *c, const Request &r);
  MHD_Result api(MHD_Connection *c, const std::string &path);
  MHD_Result stream(MHD_Connection *c);
  // A new session of a browser that gave the token: its cookie's value.
  std::string openSession();
  bool knownSession(const char *id);

  HttpServer *server_;
  const HttpSettings &s_;
  // The browsers signed in: the cookie holds a random session id, never
  // the token.  Kept in memory only (a restart signs every browser out),
  // at most kMaxSessions, the oldest dropped first.
  std::mutex sessionsMu_;
  std::deque<std::string> sessions_;
};

std::string Handler::openSession() {
  unsigned char bytes[32];
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += (size_t)n;
    else if (errno != EINTR) return "";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  std::lock_guard<std::mutex> lock(sessionsMu_);
  sessions_.push_back(id);
  if (sessions_.size() > kMaxSessions) sessions_.pop_front();
  return id;
}

bool Handler::knownSession(const char *id) {
  std::lock_guard<std::mutex> lock(sessionsMu_);
  bool known = false;
  // Every one compared, so that the time says nothing of which matched.
  for (const std::string &s : sessions_) known |= sameSecret(id, s);
  return known;
}

MHD_Result Handler::handle(MHD_Connection *c, const char *url, const char *method,
                           const char *upload, size_t *uploadSize, void **state) {
  Request *r = static_cast<Request *>(*state);
  if (r == nullptr) {
    // The first call, with the headers only: what is refused is answered
    // now, before any of a body is read (the library closes the connection
    // after such an answer instead of reading on).
    r = new Request();
    *state = r;
    unsigned headers = 0;
    MHD_get_connection_values(c, MHD_HEADER_KIND, countValue, &headers);
    bool login = strcmp(method, "POST") == 0 && strcmp(url, "/login") == 0;
    const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    const char *coding = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding");
    bool body = coding != nullptr || (length && strtoull(length, nullptr, 10) > 0);
    if (headers > s_.maxHeaders) {
      r->status = 431;
      r->reason = "too many header fields: at most " + std::to_string(s_.maxHeaders);
    } else if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0 && !login) {
      r->status = 405;
      r->reason = std::string("method ") + method + " is not served";
    } else if (body && !login) {
      r->status = 413;
      r->reason = "a request of this kind has no body";
    } else if (login && length && strtoull(length, nullptr, 10) > kMaxForm) {
      r->status = 413;
      r->reason = "the form is too long";
    }
    if (r->status == 0) return MHD_YES;
    r->refused = true;
    return refuse(c, *r);
  }
  if (r->refused) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A login form's body: a longer one (sent in chunks, without its
    // length) ends the connection unanswered.
    if (r->form.size() + *uploadSize > kMaxForm) return MHD_NO;
    r->form.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  return dispatch(c, url, method, *r);
}

MHD_Result Handler::refuse(MHD_Connection *c, const Request &r) {
  if (r.status == 405)
    return send(c, s_, 405, errorJson(r.reason), "application/json; charset=utf-8",
                {{"Allow", "GET, HEAD"}});
  return sendError(c, s_, r.status, r.reason);
}

bool Handler::authorized(MHD_Connection *c) {
  if (s_.token.empty()) return true;
  const char *cookie = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookie);
  if (cookie && knownSession(cookie)) return true;
  const char *auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
  const char kBearer[] = "Bearer ";
  return auth && strncmp(auth, kBearer, sizeof kBearer - 1) == 0 &&
         sameSecret(auth + sizeof kBearer - 1, s_.token);
}

bool Handler::hostAllowed(MHD_Connection *c) {
  if (!s_.token.empty()) return true;
  const char *header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
  if (header == nullptr) return false;
  // The name without its port: any port, so that a tunnel's (ssh -L 9000:...)
  // works; only a name of another site is what is kept out.
  std::string host = header;
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos &&
      host.find_first_not_of("0123456789", colon + 1) == std::string::npos)
    host.resize(colon);
  std::string listen =
      s_.address.find(':') != std::string::npos ? "[" + s_.address + "]" : s_.address;
  for (const std::string &name : {std::string("127.0.0.1"), std::string("localhost"),
                                  std::string("[::1]"), listen})
    if (host == name) return true;
  return false;
}

MHD_Result Handler::login(MHD_Connection *c, Request &r) {
  // The form's one field: token=VALUE.
  std::string value;
  const char kField[] = "token=";
  if (r.form.compare(0, sizeof kField - 1, kField) == 0) {
    value = r.form.substr(sizeof kField - 1);
    size_t amp = value.find('&');
    if (amp != std::string::npos) value.resize(amp);
    for (char &ch : value)
      if (ch == '+') ch = ' ';
    std::vector<char> buf(value.begin(), value.end());
    buf.push_back('\0');
    value.assign(buf.data(), MHD_http_unescape(buf.data()));
  }
  if (s_.token.empty() || !sameSecret(value, s_.token))
    return send(c, s_, 303, "", "text/plain", {{"Location", "/login#failed"}});
  std::string id = openSession();
  if (id.empty()) return sendError(c, s_, 500, "no random bytes for a session");
  std::string cookie = std::string(kCookie) + "=" + id +
                       "; Path=/; HttpOnly; SameSite=Strict" +
                       (s_.certPem.empty() ? "" : "; Secure");
  return send(c, s_, 303, "", "text/plain", {{"Location", "/"}, {"Set-Cookie", cookie}});
}

MHD_Result Handler::dispatch(MHD_Connection *c, const std::string &path, const char *method,
                             Request &r) {
  if (!hostAllowed(c))
    return sendError(c, s_, 421, "this server answers to its own address only");
  if (path == "/login") {
    if (strcmp(method, "POST") == 0) return login(c, r);
    const Asset *a = findAsset("/login.html");
    return send(c, s_, 200, std::string((const char *)a->data, a->size), a->type);
  }
  if (path == "/" || path == "/index.html") {
    if (!authorized(c)) return send(c, s_, 303, "", "text/plain", {{"Location", "/login"}});
    const Asset *a = findAsset("/index.html");
    return send(c, s_, 200, std::string((const char *)a->data, a->size), a->type);
  }
  if (path.compare(0, 5, "/api/") == 0) {
    if (!authorized(c)) return sendError(c, s_, 401, "a token is needed (see /login)");
    return path == "/api/events" ? stream(c) : api(c, path);
  }
  // The page's scripts and styles hold no data: they are served to anyone.
  if (const Asset *a = findAsset(path))
    return send(c, s_, 200, std::string((const char *)a->data, a->size), a->type);
  return sendError(c, s_, 404, "no such page");
}

MHD_Result Handler::api(MHD_Connection *c, const std::string &path) {
  Source &source = *server_->source();
  if (path == "/api/meta") {
    std::string list;
    for (const Panel &p : panels())
      list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + report::jsonString(p.name) +
              ", \"title\": " + report::jsonString(p.title) +
              ", \"site\": " + (p.filters & kFollowsSite ? "true" : "false") +
              ", \"status\": " + (p.filters & kFollowsStatus ? "true" : "false") +
              ", \"crawlers\": " + (p.filters & kFollowsCrawlers ? "true" : "false") + "}";
    return sendJson(c, s_, 200,
                    "{\"database\": " + report::jsonString(s_.database) + ", \"today\": \"" +
                        urlstat::formatDay(today(s_)) + "\", \"version\": \"" DBCLIENT_VERSION
                        "\", \"panels\": [" + list + "]}");
  }
  if (path == "/api/sites") {
    Source::Answer a = source.ask(
        "sites", [](report::Database &db, std::string *json, std::string *error) {
          std::vector<std::string> sites;
          if (!db.sites(&sites, error)) return false;
          *json = "{\"sites\": [";
          for (size_t i = 0; i < sites.size(); i++)
            *json += (i ? ", " : "") + report::jsonString(sites[i]);
          *json += "]}";
          return true;
        });
    return sendJson(c, s_, a.status, a.body);
  }
  Arguments args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collectArgument, &args);
  if (!args.error.empty()) return sendError(c, s_, 400, args.error);
  View view;
  std::string why;
  if (!parseView([&](const char *name) { return args.get(name); }, today(s_), &view, &why))
    return sendError(c, s_, 400, why);
  view.database = s_.database;
  if (path == "/api/panels") {
    Source::Answer a = panelsOf(source, view);
    return sendJson(c, s_, a.status, a.body);
  }
  const char kPanel[] = "/api/panel/";
  if (path.compare(0, sizeof kPanel - 1, kPanel) == 0) {
    const Panel *p = findPanel(std::string_view(path).substr(sizeof kPanel - 1));
    if (p == nullptr) return sendError(c, s_, 404, "no such panel");
    Source::Answer a = answer(source, *p, view);
    return sendJson(c, s_, a.status, a.body);
  }
  return sendError(c, s_, 404, "no such request");
}

MHD_Result Handler::stream(MHD_Connection *c) {
  Arguments args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collectArgument, &args);
  if (!args.error.empty()) return sendError(c, s_, 400, args.error);
  auto s = std::make_unique<Stream>();
  std::string why;
  if (!parseView([&](const char *name) { return args.get(name); }, today(s_), &s->view, &why))
    return sendError(c, s_, 400, why);
  s->view.database = s_.database;
  s->source = server_->source();
  if (const MHD_ConnectionInfo *info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
    s->fd = info->connect_fd;
  MHD_Response *resp =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readStream, s.get(),
                                        freeStream);
  if (resp == nullptr) return MHD_NO;
  s->source->watch();
  s.release();
  addHeaders(resp, s_, "text/event-stream; charset=utf-8");
  MHD_Result ret = MHD_queue_response(c, 200, resp);
  MHD_destroy_response(resp);
  return ret;
}

namespace {

MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method,
                     const char *, const char *upload, size_t *uploadSize, void **state) {
  return static_cast<Handler *>(cls)->handle(c, url, method, upload, uploadSize, state);
}

void onCompleted(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  delete static_cast<Request *>(*state);
  *state = nullptr;
}

void logError(void *, const char *format, va_list ap) {
  fputs("urlstat-web: ", stderr);
  vfprintf(stderr, format, ap);
}

} // namespace

bool isLoopback(const std::string &address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool listenAllowed(const HttpSettings &s, bool insecure, std::string *error) {
  if (isLoopback(s.address) || insecure) return true;
  if (s.certPem.empty() || s.keyPem.empty() || s.token.empty()) {
    *error = "serving " + s.address +
             ", beyond this machine, needs TLS (--tls-cert and --tls-key) and a token "
             "(--token-file), or --insecure-listen";
    return false;
  }
  return true;
}

bool sameSecret(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() != b.size();
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < a.size() ? (unsigned char)a[i] : 0;
    unsigned char y = i < b.size() ? (unsigned char)b[i] : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

HttpServer::HttpServer(const HttpSettings &settings, Source *source)
    : settings_(settings), source_(source) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string *error) {
  sockaddr_storage addr;
  memset(&addr, 0, sizeof addr);
  unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                   MHD_USE_ERROR_LOG;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
  if (inet_pton(AF_INET, settings_.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons((uint16_t)settings_.port);
  } else if (inet_pton(AF_INET6, settings_.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons((uint16_t)settings_.port);
    flags |= MHD_USE_IPv6;
  } else {
    *error = "--listen takes a numeric address, not '" + settings_.address + "'";
    return false;
  }
  bool tls = !settings_.certPem.empty();
  if (tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      *error = "this libmicrohttpd has no TLS";
      return false;
    }
    flags |= MHD_USE_TLS;
  }
  handler_ = new Handler(this);
  // The logger first, so that the library's messages from the other
  // options go through it.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, (intptr_t)logError, nullptr},
      {MHD_OPTION_SOCK_ADDR, 0, &addr},
      {MHD_OPTION_CONNECTION_LIMIT, (intptr_t)settings_.maxConnections, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, (intptr_t)settings_.maxRequestBytes, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, (intptr_t)settings_.timeoutSeconds, nullptr},
      {MHD_OPTION_THREAD_STACK_SIZE, (intptr_t)(256 * 1024), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, (intptr_t)onCompleted, nullptr},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, (void *)settings_.keyPem.c_str()});
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, (void *)settings_.certPem.c_str()});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, onRequest, handler_,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "can't serve " + settings_.address + ":" + std::to_string(settings_.port) +
             " (in use, or not an address of this machine)";
    return false;
  }
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : settings_.port;
  return true;
}

void HttpServer::stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  delete handler_;
  handler_ = nullptr;
}

} // namespace web
