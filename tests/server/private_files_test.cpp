// The files urlstatd writes: never through a link planted in their place
// (the pid file, its lock files, the query log), each for the server's
// user alone whatever the umask, and no start on a data folder that other
// users may write in.
#include "files.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Prepares a private folder for each server, starts the server and judges it by the result of
// start(), its log and the files on disk. Anything planted goes in after the TestServer is
// constructed, because its paths are needed, and before start(). oneStatement then drives a
// running server through the client library, giving it something to log and a database to open.
// modeOf returns the permission bits, or 0 when stat fails, so a missing file cannot pass for one
// with mode 0600.
unsigned modeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// Connects to srv, selects urlDB and runs one statement; true when it ran.
bool oneStatement(const testsrv::TestServer &srv, int *sockOut = nullptr) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0) return false;
  // A select that finds no rows still counts as run: only a negative result is a failure.
  bool ok = msqlSelectDB(sock, "urlDB") == 0 &&
            msqlQuery(sock, "select url_name from url where url_name = 'x'") >= 0;
  if (ok) msqlFreeResult(msqlStoreResult());
  // With sockOut the caller owns the connection and must close it, even when the statement failed.
  // If the connect failed, *sockOut is left untouched.
  if (sockOut)
    *sockOut = sock;
  else
    msqlClose(sock);
  return ok;
}

TEST(PrivateFiles, SomethingPlantedInAWrittenFilesPlaceStopsTheStartAndIsLeftAlone) {
  struct Case {
    const char *what;
    // The place, from the server's files.
    std::function<std::string(const testsrv::TestServer &)> place;
    // Puts something at path that leads to victim; false to skip the case.
    std::function<bool(const std::string &path, const std::string &victim)> plant;
    // Searched for directly behind the path, which ties the reason to the planted file.
    const char *logged; // after the place's name
  } cases[] = {
      {"pid file as a symbolic link",
       [](const testsrv::TestServer &s) { return s.pidFile(); },
       [](const std::string &p, const std::string &v) { return symlink(v.c_str(), p.c_str()) == 0; },
       ": it is a symbolic link"},
      {"pid file as a second hard link",
       [](const testsrv::TestServer &s) { return s.pidFile(); },
       [](const std::string &p, const std::string &v) { return link(v.c_str(), p.c_str()) == 0; },
       ": it has 2 links"},
      {"pid file as a FIFO",
       [](const testsrv::TestServer &s) { return s.pidFile(); },
       [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0600) == 0; },
       ": it is not a regular file"},
      {"pid file of another user",
       [](const testsrv::TestServer &s) { return s.pidFile(); },
       [](const std::string &p, const std::string &) {
         testfiles::writeFile(p, "1\n");
         // Giving a file away takes root, so the case is skipped for other users; that is also why
         // the expected text can name uid 0.
         return geteuid() == 0 && chown(p.c_str(), 1, 1) == 0;
       },
       ": it belongs to uid 1, not to uid 0"},
      {"socket's lock as a symbolic link",
       [](const testsrv::TestServer &s) { return s.socketPath() + ".lock"; },
       [](const std::string &p, const std::string &v) { return symlink(v.c_str(), p.c_str()) == 0; },
       ": is a symbolic link"},
      {"data folder's lock as a second hard link",
       [](const testsrv::TestServer &s) {
         // The server has not run yet, so the folder must be made here; 0700 keeps its mode from
         // being the reason for the refusal.
         mkdir(s.dbDir().c_str(), 0700);
         return s.dbDir() + "/.urlstatd.lock";
       },
       [](const std::string &p, const std::string &v) { return link(v.c_str(), p.c_str()) == 0; },
       ": has 2 links"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsrv::TestServer srv;
    // The case is picked by the start of its label, so rewording "data folder" there would end the
    // skip.
    if (testsrv::onPostgresql() && std::string(c.what).find("data folder") == 0) continue;
    std::string victim = srv.dir() + "/victim";
    testfiles::writeFile(victim, "precious\n");
    std::string place = c.place(srv);
    if (!c.plant(place, victim)) continue; // another user's file needs root
    EXPECT_FALSE(srv.start()) << srv.log();
    EXPECT_NE(srv.log().find(place + c.logged), std::string::npos) << srv.log();
    EXPECT_EQ(testfiles::readFile(victim), "precious\n");
  }
}

