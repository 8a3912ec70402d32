// The operator's files in etc/: urlstatd.conf and access as examples that
// the server and the client read without a complaint, and urlstatd.service,
// whose folders must be the ones the configuration names.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbclient.h"
#include "test_server.h"

namespace {

const std::string kEtc = ETC_DIR;

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Runs fn with standard error going to a file; returns what it wrote.
template <typename Fn>
std::string stderrOf(Fn fn) {
  char path[] = "/tmp/etc-test-errXXXXXX";
  int fd = mkstemp(path);
  fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text = readFile(path);
  unlink(path);
  return text;
}

// Every "key=value" line of a unit file's [Service] section.
std::vector<std::string> serviceValues(const std::string &unit, const std::string &key) {
  std::vector<std::string> values;
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

std::string me() {
  const struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

TEST(EtcFiles, TheClientReadsTheExampleConfigurationWithoutAComplaint) {
  std::string errors = stderrOf([] {
    ASSERT_EQ(msqlLoadConfigFile((kEtc + "/urlstatd.conf").c_str()), 0);
  });
  EXPECT_EQ(errors, "");
  struct Setting {
    const char *section, *name, *value;
  } settings[] = {
      {"general", "unix_port", "/run/urlstatd/urlstatd.sock"},
      {"general", "pid_file", "/run/urlstatd/urlstatd.pid"},
      {"general", "db_dir", "/var/lib/urlstatd/db"},
      {"general", "admin_user", "root"},
      {"system", "query_log_file", "/var/log/urlstatd/query.log"},
  };
  for (const Setting &s : settings) {
    const char *v = msqlGetCharConf(s.section, s.name);
    EXPECT_STREQ(v ? v : "(null)", s.value) << s.section << "/" << s.name;
  }
  EXPECT_EQ(msqlGetIntConf("system", "local_access"), 1);
  EXPECT_EQ(msqlGetIntConf("system", "remote_access"), 0);
  EXPECT_EQ(msqlGetIntConf("system", "read_only"), 0);
}

// The example configuration, its folders moved into a temporary one, and
// the example access file: the server starts and applies the rules.
TEST(EtcFiles, TheServerRunsOnTheExampleFiles) {
  testsrv::TestServer scratch;  // only for its temporary folder
  const std::string root = scratch.dir();
  for (const char *d : {"/run", "/lib", "/log"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
  std::string conf = readFile(kEtc + "/urlstatd.conf");
  conf = replaced(conf, "/run/urlstatd", root + "/run");
  conf = replaced(conf, "/var/lib/urlstatd", root + "/lib");
  conf = replaced(conf, "/var/log/urlstatd", root + "/log");
  const std::string confPath = root + "/urlstatd.conf";
  std::ofstream(confPath) << conf;

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int log = open((root + "/server.log").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(log, 1);
    dup2(log, 2);
    execl(URLSTATD_PATH, "urlstatd", "--config", confPath.c_str(), "--access",
          (kEtc + "/access").c_str(), "--init-sample", static_cast<char *>(nullptr));
    _exit(127);
  }
  const std::string sock = root + "/run/urlstatd.sock";
  struct stat sb;
  // The pid file is written before the sample database is made and the
  // socket is bound: wait for both.
  for (int i = 0; i < 200 && (stat((root + "/run/urlstatd.pid").c_str(), &sb) != 0 ||
                              stat(sock.c_str(), &sb) != 0);
       ++i) {
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << readFile(root + "/server.log");
    usleep(50000);
  }
  ASSERT_EQ(stat(sock.c_str(), &sb), 0) << readFile(root + "/server.log");
  EXPECT_EQ(stat((root + "/lib/db/urlDB.db").c_str(), &sb), 0);

  ASSERT_EQ(msqlLoadConfigFile(confPath.c_str()), 0);
  int s = msqlConnect(nullptr);
  ASSERT_GE(s, 0) << msqlErrMsg;
  // urlDB is for the accounts its section names; anyone else is refused,
  // with the rule's reason.
  const std::string user = me();
  if (user != "urlstat" && user != "www-data") {
    EXPECT_EQ(msqlSelectDB(s, "urlDB"), -1);
    EXPECT_EQ(std::string(msqlErrMsg), "Access denied: user '" + user + "' may not read 'urlDB'");
  }
  msqlClose(s);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(readFile(root + "/server.log").find("ready"), std::string::npos)
      << readFile(root + "/server.log");
}

TEST(EtcFiles, TheUnitAgreesWithTheConfiguration) {
  const std::string unit = readFile(kEtc + "/urlstatd.service");
  auto one = [&](const std::string &key) {
    std::vector<std::string> v = serviceValues(unit, key);
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " lines>";
  };
  EXPECT_EQ(one("Type"), "simple");
  EXPECT_EQ(one("User"), "urlstat");
  EXPECT_EQ(one("Group"), "urlstat");
  EXPECT_EQ(one("ExecReload"), "/bin/kill -HUP $MAINPID");
  EXPECT_EQ(one("ProtectSystem"), "strict");
  EXPECT_EQ(one("NoNewPrivileges"), "yes");
  EXPECT_EQ(one("PrivateTmp"), "yes");

  // The files the server is started with are the ones installed as etc/.
  // The first start makes urlDB with the url schema.
  EXPECT_EQ(one("ExecStart"), "/usr/local/bin/urlstatd --config /etc/urlstat/urlstatd.conf "
                              "--access /etc/urlstat/access --init-schema");
  // The server's user is the one writer of urlDB in the access file, so
  // that the importer run as that user writes to what the server made.
  std::istringstream access(readFile(kEtc + "/access"));
  std::string section, writers;
  for (std::string line; std::getline(access, line);) {
    line = line.substr(0, line.find('#'));
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(\[(.*)\]\s*)")))
      section = m[1];
    else if (section == "urlDB" &&
             std::regex_match(line, m, std::regex(R"(write\s*=\s*(.*\S)\s*)")))
      writers += m[1];
  }
  EXPECT_EQ(writers, one("User"));
  // The folders of the configuration are the unit's: the socket's in its
  // runtime folder, the databases in the one writable path.
  ASSERT_EQ(msqlLoadConfigFile((kEtc + "/urlstatd.conf").c_str()), 0);
  const std::string socket = msqlGetCharConf("general", "unix_port");
  const std::string dbDir = msqlGetCharConf("general", "db_dir");
  const std::string queryLog = msqlGetCharConf("system", "query_log_file");
  EXPECT_EQ(socket.rfind("/run/" + one("RuntimeDirectory") + "/", 0), 0u) << socket;
  EXPECT_EQ(dbDir.rfind(one("ReadWritePaths") + "/", 0), 0u) << dbDir;
  EXPECT_EQ(dbDir.rfind("/var/lib/" + one("StateDirectory") + "/", 0), 0u) << dbDir;
  EXPECT_EQ(queryLog.rfind("/var/log/" + one("LogsDirectory") + "/", 0), 0u) << queryLog;
  // The clients' file, which an installed client reads first, names the
  // socket the server serves.
  ASSERT_EQ(msqlLoadConfigFile((kEtc + "/msql.conf").c_str()), 0);
  EXPECT_EQ(msqlGetCharConf("general", "unix_port"), socket);
  EXPECT_EQ(msqlGetIntConf("general", "tcp_port"), 1114);
}

// systemd's own check of the unit, with the server at its place in this
// build: no unknown keys, no bad values.
TEST(EtcFiles, SystemdAcceptsTheUnit) {
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  testsrv::TestServer scratch;  // only for its temporary folder
  const std::string copy = scratch.dir() + "/urlstatd.service";
  std::ofstream(copy) << replaced(readFile(kEtc + "/urlstatd.service"),
                                  "/usr/local/bin/urlstatd", URLSTATD_PATH);
  const std::string command =
      "systemd-analyze verify --man=no '" + copy + "' 2>&1; echo status $?";
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out, "status 0\n");
}

}  // namespace
