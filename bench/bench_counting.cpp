// bench_counting - many clients counting visits at once on urlstatd's
// SQLite engine (or, with --engine postgresql, its PostgreSQL engine),
// against PostgreSQL counting the same visits through libpq in the same
// run, and against an earlier urlstatd when one is named.
//
// A visit is the console's visit counter: the select of the URL's amount,
// then the update that adds one to it, each its own durable commit, on a
// URL picked at random among the 1000 most visited of a url table of ROWS
// rows with a unique index on url_name.  The contestants:
//
//   urlstatd   this build's server on SQLite, through the client library,
//              "select amount from url where url_name clike '<URL>'" and
//              "update url set amount = amount + 1 where url_name clike
//              '<URL>'" (synchronous=FULL, group commit)
//   before     the same with the urlstatd of --before PROGRAM (another
//              build, for the figures before a change)
//   libpq      a private PostgreSQL cluster with fsync on (started for the
//              run), the same two statements with "url_name = '<URL>'"
//              through PQexec, each committed on its own
//
// Each client is a process of its own (the client library keeps one
// result per process).  For each count of clients the contestants run in
// turn, RUNS times, in an order that rotates from run to run; the
// medians of the runs are printed as a Markdown table: visits per second,
// the 50th and 99th percentile of a whole visit (select and update), the
// ratio to libpq, and urlstatd's CPU time per visit (which the machine's
// load moves less than the rate).  Each run's line on standard error also
// gives the PostgreSQL cluster's CPU time per visit (its postmaster and
// every process of it, the ended backends among them), for every
// contestant that runs on it, and the clients' processes'.  Afterwards every amount must have grown by
// exactly the visits counted.
//
// Before the clients count, one client of each contestant runs --selects
// one-row selects (the visit's select) one after another, in turns RUNS
// times: the median and 99th percentile of a select's round trip, and its
// median to libpq's.  With --engine postgresql both urlstatd run on the
// private cluster, each on a PostgreSQL database of its own (its rows
// copied in through libpq).
//
// Run by hand:
//   build/bin/bench_counting [--clients 64,256] [--visits 400] [--rows 1000000]
//                            [--runs 3] [--before PATH-OF-URLSTATD]
//                            [--engine sqlite|postgresql] [--selects 5000]
#include "bench_server.h"

#include <libpq-fe.h>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace {

using benchsrv::now;
using benchsrv::stateValue;

const int kHot = 1000;

// One client's way of counting: connect, then a visit of URL i.
struct Counter {
  virtual ~Counter() = default;
  virtual bool connect() = 0;
  virtual long long amount(int i) = 0; // -1 on a failure
  virtual bool add(int i) = 0;
};

struct UrlstatdCounter : Counter {
  std::string conf;
  int sock = -1;
  explicit UrlstatdCounter(std::string c) : conf(std::move(c)) {}
  ~UrlstatdCounter() override {
    if (sock >= 0) msqlClose(sock);
  }
  bool connect() override {
    msqlLoadConfigFile(conf.c_str());
    sock = msqlConnect(nullptr);
    return sock >= 0 && msqlSelectDB(sock, "big") >= 0;
  }
  long long amount(int i) override {
    std::string sql = "select amount from url where " + benchsrv::urlMatch(benchsrv::urlOf(i));
    if (msqlQuery(sock, sql.c_str()) != 1) return -1;
    ResultHandle *h = msqlStoreResult();
    Row r = h ? msqlFetchRow(h) : nullptr;
    long long n = r && r[0] ? atoll(r[0]) : -1;
    if (h) msqlFreeResult(h);
    return n;
  }
  bool add(int i) override {
    std::string sql =
        "update url set amount = amount + 1 where " + benchsrv::urlMatch(benchsrv::urlOf(i));
    return msqlQuery(sock, sql.c_str()) == 1;
  }
};

