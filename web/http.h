// http.h - urlstat-web's HTTP side, on libmicrohttpd: the page and its
// assets (built in, assets.h), the JSON API over the panels (webpanels.h), the
// event stream, and the rules of who may ask what.
//
// Rules kept for every request, before anything else is done for it:
//  - at most maxConnections connections at once (more are closed at once),
//    the request line and headers within maxRequestBytes (431 beyond, by
//    the library), at most maxHeaders header fields (431), no body but a
//    login form's of at most 1 KiB (413), GET and HEAD only (POST for the
//    login; 405 otherwise), parameters known to the API and given once
//    (400);
//  - with a token: every request but the login page and the assets carries
//    it as "Authorization: Bearer TOKEN", or the cookie of a session that
//    the login page opened for it (a random id, never the token), both
//    compared in time that depends on the lengths only (401, or the login
//    page for the page itself);
//  - without one: the Host header names this machine (127.0.0.1, [::1],
//    localhost or the listening address, on any port), so that a page of
//    another site can't reach the API through a name of its own that
//    resolves here (421);
//  - paths are compared with the fixed list of assets and API paths; no
//    path of a request is ever opened.
//
// Threading: one thread per connection (libmicrohttpd's); every request
// that needs the database goes through the Source.
#ifndef WEB_HTTP_H
#define WEB_HTTP_H

#include <stdint.h>

#include <string>
#include <string_view>

struct MHD_Daemon;

namespace web {

class Source;
class Handler;

struct HttpSettings {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6
  int port = 8642;                    // 0: one the system picks
  std::string certPem, keyPem;        // TLS when both are set
  std::string token;                  // "" for none
  unsigned maxConnections = 256;
  size_t maxRequestBytes = 16 * 1024;
  unsigned maxHeaders = 64;
  unsigned timeoutSeconds = 60;       // a connection idle that long is closed
  int64_t today = -1;                 // the day taken as today; -1: the clock's
  std::string database;               // for /api/meta
};

// True for 127.0.0.0/8 and ::1.
bool isLoopback(const std::string &address);
// Whether settings may serve address: beyond loopback only with TLS and a
// token, or when insecure is set.  False with the reason.
bool listenAllowed(const HttpSettings &settings, bool insecure, std::string *error);
// a and b equal, in time that depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b);

class HttpServer {
 public:
  HttpServer(const HttpSettings &settings, Source *source);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Binds and serves; false with the reason.
  bool start(std::string *error);
  // The port served (the one the system picked for port 0).
  int port() const { return port_; }
  // Ends every connection and the server's threads; call Source::stop first
  // so that open event streams end.
  void stop();

  const HttpSettings &settings() const { return settings_; }
  Source *source() const { return source_; }

 private:
  HttpSettings settings_;
  Source *source_;
  Handler *handler_ = nullptr;
  MHD_Daemon *daemon_ = nullptr;
  int port_ = 0;
};

} // namespace web

#endif // WEB_HTTP_H