TEST(PrivateFiles, AQueryLogThroughALinkIsNotWrittenAndSaidOnce) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]", "query_log = 1"};
  testsrv::TestServer srv(o);
  std::string victim = srv.dir() + "/victim";
  testfiles::writeFile(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), srv.queryLogPath().c_str()), 0);
  // Unlike a planted pid file, a planted query log does not stop the start.
  ASSERT_TRUE(srv.start()) << srv.log();
  EXPECT_TRUE(oneStatement(srv));
  EXPECT_TRUE(oneStatement(srv));
  std::string line = "query log " + srv.queryLogPath() + " not written: it is a symbolic link";
  std::string log = srv.log();
  size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // If the line is missing, first + 1 wraps round to 0 and this search finds nothing either, so
  // only the check above fails.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_EQ(testfiles::readFile(victim), "precious\n");
}

TEST(PrivateFiles, TheServersFilesAreItsUsersAloneWhateverTheUmask) {
  if (testsrv::onPostgresql()) GTEST_SKIP() << "no database files on PostgreSQL";
  // No mask here turns a plain 0666 into 0600: 022 leaves 0644, 0 leaves 0666 and 027 leaves 0640.
  for (mode_t mask : {022, 0, 027}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    testsrv::ServerOptions o;
    o.extraConfig = {"[system]", "query_log = 1"};
    testsrv::TestServer srv(o);
    mode_t old = umask(mask);
    bool started = srv.start();
    // Restored before the assertion, which may leave the test and would carry the mask into later
    // ones.
    umask(old);
    ASSERT_TRUE(started) << srv.log();
    int sock = -1;
    // The connection stays open while the modes are read, since SQLite removes the -wal and -shm
    // files when a database's last connection closes.
    ASSERT_TRUE(oneStatement(srv, &sock));
    for (const std::string &file :
         {srv.dbDir() + "/urlDB.db", srv.dbDir() + "/urlDB.db-wal",
          srv.dbDir() + "/urlDB.db-shm", srv.queryLogPath(), srv.pidFile(),
          srv.dbDir() + "/.urlstatd.lock"})
      EXPECT_EQ(modeOf(file), 0600u) << file;
    EXPECT_EQ(modeOf(srv.dbDir()), 0700u);
    msqlClose(sock);
  }
}

// Write permission for the group alone is enough to refuse (0770), and the sticky bit does not
// excuse it (01733); reading and entering are allowed (0750).
TEST(PrivateFiles, ADataFolderOtherUsersMayWriteInStopsTheStart) {
  if (testsrv::onPostgresql()) GTEST_SKIP() << "no data folder on PostgreSQL";
  struct Case {
    unsigned mode;
    bool starts;
  } cases[] = {{0777, false}, {0770, false}, {01733, false}, {0750, true}, {0700, true}};
  for (const Case &c : cases) {
    // Shown in decimal: 0777 appears as 511.
    SCOPED_TRACE(std::to_string(c.mode));
    testsrv::TestServer srv;
    ASSERT_EQ(mkdir(srv.dbDir().c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, chmod's is not: under 022, 0777 would become 0755 and the
    // server would start.
    ASSERT_EQ(chmod(srv.dbDir().c_str(), c.mode), 0);
    EXPECT_EQ(srv.start(), c.starts) << srv.log();
    if (c.starts) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", c.mode);
    EXPECT_NE(srv.log().find("db_dir " + srv.dbDir() + " has mode " + mode +
                             ": other users may write in it"),
              std::string::npos)
        << srv.log();
  }
}

} // namespace
