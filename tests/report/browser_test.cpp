// urlstat-report's page in a headless Chromium, driven through the DevTools
// protocol on a pipe: the page loads with no console error and no request
// beyond itself, its chart has one bar per URL with the URL as its label
// and a length in proportion to the visits, it fits a phone's width, its
// print styles apply, and screenshots and a PDF are taken.
//
// Chromium is found as URLSTAT_CHROMIUM names it or on PATH (chromium,
// chromium-browser, google-chrome); without one the test is skipped.
// URLSTAT_SCREENSHOT_DIR, when set, keeps the screenshots and the PDF there.
#include "files.h"
#include "output.h"
#include "readers.h"
#include "report_helpers.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// URLSTAT_CHROMIUM decides alone once it is set and not empty: if it names something that cannot
// be executed the result is "", PATH is not searched, and the test is skipped.
std::string findChromium() {
  const char *named = getenv("URLSTAT_CHROMIUM");
  if (named && *named) return access(named, X_OK) == 0 ? named : "";
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The names are the outer loop, so an earlier name wins wherever it lies: chromium in the last
  // directory of PATH is taken before google-chrome in the first.
  for (const char *name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    size_t start = 0;
    for (;;) {
      size_t end = dirs.find(':', start);
      // For "/usr/bin:/bin" the first round has start 0 and end 8 and gives "/usr/bin"; the second
      // has start 9 and no further colon, so the rest, "/bin", is the last one tried.
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // An empty element of PATH means the current directory.
      std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
}

// Deadlines are reckoned on the monotonic clock, so setting the system's time during a wait
// neither cuts it short nor stretches it.
double seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// A headless Chromium with the DevTools protocol on file descriptors 3
// (commands in) and 4 (replies and events out), messages ended by NUL.
class Browser {
 public:
  // A failed ASSERT leaves the test's body at once; the destructor still ends the browser then.
  ~Browser() { stop(); }

  bool start(const std::string &binary, std::string *error) {
    // mkdtemp writes the name it chose over the X's, so this has to be an array of its own and not
    // a pointer to a literal.
    char templ[] = "/tmp/urlstat-chromium-XXXXXX";
    if (!mkdtemp(templ)) return false;
    profile_ = templ;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    // The pipe switch is what makes Chromium use descriptors 3 and 4. The profile directory is new
    // for each start, so the run neither joins a browser that is already open nor depends on its
    // settings.
    std::vector<std::string> args = {
        binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + profile_, "--remote-debugging-pipe", "--hide-scrollbars"};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // its sandbox refuses root
    args.push_back("about:blank");
    // Output still in stdio's buffers would be copied into the child by fork and could come out
    // twice.
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // its helpers with it, to end them together
      // Say the pipes got 3, 4 and 5, 6: the first dup2 changes nothing, the second puts the
      // writing end 6 over 4, and the loop below closes 5 and 6. dup2 leaves the copies open
      // across exec.
      dup2(in[0], 3);
      dup2(out[1], 4);
      // If the child kept the writing end of its own command pipe, it would not see that pipe end
      // when the test closes its side.
      for (int fd : {in[0], in[1], out[0], out[1]})
        if (fd > 4) close(fd);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      // _exit and not exit: the forked copy of the test must not run the test program's exit
      // handlers or flush its streams.
      _exit(127);
    }
    // Both sides set the group, so it exists whichever of them runs first; stop() needs it to
    // signal the whole group. When the child has already done so and gone on to exec, this call
    // fails and no harm comes of it.
    setpgid(pid_, pid_);
    // The child's ends are closed here. With out[1] still open in this process, read would not
    // report the end of the pipe when the browser exits, and receive would wait out its deadline.
    close(in[0]);
    close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    readers::Json target;
    // A page is made first and then attached to. The reply to the second command carries the
    // session id that send adds to the commands meant for the page, so no call with page set may
    // come before session_ is filled.
    if (!call("Target.createTarget", "{\"url\": \"about:blank\"}", &target, error)) return false;
    readers::Json attached;
    if (!call("Target.attachToTarget",
              "{\"targetId\": " + report::jsonString(target["targetId"].text) +
                  ", \"flatten\": true}",
              &attached, error))
      return false;
    session_ = attached["sessionId"].text;
    // A domain sends its events only once it is enabled. This is done before any page is opened,
    // so that waitFor can see the load and problems() misses nothing from the page's first request
    // on.
    for (const char *domain : {"Runtime.enable", "Log.enable", "Page.enable", "Network.enable"})
      if (!call(domain, "{}", nullptr, error, true)) return false;
    return true;
  }

  // May be called again: pid_ is -1 after the first time and the second returns at once.
  void stop() {
    if (pid_ <= 0) return;
    // Sent without waiting for the reply, since the browser may be gone before it answers; its
    // exit, seen by waitpid, is the answer.
    send("Browser.close", "{}", false);
    // Five seconds to close by itself, looked at every 20 milliseconds.
    for (double end = seconds() + 5; seconds() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    if (pid_ > 0) {
      // The negative number signals the whole process group, so the helper processes end too. The
      // waitpid after it may block, as SIGKILL cannot be ignored, and it leaves no zombie behind.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
    toBrowser_ = fromBrowser_ = -1;
    // Only after the browser has ended, since a running one would still write into its profile.
    if (!profile_.empty()) testfiles::removeTree(profile_);
    profile_.clear();
  }

  // Sends method with params (a JSON object) to the page (or the browser)
  // and waits for its reply; *result gets the reply's result.
  bool call(const std::string &method, const std::string &params, readers::Json *result,
            std::string *error, bool page = false) {
    // The id ties the reply to this command: events can arrive in between, and they are told apart
    // by having a method and no id.
    int id = send(method, params, page);
    double deadline = seconds() + 30;
    for (;;) {
      readers::Json message;
      if (!receive(&message, deadline, error)) {
        *error = method + ": " + *error;
        return false;
      }
      if (message.has("id") && message["id"].number == id) {
        if (message.has("error")) {
          *error = method + ": " + message["error"]["message"].text;
          return false;
        }
        if (result) *result = message["result"];
        return true;
      }
      // Events that come while a reply is awaited are kept in order of arrival, for problems() to
      // judge later.
      if (message.has("method")) events.push_back(message);
    }
  }

  // Waits for an event of method that has not been seen yet.
  bool waitFor(const std::string &method, std::string *error) {
    double deadline = seconds() + 30;
    // The search starts at the end of events, so only those that arrive from now on count. The
    // load of an earlier page, already in the list, does not satisfy it; call it right after the
    // command that causes the event.
    for (size_t seen = events.size();;) {
      for (; seen < events.size(); seen++)
        if (events[seen]["method"].text == method) return true;
      readers::Json message;
      if (!receive(&message, deadline, error)) return false;
      if (message.has("method")) events.push_back(message);
    }
  }

  // The value of a JavaScript expression that yields a JSON text.
  bool evaluate(const std::string &expression, readers::Json *value, std::string *error) {
    // Two layers of JSON are undone: call parses the protocol's reply, and the string value inside
    // it, which the expression made with JSON.stringify, is parsed again at the end.
    readers::Json result;
    if (!call("Runtime.evaluate",
              "{\"expression\": " + report::jsonString(expression) + ", \"returnByValue\": true}",
              &result, error, true))
      return false;
    // A script that throws is still a successful protocol call, so call returns true and the
    // exception has to be looked for here.
    if (result.has("exceptionDetails")) {
      *error = "the expression threw: " + result["exceptionDetails"]["text"].text;
      return false;
    }
    return readers::parseJson(result["result"]["value"].text, value, error);
  }

  // Grows until the user of the class clears it, which the test does between its two pages.
  std::vector<readers::Json> events;

 private:
  int send(const std::string &method, const std::string &params, bool page) {
    int id = nextId_++;
    // params goes in as it stands and must already be valid JSON; strings in it are to be quoted
    // with report::jsonString by the caller.
    std::string message = "{\"id\": " + std::to_string(id) + ", \"method\": \"" + method +
                          "\", \"params\": " + params +
                          (page ? ", \"sessionId\": " + report::jsonString(session_) : "") + "}";
    message.push_back('\0');
    // A pipe may take only part of a long message, so the rest is written in further rounds. A
    // failed write ends the loop, and the caller learns of it from receive.
    for (size_t done = 0; done < message.size();) {
      ssize_t n = write(toBrowser_, message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    return id;
  }

  bool receive(readers::Json *message, double deadline, std::string *error) {
    // One read may bring several messages or a piece of one. After {"id": 3}, a NUL and {"met, the
    // first is returned and {"met stays in buffer_ for the next call, which looks there before it
    // reads.
    for (;;) {
      size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return readers::parseJson(text, message, error);
      }
      double left = deadline - seconds();
      if (left <= 0) {
        *error = "no answer from Chromium in time";
        return false;
      }
      struct pollfd p = {fromBrowser_, POLLIN, 0};
      // The added millisecond rounds up: with 0.0004 seconds left the product is cut to 0, and
      // poll would return at once again and again. A timeout or an interrupting signal goes back
      // to the top, where the deadline is checked.
      if (poll(&p, 1, (int)(left * 1000) + 1) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fromBrowser_, buf, sizeof buf);
      // Zero is the end of the pipe: the browser has exited or closed its side.
      if (n <= 0) {
        *error = "Chromium closed its pipe";
        return false;
      }
      buffer_.append(buf, (size_t)n);
    }
  }

  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1;
  int nextId_ = 1;
  std::string buffer_, profile_, session_;
};

// Keeps a screenshot or PDF where URLSTAT_SCREENSHOT_DIR says, and checks
// its first bytes.
void keep(const std::string &base64, const std::string &name, const std::string &magic) {
  std::string bytes;
  // A failed ASSERT leaves this function only; the test that called it goes on, marked as failed.
  ASSERT_TRUE(readers::decodeBase64(base64, &bytes)) << name;
  EXPECT_GT(bytes.size(), 1000u) << name;
  EXPECT_EQ(bytes.compare(0, magic.size(), magic), 0) << name;
  const char *dir = getenv("URLSTAT_SCREENSHOT_DIR");
  if (dir && *dir) reporttest::writeFile(std::string(dir) + "/" + name, bytes);
}

// The problems the page reported: console errors and warnings, uncaught
// exceptions, log entries of level error, requests for anything but url.
std::vector<std::string> problems(const std::vector<readers::Json> &events, const std::string &url) {
  // An empty list means a clean page. Log entries of level warning count as well as errors, and
  // each event gives at most one line.
  std::vector<std::string> found;
  for (const readers::Json &e : events) {
    const std::string &m = e["method"].text;
    const readers::Json &p = e["params"];
    if (m == "Runtime.consoleAPICalled" &&
        (p["type"].text == "error" || p["type"].text == "warning" || p["type"].text == "assert"))
      found.push_back("console " + p["type"].text + ": " + p["args"][0]["value"].text);
    else if (m == "Runtime.exceptionThrown")
      found.push_back("exception: " + p["exceptionDetails"]["text"].text);
    else if (m == "Log.entryAdded" && (p["entry"]["level"].text == "error" ||
                                       p["entry"]["level"].text == "warning"))
      found.push_back("log " + p["entry"]["level"].text + ": " + p["entry"]["text"].text);
    else if (m == "Network.requestWillBeSent" && p["request"]["url"].text != url)
      found.push_back("request: " + p["request"]["url"].text);
  }
  return found;
}

// Evaluated three times, for the desktop, the phone and print. A bar can hold several labels of
// different lengths and the styles choose among them, so label joins those that are displayed: two
// showing at once would appear with a "|" between them and fail the comparison.
const char kReadBack[] = R"JS(JSON.stringify({
  svgWidth: document.querySelector('svg.chart').getBoundingClientRect().width,
  bars: [...document.querySelectorAll('svg.chart g.bar')].map(g => ({
    label: [...g.querySelectorAll('text.label')].filter(
        t => getComputedStyle(t).display != 'none').map(t => t.textContent).join('|'),
    title: g.querySelector('title').textContent,
    value: g.querySelector('text.value').textContent,
    width: g.querySelector('rect.fill').getBoundingClientRect().width,
    track: g.querySelector('rect.track').getBoundingClientRect().width,
    labelRight: Math.max(...[...g.querySelectorAll('text.label')].map(
        t => t.getBoundingClientRect().right))})),
  rows: [...document.querySelectorAll('tbody tr')].map(tr => [...tr.cells].map(c => c.textContent)),
  scripts: document.querySelectorAll('script').length,
  heading: document.querySelector('header').textContent,
  title: document.title,
  pageWidth: document.documentElement.scrollWidth,
  viewWidth: window.innerWidth,
  labelSize: getComputedStyle(document.querySelector('svg.chart text')).fontSize,
  lastShown: getComputedStyle(document.querySelector('td.last')).display,
  barFill: getComputedStyle(document.querySelector('rect.fill')).fill}))JS";

TEST(ReportPage, OpensInChromiumWithItsBarsAndNoErrors) {
  std::string chromium = findChromium();
  if (chromium.empty())
    GTEST_SKIP() << "no Chromium: set URLSTAT_CHROMIUM or put chromium on PATH "
                    "(scripts/setup.sh test installs Debian's chromium)";
  // Declared before the browser and so destroyed after it.
  testsrv::TestServer srv;
  std::string err;
  ASSERT_TRUE(reporttest::prepareHandWritten(srv, &err)) << err;
  reporttest::Result made = reporttest::report({"--during", "2026-12", "-f", "html"},
                                               srv.configPath());
  ASSERT_EQ(made.exit(), 0) << made.err;
  std::string page = srv.dir() + "/report.html";
  reporttest::writeFile(page, made.out);
  std::string url = "file://" + page;

  // The rows the page must show: the report's own, as JSON.
  reporttest::Result asJson = reporttest::report({"--during", "2026-12", "-f", "json"},
                                                 srv.configPath());
  readers::Json data;
  ASSERT_TRUE(readers::parseJson(asJson.out, &data, &err)) << err;
  const std::vector<readers::Json> &want = data["rows"].items;
  // Checked first, because the comparisons below index want by the bars' and rows' positions and
  // take want[0] as the most visited.
  ASSERT_EQ(want.size(), 7u);

  Browser browser;
  ASSERT_TRUE(browser.start(chromium, &err)) << err;
  readers::Json ignored, view;
  ASSERT_TRUE(browser.call("Emulation.setDeviceMetricsOverride",
                           "{\"width\": 1024, \"height\": 900, \"deviceScaleFactor\": 1, "
                           "\"mobile\": false}",
                           &ignored, &err, true))
      << err;
  // The size is set before this, so the page is laid out at 1024 pixels from the start. The reply
  // only says that the navigation began; the elements are read after the load event.
  ASSERT_TRUE(browser.call("Page.navigate", "{\"url\": " + report::jsonString(url) + "}",
                           &ignored, &err, true))
      << err;
  ASSERT_TRUE(browser.waitFor("Page.loadEventFired", &err)) << err;
  ASSERT_TRUE(browser.evaluate(kReadBack, &view, &err)) << err;

  // One bar per URL, labelled with it (shortened in its middle past 64
  // characters), its visits at the right, its length in proportion.
  const auto &bars = view["bars"].items;
  ASSERT_EQ(bars.size(), want.size());
  double svgWidth = view["svgWidth"].number;
  EXPECT_GT(svgWidth, 500);
  double longest = bars[0]["width"].number;
  EXPECT_NEAR(longest, 0.8 * svgWidth, 1.0);
  // The label that shows: the URL, or its start and end around "…".
  auto label = [](const std::string &u, size_t most) {
    // With most at 64 the tail is 31 and the start 32, which with the "…" makes 64; at 36 they are
    // 17 and 18. size() counts bytes, so this holds for URLs of single-byte characters.
    if (u.size() <= most) return u;
    size_t tail = (most - 1) / 2;
    return u.substr(0, most - 1 - tail) + "\xE2\x80\xA6" + u.substr(u.size() - tail);
  };
  for (size_t i = 0; i < bars.size(); i++) {
    const std::string &u = want[i]["url"].text;
    EXPECT_EQ(bars[i]["label"].text, label(u, 64)) << i;
    EXPECT_EQ(bars[i]["title"].text, u + ": " + want[i]["visits"].text + " visits") << i;
    EXPECT_EQ(bars[i]["value"].text, want[i]["visits"].text) << i;
    // A bar's length is relative to the first row's visits and not to the total: in a chart 1000
    // pixels wide the first bar is 800, and a URL with half its visits gets 400. The pixel of
    // tolerance allows for rounding.
    double share = want[i]["visits"].number / want[0]["visits"].number;
    EXPECT_NEAR(bars[i]["width"].number, longest * share, 1.0) << i;
    EXPECT_NEAR(bars[i]["track"].number, 0.8 * svgWidth, 1.0) << i;
    EXPECT_LE(bars[i]["labelRight"].number, svgWidth + 1) << "label " << i << " overflows";
  }
  // The table beneath: every row, the URLs whole and as text.
  const auto &rows = view["rows"].items;
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i][0].text, std::to_string(i + 1));
    EXPECT_EQ(rows[i][1].text, want[i]["visits"].text);
    EXPECT_EQ(rows[i][2].text, want[i]["share"].text + "%");
    EXPECT_EQ(rows[i][3].text, want[i]["url"].text);
    EXPECT_EQ(rows[i][4].text, want[i]["last_visit"].text);
  }
  EXPECT_EQ(view["scripts"].number, 0) << "a URL became a script element";
  EXPECT_NE(view["heading"].text.find("2026-12-01 to 2026-12-31"), std::string::npos)
      << view["heading"].text;
  EXPECT_NE(view["heading"].text.find(" UTC"), std::string::npos) << view["heading"].text;
  EXPECT_EQ(view["title"].text, "Top 10 URLs by visits, 2026-12-01 to 2026-12-31, urlDB");
  // A page wider than its window would scroll sideways.
  EXPECT_LE(view["pageWidth"].number, view["viewWidth"].number);
  readers::Json shot;
  ASSERT_TRUE(browser.call("Page.captureScreenshot", "{\"format\": \"png\"}", &shot, &err, true))
      << err;
  keep(shot["data"].text, "report-desktop.png", "\x89PNG\r\n\x1a\n");

  // On a phone: nothing wider than the screen, smaller labels, the last
  // visits left out.
  ASSERT_TRUE(browser.call("Emulation.setDeviceMetricsOverride",
                           "{\"width\": 390, \"height\": 844, \"deviceScaleFactor\": 2, "
                           "\"mobile\": true}",
                           &ignored, &err, true))
      << err;
  // The page is not loaded again: the new size alone must bring the narrow styles into force, and
  // view is read afresh.
  ASSERT_TRUE(browser.evaluate(kReadBack, &view, &err)) << err;
  EXPECT_LE(view["pageWidth"].number, 390);
  EXPECT_EQ(view["labelSize"].text, "11px");
  EXPECT_EQ(view["lastShown"].text, "none");
  for (size_t i = 0; i < view["bars"].items.size(); i++) {
    const readers::Json &bar = view["bars"][i];
    EXPECT_EQ(bar["label"].text, label(want[i]["url"].text, 36)) << i;
    EXPECT_LE(bar["labelRight"].number, view["svgWidth"].number + 1) << bar["label"].text;
  }
  ASSERT_TRUE(browser.call("Page.captureScreenshot", "{\"format\": \"png\"}", &shot, &err, true))
      << err;
  keep(shot["data"].text, "report-phone.png", "\x89PNG\r\n\x1a\n");

  // Printed: the print styles apply, and a PDF comes out.
  ASSERT_TRUE(browser.call("Emulation.setEmulatedMedia", "{\"media\": \"print\"}", &ignored,
                           &err, true))
      << err;
  ASSERT_TRUE(browser.evaluate(kReadBack, &view, &err)) << err;
  // The phone's size is still set here, so the colour can only have come from the print styles
  // being added to the narrow ones.
  EXPECT_EQ(view["barFill"].text, "rgb(51, 51, 51)");
  readers::Json pdf;
  ASSERT_TRUE(browser.call("Page.printToPDF", "{\"printBackground\": true}", &pdf, &err, true))
      << err;
  keep(pdf["data"].text, "report.pdf", "%PDF");

  // Covers the load and the three views together. Comparing with an empty list makes a failure
  // print the problems themselves.
  EXPECT_EQ(problems(browser.events, url), std::vector<std::string>());

  // The problems are seen when there are any: a page that logs an error.
  std::string bad = srv.dir() + "/bad.html";
  reporttest::writeFile(bad, "<!DOCTYPE html><title>x</title><script>console.error('seen')"
                             "</script>");
  // The first page's own request is in the list and would count as a foreign one once the URL to
  // compare with is bad.html.
  browser.events.clear();
  ASSERT_TRUE(browser.call("Page.navigate", "{\"url\": \"file://" + bad + "\"}", &ignored,
                           &err, true))
      << err;
  ASSERT_TRUE(browser.waitFor("Page.loadEventFired", &err)) << err;
  EXPECT_EQ(problems(browser.events, "file://" + bad),
            std::vector<std::string>{"console error: seen"});
}

} // namespace