struct LibpqCounter : Counter {
  std::string conninfo;
  PGconn *pg = nullptr;
  explicit LibpqCounter(std::string c) : conninfo(std::move(c)) {}
  ~LibpqCounter() override {
    if (pg) PQfinish(pg);
  }
  bool connect() override {
    pg = PQconnectdb(conninfo.c_str());
    return PQstatus(pg) == CONNECTION_OK;
  }
  long long amount(int i) override {
    std::string sql = "select amount from url where url_name = '" + benchsrv::urlOf(i) + "'";
    PGresult *r = PQexec(pg, sql.c_str());
    long long n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                      ? atoll(PQgetvalue(r, 0, 0))
                      : -1;
    PQclear(r);
    return n;
  }
  bool add(int i) override {
    std::string sql =
        "update url set amount = amount + 1 where url_name = '" + benchsrv::urlOf(i) + "'";
    PGresult *r = PQexec(pg, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && strcmp(PQcmdTuples(r), "1") == 0;
    PQclear(r);
    return ok;
  }
};

struct Figures {
  double visitsPerS = 0, p50Ms = 0, p99Ms = 0;
  double serverCpuUs = 0; // urlstatd's CPU time per visit
  double pgCpuUs = 0;     // the PostgreSQL cluster's, when it runs
  double clientCpuUs = 0; // the clients' processes'
  bool exact = false;
};

// The CPU seconds of this process's children that have ended and been
// waited for: the clients of the runs so far.
double childrenCpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The PostgreSQL cluster's CPU seconds so far: its postmaster's own, its
// children's that run (the backends, the WAL writer, ...) and those of the
// children that have ended; 0 without a postmaster.
pid_t postmaster = 0;
double clusterCpuSeconds() {
  if (postmaster <= 0) return 0;
  double sum = 0;
  DIR *proc = opendir("/proc");
  while (struct dirent *e = proc ? readdir(proc) : nullptr) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state (field 3), the parent (4); utime, stime
    // (14, 15) and the ended children's cutime, cstime (16, 17).
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f(16);
    for (std::string &x : f) fields >> x;
    pid_t parent = (pid_t)atoi(f[1].c_str());
    if (pid != postmaster && parent != postmaster) continue;
    for (int i = 11; i < (pid == postmaster ? 15 : 13); i++) sum += atof(f[i].c_str());
  }
  if (proc) closedir(proc);
  return sum / (double)sysconf(_SC_CLK_TCK);
}

long long sumOfHot(Counter &c) {
  long long sum = 0;
  for (int i = 0; i < kHot; i++) {
    long long n = c.amount(i);
    if (n < 0) return -1;
    sum += n;
  }
  return sum;
}

// clients processes, each with a Counter of make's, counting visits
// visits each; the visits' latencies come back through a file each.
// server is urlstatd's process, whose CPU time is counted, or -1.
Figures count(const std::function<Counter *()> &make, pid_t server, const std::string &dir,
              int clients, int visits) {
  Figures f;
  std::unique_ptr<Counter> checker(make());
  if (!checker->connect()) return f;
  long long before = sumOfHot(*checker);
  std::vector<std::string> files;
  std::vector<pid_t> children;
  long threads0 = server > 0 ? benchsrv::procStatusKb(server, "Threads") : 0;
  double cpu0 = server > 0 ? benchsrv::procCpuSeconds(server) : 0;
  double pgCpu0 = clusterCpuSeconds();
  double clientCpu0 = childrenCpuSeconds();
  double t0 = now();
  for (int c = 0; c < clients; c++) {
    files.push_back(dir + "/client-" + std::to_string(c));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      FILE *out = fopen(files.back().c_str(), "w");
      std::unique_ptr<Counter> me(make());
      bool ok = me->connect();
      unsigned long long x = 88172645463325252ULL + (unsigned long long)c * 7919;
      std::vector<float> us;
      us.reserve((size_t)visits);
      for (int v = 0; ok && v < visits; v++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        int url = (int)(x % kHot);
        double a = now();
        ok = me->amount(url) >= 0 && me->add(url);
        if (ok) us.push_back((float)((now() - a) * 1e6));
      }
      fwrite(us.data(), sizeof(float), us.size(), out);
      fclose(out);
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool allOk = benchsrv::waitForAll(children);
  double seconds = now() - t0;
  // A thread's CPU time joins its process's once it has ended: the
  // clients' threads first.
  for (int waited = 0; server > 0 && waited < 5000 &&
                       benchsrv::procStatusKb(server, "Threads") > threads0;
       waited += 10)
    benchsrv::sleepMs(10);
  double cpu = server > 0 ? benchsrv::procCpuSeconds(server) - cpu0 : 0;
  double pgCpu = clusterCpuSeconds() - pgCpu0;
  double clientCpu = childrenCpuSeconds() - clientCpu0;
  std::vector<double> lat;
  for (const std::string &file : files) {
    FILE *in = fopen(file.c_str(), "r");
    float v;
    while (in && fread(&v, sizeof v, 1, in) == 1) lat.push_back(v);
    if (in) fclose(in);
    remove(file.c_str());
  }
  long long after = sumOfHot(*checker);
  f.visitsPerS = (double)lat.size() / seconds;
  f.p50Ms = benchsrv::median(lat) / 1000;
  f.p99Ms = benchsrv::percentile(lat, 0.99) / 1000;
  f.exact = allOk && after - before == (long long)lat.size();
  f.serverCpuUs = lat.empty() ? 0 : cpu * 1e6 / (double)lat.size();
  f.pgCpuUs = lat.empty() ? 0 : pgCpu * 1e6 / (double)lat.size();
  f.clientCpuUs = lat.empty() ? 0 : clientCpu * 1e6 / (double)lat.size();
  return f;
}

// The url table of makeUrlTable on PostgreSQL, the same URLs and amounts.
bool makePgTable(const std::string &conninfo, int rows) {
  PGconn *c = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  auto exec = [&](const char *sql, ExecStatusType want) {
    PGresult *r = PQexec(c, sql);
    bool good = PQresultStatus(r) == want;
    if (!good) fprintf(stderr, "postgresql: %s", PQerrorMessage(c));
    PQclear(r);
    return good;
  };
  ok = ok && exec("create table url (url_name text, amount int, cache int, f_id int)",
                  PGRES_COMMAND_OK);
  ok = ok && exec("copy url from stdin", PGRES_COPY_IN);
  unsigned long long x = 88172645463325252ULL;
  std::string chunk;
  for (int i = 0; ok && i < rows; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    chunk += benchsrv::urlOf(i) + "\t" + std::to_string(x % 100000) + "\t" +
             std::to_string(x % 7) + "\t" + (i % 10 == 0 ? "1" : "0") + "\n";
    if (chunk.size() > (1 << 20) || i + 1 == rows) {
      ok = PQputCopyData(c, chunk.data(), (int)chunk.size()) == 1;
      chunk.clear();
    }
  }
  ok = ok && PQputCopyEnd(c, nullptr) == 1;
  PGresult *r;
  while ((r = PQgetResult(c)) != nullptr) {
    ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  ok = ok && exec("create unique index url_name_key on url (url_name)", PGRES_COMMAND_OK) &&
       exec("vacuum analyze url", PGRES_COMMAND_OK);
  PQfinish(c);
  return ok;
}

// makeUrlTable's table in database db of srv on the PostgreSQL engine,
// whose PostgreSQL database conninfo names: declared and indexed through
// the server, the rows copied straight into its table.
bool makePgEngineTable(const std::string &conninfo, const std::string &db, int rows) {
  int sock = msqlConnect(nullptr);
  if (sock < 0) return false;
  bool ok = msqlCreateDB(sock, db.c_str()) >= 0 && msqlSelectDB(sock, db.c_str()) >= 0 &&
            benchsrv::query(sock, "create table url (url_name char(8192), amount int, "
                                  "cache int, f_id int, url_time char(19), url_expires "
                                  "char(19), f_html text(131072), control_number int)");
  PGconn *c = PQconnectdb(conninfo.c_str());
  ok = ok && PQstatus(c) == CONNECTION_OK;
  std::string table = "\"udb_" + db + "\".url";
  PGresult *r = ok ? PQexec(c, ("copy " + table + " (url_name, amount, cache, f_id, url_time, "
                                "url_expires, control_number) from stdin").c_str())
                   : nullptr;
  ok = ok && PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  unsigned long long x = 88172645463325252ULL;
  std::string chunk;
  char stamp[32], expires[32];
  for (int i = 0; ok && i < rows; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    snprintf(stamp, sizeof stamp, "2026-%02d-%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28,
             i % 24, i % 60);
    snprintf(expires, sizeof expires, "2027-%02d-%02d %02d:%02d:00", 1 + i % 12,
             1 + i % 28, i % 24, i % 60);
    chunk += benchsrv::urlOf(i) + "\t" + std::to_string(x % 100000) + "\t" +
             std::to_string(x % 7) + "\t" + (i % 10 == 0 ? "1" : "0") + "\t" + stamp +
             "\t" + expires + "\t0\n";
    if (chunk.size() > (1 << 20) || i + 1 == rows) {
      ok = PQputCopyData(c, chunk.data(), (int)chunk.size()) == 1;
      chunk.clear();
    }
  }
  ok = ok && PQputCopyEnd(c, nullptr) == 1;
  while ((r = PQgetResult(c)) != nullptr) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      fprintf(stderr, "postgresql: %s", PQerrorMessage(c));
      ok = false;
    }
    PQclear(r);
  }
  ok = ok && benchsrv::query(sock, "create unique index url_name_key on url "
                                   "(url_name collate nocase)");
  r = ok ? PQexec(c, ("vacuum analyze " + table).c_str()) : nullptr;
  ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(c);
  msqlClose(sock);
  return ok;
}

// A new PostgreSQL database name on the cluster of conninfo, and
// conninfo naming it in *out.
bool makePgDatabase(const std::string &conninfo, const std::string &name, std::string *out) {
  PGconn *c = PQconnectdb(conninfo.c_str());
  PGresult *r = PQexec(c, ("create database " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) fprintf(stderr, "postgresql: %s", PQerrorMessage(c));
  PQclear(r);
  PQfinish(c);
  *out = conninfo + " dbname=" + name;
  return ok;
}

// One client's selects one after another: their round trips' median and
// 99th percentile in µs (0 on a failure).
std::pair<double, double> selectTimes(Counter &c, int selects) {
  std::vector<double> us;
  for (int i = 0; i < selects; i++) {
    double a = now();
    if (c.amount(i % kHot) < 0) return {0, 0};
    us.push_back((now() - a) * 1e6);
  }
  return {benchsrv::median(us), benchsrv::percentile(us, 0.99)};
}

std::vector<int> parseList(const char *s) {
  std::vector<int> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) out.push_back(atoi(part.c_str()));
  return out;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<int> clientCounts = {64, 256};
  int visits = 400, rows = 1000000, runs = 3, selects = 5000;
  std::string before, engine = "sqlite";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clientCounts = parseList(argv[i + 1]);
    else if (a == "--visits") visits = atoi(argv[i + 1]);
    else if (a == "--rows") rows = atoi(argv[i + 1]);
    else if (a == "--runs") runs = atoi(argv[i + 1]);
    else if (a == "--before") before = argv[i + 1];
    else if (a == "--engine") engine = argv[i + 1];
    else if (a == "--selects") selects = atoi(argv[i + 1]);
    else {
      fprintf(stderr, "bench_counting: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  int most = *std::max_element(clientCounts.begin(), clientCounts.end());
  std::vector<std::string> extra = {"[system]", "max_connections = " + std::to_string(most + 16)};

  bool onPg = engine == "postgresql";
  if (!onPg && engine != "sqlite") {
    fprintf(stderr, "bench_counting: --engine sqlite or postgresql\n");
    return 2;
  }
  std::string state = "/tmp/urlstat-bench-pg-" + std::to_string(getpid()) + ".state";
  std::string start = std::string(PG_CLUSTER_SCRIPT) + " start " + state + " --durable >/dev/null";
  std::string pgInfo;
  if (system(start.c_str()) == 0 && stateValue(state, "available") == "1")
    pgInfo = stateValue(state, "conninfo");
  if (pgInfo.empty()) fprintf(stderr, "PostgreSQL not run: the cluster did not start\n");
  if (onPg && pgInfo.empty()) return 1;
  if (!pgInfo.empty()) {
    std::ifstream pidFile(stateValue(state, "dir") + "/data/postmaster.pid");
    pidFile >> postmaster;
  }

  // Each server holds its own copy of the same table.
  fprintf(stderr, "preparing %d rows for each contestant...\n", rows);
  auto prepare = [&](benchsrv::Server &srv, const char *pgName) {
    if (!onPg) return srv.start(false, extra) && benchsrv::makeUrlTable(srv, "big", rows);
    std::string info;
    std::vector<std::string> lines = extra;
    lines.insert(lines.end(), {"query_timeout = 0", "[general]", "backend = postgresql"});
    if (!makePgDatabase(pgInfo, pgName, &info)) return false;
    lines.push_back("pg_conninfo = \"" + info + "\"");
    return srv.start(false, lines) && makePgEngineTable(info, "big", rows);
  };
  benchsrv::Server mine;
  if (!prepare(mine, "urlstatd_mine")) return 1;
  benchsrv::Server earlier;
  if (!before.empty()) {
    earlier.program = before;
    if (!prepare(earlier, "urlstatd_before")) return 1;
  }
  if (!pgInfo.empty() && !makePgTable(pgInfo, rows)) pgInfo.clear();

  struct Contestant {
    std::string name;
    std::function<Counter *()> make;
    pid_t server;
  };
  std::vector<Contestant> all;
  std::string mineConf = mine.conf, earlierConf = earlier.conf;
  all.push_back({"urlstatd", [mineConf] { return new UrlstatdCounter(mineConf); }, mine.pid});
  if (!before.empty())
    all.push_back(
        {"before", [earlierConf] { return new UrlstatdCounter(earlierConf); }, earlier.pid});
  if (!pgInfo.empty())
    all.push_back({"libpq", [pgInfo] { return new LibpqCounter(pgInfo); }, -1});

  bool exact = true;
  if (selects > 0) {
    std::map<std::string, std::vector<std::pair<double, double>>> times;
    for (int r = 0; r < runs; r++)
      for (size_t k = 0; k < all.size(); k++) {
        const Contestant &c = all[(k + (size_t)r) % all.size()];
        std::unique_ptr<Counter> one(c.make());
        std::pair<double, double> t = one->connect() ? selectTimes(*one, selects)
                                                     : std::make_pair(0.0, 0.0);
        fprintf(stderr, "  one-row select, run %d, %-8s p50 %6.1f µs  p99 %6.1f µs\n", r + 1,
                c.name.c_str(), t.first, t.second);
        times[c.name].push_back(t);
      }
    auto med = [&](const std::string &name, bool p99) {
      std::vector<double> v;
      for (const auto &t : times[name]) v.push_back(p99 ? t.second : t.first);
      return benchsrv::median(v);
    };
    printf("%d one-row selects by one client on %d rows, medians of %d runs\n\n", selects,
           rows, runs);
    printf("| contestant | select p50 µs | select p99 µs | p50 to libpq |\n");
    printf("|---|---:|---:|---:|\n");
    for (const Contestant &c : all) {
      printf("| %s | %.1f | %.1f | ", c.name.c_str(), med(c.name, false), med(c.name, true));
      if (pgInfo.empty()) printf("– |\n");
      else printf("%.2f× |\n", med(c.name, false) / med("libpq", false));
    }
    printf("\n");
    fflush(stdout);
  }
  printf("%d visits per client on %d rows (%s engine), medians of %d runs\n\n", visits, rows,
         engine.c_str(), runs);
  printf("| clients | contestant | visits/s | visit p50 ms | visit p99 ms | visits/s to libpq | "
         "server CPU µs per visit |\n");
  printf("|---:|---|---:|---:|---:|---:|---:|\n");
  for (int clients : clientCounts) {
    std::map<std::string, std::vector<Figures>> seen;
    for (int r = 0; r < runs; r++)
      for (size_t k = 0; k < all.size(); k++) {
        const Contestant &c = all[(k + (size_t)r) % all.size()];
        Figures f = count(c.make, c.server, mine.dir, clients, visits);
        exact = exact && f.exact;
        fprintf(stderr,
                "  %d clients, run %d, %-8s %8.0f visits/s  p99 %6.2f ms  %5.1f µs CPU"
                "  PostgreSQL %5.1f µs CPU  clients %5.1f µs CPU%s\n",
                clients, r + 1, c.name.c_str(), f.visitsPerS, f.p99Ms, f.serverCpuUs,
                f.pgCpuUs, f.clientCpuUs, f.exact ? "" : "  COUNTS WRONG");
        seen[c.name].push_back(f);
      }
    auto med = [&](const std::string &name, double Figures::*field) {
      std::vector<double> v;
      for (const Figures &f : seen[name]) v.push_back(f.*field);
      return benchsrv::median(v);
    };
    double pgRate = pgInfo.empty() ? 0 : med("libpq", &Figures::visitsPerS);
    for (const Contestant &c : all) {
      double rate = med(c.name, &Figures::visitsPerS);
      printf("| %d | %s | %.0f | %.2f | %.2f | ", clients, c.name.c_str(), rate,
             med(c.name, &Figures::p50Ms), med(c.name, &Figures::p99Ms));
      if (pgRate > 0) printf("%.2f× | ", rate / pgRate);
      else printf("– | ");
      if (c.server > 0) printf("%.1f |\n", med(c.name, &Figures::serverCpuUs));
      else printf("– |\n");
    }
    fflush(stdout);
  }
  printf("\nevery amount grew by exactly its visits: %s\n", exact ? "yes" : "NO");
  std::string stop = std::string(PG_CLUSTER_SCRIPT) + " stop " + state;
  if (system(stop.c_str()) != 0) fprintf(stderr, "the PostgreSQL cluster did not stop\n");
  return exact ? 0 : 1;
}
