// Database administration and access control end to end: the client
// library against urlstatd in a temporary folder.
#include "e2e_helpers.h"

#include <sys/socket.h>

namespace {

using e2e::contains;
using e2e::run;
using e2e::scalar;
using e2e::status;
using e2e::values;

using Names = std::vector<std::string>;

// The server object srv and the connected socket sock come from the base fixture. Tests open
// further connections of their own where a second client is needed.
class AdminE2E : public e2e::ServerTest {
 protected:
  std::string accessPath() const { return srv->dir() + "/access.rules"; }
  // Restarts the server with an access file of this text.
  void restartWithRules(const std::string &rules) {
    // The old connection ends with the old server, so it is closed first and replaced after the
    // restart. The new connection has no database selected, and callers must select one again.
    msqlClose(sock);
    e2e::writeFile(accessPath(), rules);
    // Arguments count for the next start only, so both the file and the option must be in place
    // before restart.
    srv->setExtraArgs({"--access", accessPath()});
    ASSERT_TRUE(srv->restart()) << srv->log();
    sock = msqlConnect(nullptr);
    // A failed ASSERT in this helper returns from the helper alone; the calling test carries on.
    ASSERT_GE(sock, 0) << msqlErrMsg << srv->log();
  }

};

TEST_F(AdminE2E, CreateCopyMoveDrop) {
  startWith();
  // status turns a return code into text: "0" for success, otherwise the code followed by the
  // library's message, so one comparison covers both.
  ASSERT_EQ(status(msqlCreateDB(sock, "alpha")), "0");
  EXPECT_EQ(status(msqlCreateDB(sock, "alpha")), "-1 Database 'alpha' exists");
  ASSERT_EQ(msqlSelectDB(sock, "alpha"), 0) << msqlErrMsg;
  ASSERT_EQ(run(sock, "create table t (a int, b char(10))"), "ok");
  ASSERT_EQ(run(sock, "insert into t (a, b) values (1, 'one')"), "ok");
  ASSERT_EQ(run(sock, "insert into t (a, b) values (2, 'two')"), "ok");

  // The source is still selected by this very connection, which does not stand in the way of the
  // copy. The listing that follows is in name order, with the sample urlDB last.
  ASSERT_EQ(status(msqlCopyDB(sock, "alpha", "beta")), "0");
  EXPECT_EQ(values(msqlListDBs(sock)), (Names{"alpha", "beta", "urlDB"}));
  // The copy is independent of its source.
  ASSERT_EQ(run(sock, "delete from t where a = 1"), "ok");
  // The delete left one row in alpha. Two rows in beta show that the copy shares no storage with
  // it.
  ASSERT_EQ(msqlSelectDB(sock, "beta"), 0) << msqlErrMsg;
  EXPECT_EQ(run(sock, "select b from t"), "ok 2");

  // Moving the database this client itself has selected is allowed; the
  // selection ends with it.
  ASSERT_EQ(status(msqlMoveDB(sock, "beta", "gamma")), "0");
  EXPECT_EQ(run(sock, "select b from t"), "error: No database selected");
  EXPECT_EQ(values(msqlListDBs(sock)), (Names{"alpha", "gamma", "urlDB"}));
  ASSERT_EQ(msqlSelectDB(sock, "gamma"), 0) << msqlErrMsg;
  EXPECT_EQ(scalar(sock, "select b from t where a = 1"), "one");
  EXPECT_NE(msqlSelectDB(sock, "beta"), 0);

  // One character over the limit of 64 that the message states.
  const std::string longName(65, 'x');
  const std::string badName =
      "-1 Bad database name: use 1 to 64 letters, digits or underscores";
  // The call is wrapped in a function so that the request is sent in the loop below, not while the
  // table is being built.
  struct Refusal {
    const char *what;
    std::function<int()> call;
    std::string reply;
  };
  // The table relies on the state reached so far: alpha, gamma and urlDB exist, and beta is gone
  // since the move. A move onto its own name meets the same check as a move onto any existing
  // database.
  const Refusal refusals[] = {
      {"drop missing", [&] { return msqlDropDB(sock, "beta"); },
       "-1 Unknown database 'beta'"},
      {"copy missing", [&] { return msqlCopyDB(sock, "beta", "delta"); },
       "-1 Unknown database 'beta'"},
      {"move missing", [&] { return msqlMoveDB(sock, "beta", "delta"); },
       "-1 Unknown database 'beta'"},
      {"copy onto", [&] { return msqlCopyDB(sock, "alpha", "gamma"); },
       "-1 Database 'gamma' exists"},
      {"move onto", [&] { return msqlMoveDB(sock, "alpha", "urlDB"); },
       "-1 Database 'urlDB' exists"},
      {"move to itself", [&] { return msqlMoveDB(sock, "alpha", "alpha"); },
       "-1 Database 'alpha' exists"},
      {"create dash", [&] { return msqlCreateDB(sock, "a-b"); }, badName},
      {"create path", [&] { return msqlCreateDB(sock, "../up"); }, badName},
      {"create empty", [&] { return msqlCreateDB(sock, ""); }, badName},
      {"create long", [&] { return msqlCreateDB(sock, longName.c_str()); }, badName},
      {"drop path", [&] { return msqlDropDB(sock, "../db/urlDB"); }, badName},
      {"copy to path", [&] { return msqlCopyDB(sock, "alpha", "x/y"); }, badName},
      {"move colon", [&] { return msqlMoveDB(sock, "alpha:", "x"); }, badName},
  };
  for (const Refusal &r : refusals) EXPECT_EQ(status(r.call()), r.reply) << r.what;
  // The same list as before the loop shows that no refused request had a side effect.
  // "../db/urlDB" matters most here: taken as a path from the database folder, it could lead back
  // to the sample.
  EXPECT_EQ(values(msqlListDBs(sock)), (Names{"alpha", "gamma", "urlDB"}));
  EXPECT_FALSE(e2e::exists(srv->dir() + "/up.db"));

  ASSERT_EQ(status(msqlDropDB(sock, "gamma")), "0");
  ASSERT_EQ(status(msqlDropDB(sock, "alpha")), "0");
  EXPECT_EQ(values(msqlListDBs(sock)), Names{"urlDB"});
  EXPECT_FALSE(e2e::exists(srv->dbDir() + "/alpha.db"));
  // The -wal file is SQLite's write-ahead log. One left behind would lie beside a new database of
  // the same name, such as the alpha created next.
  EXPECT_FALSE(e2e::exists(srv->dbDir() + "/alpha.db-wal"));
  // The names are free again.
  EXPECT_EQ(status(msqlCreateDB(sock, "alpha")), "0");
}

TEST_F(AdminE2E, DatabaseAnotherClientUsesIsNotRemoved) {
  startWith();
  ASSERT_EQ(status(msqlCreateDB(sock, "busy")), "0");
  int other = msqlConnect(nullptr);
  ASSERT_GE(other, 0) << msqlErrMsg;
  // Selecting the database is what makes the other client a user of it. The table it creates is
  // there to be read again after the refusals.
  ASSERT_EQ(msqlSelectDB(other, "busy"), 0) << msqlErrMsg;
  ASSERT_EQ(run(other, "create table t (a int)"), "ok");

  EXPECT_EQ(status(msqlDropDB(sock, "busy")),
            "-1 Database 'busy' is in use by another client");
  EXPECT_EQ(status(msqlMoveDB(sock, "busy", "elsewhere")),
            "-1 Database 'busy' is in use by another client");
  // Copying is fine while it is in use.
  EXPECT_EQ(status(msqlCopyDB(sock, "busy", "busy_copy")), "0");
  // The other client's connection and its table have come through two refusals and a copy
  // unharmed.
  EXPECT_EQ(run(other, "select a from t"), "ok 0");

  // Once the other client has moved on, both work.
  ASSERT_EQ(msqlSelectDB(other, "urlDB"), 0) << msqlErrMsg;
  // The move has to come first, because the drop names the database by its new name.
  EXPECT_EQ(status(msqlMoveDB(sock, "busy", "elsewhere")), "0");
  EXPECT_EQ(status(msqlDropDB(sock, "elsewhere")), "0");
  msqlClose(other);
  EXPECT_TRUE(contains(srv->log(), "in use by another client")) << srv->log();
}

// The rule a = b is kept by each statement of the writer, so a row that breaks it in the copy
// would mean that half a change was copied.
TEST_F(AdminE2E, CopyIsAConsistentSnapshotWhileAClientWrites) {
  startWith();
  ASSERT_EQ(status(msqlCreateDB(sock, "live")), "0");
  ASSERT_EQ(msqlSelectDB(sock, "live"), 0) << msqlErrMsg;
  ASSERT_EQ(run(sock, "create table pairs (a int, b int)"), "ok");
  // Committed rows that may still sit in the write-ahead log, not yet in
  // the database file: a copy of the file alone would miss them.
  for (int i = 0; i < 200; i++)
    ASSERT_EQ(run(sock, "insert into pairs (a, b) values (" + std::to_string(i) +
                            ", " + std::to_string(i) + ")"),
              "ok");

  // A writer in a process of its own keeps inserting and updating pairs,
  // each statement keeping a = b, until it is told to stop.
  int stopPipe[2];
  // The pipe carries no data. Closing its last write end is the stop signal, which the child sees
  // as end of file.
  ASSERT_EQ(pipe(stopPipe), 0);
  // Output still in the stdio buffers would be duplicated by fork and could be printed by both
  // processes.
  fflush(nullptr);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child inherits a write end too. If it kept that open, the parent's close would never
    // give end of file and the loop would not stop.
    close(stopPipe[1]);
    // While the parent holds its end, a read now fails at once with -1 and the loop goes on. A
    // blocking read would stop the writer before its first insert.
    fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
    // The child needs a connection of its own: two processes on the inherited socket would mix up
    // their requests and replies.
    int w = msqlConnect(nullptr);
    if (w < 0 || msqlSelectDB(w, "live") != 0) _exit(1);
    char c;
    // Round 1000 inserts (1000, 1000) and then turns the row with a = 0 into (1000, 1000), as 1000
    // % 200 is 0. Round 1001 does the same for a = 1. The read returns 0 at end of file, which
    // ends the loop.
    for (int i = 1000; read(stopPipe[0], &c, 1) < 0; i++) {
      std::string n = std::to_string(i);
      if (msqlQuery(w, ("insert into pairs (a, b) values (" + n + ", " + n + ")")
                           .c_str()) < 0 ||
          msqlQuery(w, ("update pairs set a = " + n + ", b = " + n +
                        " where a = " + std::to_string(i % 200))
                           .c_str()) < 0)
        _exit(2);
    }
    // _exit skips the exit handlers and buffers copied from the test process. The codes tell the
    // cases apart: 1 for no connection or database, 2 for a failed statement, 0 for a normal stop.
    _exit(0);
  }
  close(stopPipe[0]);
  ASSERT_EQ(status(msqlCopyDB(sock, "live", "frozen")), "0");
  // Closed only once the copy has been answered, so the writer is not told to stop while the copy
  // is being made.
  close(stopPipe[1]);
  int st = 0;
  waitpid(writer, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

  ASSERT_EQ(msqlSelectDB(sock, "frozen"), 0) << msqlErrMsg;
  std::string all = run(sock, "select a from pairs");
  ASSERT_EQ(all.compare(0, 3, "ok "), 0) << all;
  // run answers "ok N" for a select, so the number starts at offset 3: "ok 257" gives 257.
  int copied = atoi(all.c_str() + 3);
  // How many inserts the writer got in before the copy is a matter of timing. The 200 rows
  // committed before the fork are the certain minimum.
  EXPECT_GE(copied, 200);
  EXPECT_EQ(run(sock, "select a from pairs where a <> b"), "ok 0");
  // The copy is a database in its own right.
  EXPECT_EQ(run(sock, "insert into pairs (a, b) values (-1, -1)"), "ok");
}

// Every administration request a user other than the admin user sends.
std::string tryAllAdministration(const std::string &label) {
  // Gathers the answers as text instead of asserting, so the caller can compare the whole session
  // at once. The later requests still count if the earlier ones are refused, because one
  // connection is used throughout.
  std::string out;
  int s = msqlConnect(nullptr);
  if (s < 0) return label + " can't connect: " + msqlErrMsg;
  out += "create " + status(msqlCreateDB(s, "mine")) + "\n";
  out += "drop " + status(msqlDropDB(s, "urlDB")) + "\n";
  out += "copy " + status(msqlCopyDB(s, "urlDB", "mine")) + "\n";
  out += "move " + status(msqlMoveDB(s, "urlDB", "mine")) + "\n";
  out += "reload " + status(msqlReloadAcls(s)) + "\n";
  out += "shutdown " + status(msqlShutdown(s)) + "\n";
  // The connection stays open and serves what the user may do.
  out += "select " + status(msqlSelectDB(s, "urlDB")) + "\n";
  out += "query " + run(s, "select amount from url where amount = 9") + "\n";
  msqlClose(s);
  return out;
}

TEST_F(AdminE2E, NonAdminLocalUserIsRefused) {
  // admin_user stays root.  As root, the other user is `nobody`; as any
  // other account, this account is the other user already.
  startWith(testsrv::ServerOptions(), false);
  // Filled in by asOtherLocalUser with the account the requests were made under, which the
  // expected messages need.
  std::string who;
  std::string out = e2e::asOtherLocalUser(*srv, &who, [] {
    return tryAllAdministration("other user");
  });
  // For root, the admin user here, the refusals below would not be expected at all.
  ASSERT_NE(who, "root");
  const std::string deny = "-1 Access denied: user '" + who + "' may not ";
  const std::string tail = "; only the admin user 'root' may\n";
  // Each line joins the request, the refusal, the action and the tail, as in "create -1 Access
  // denied: user 'nobody' may not create databases; only the admin user 'root' may". The last two
  // lines show that reading stays allowed.
  EXPECT_EQ(out, "create " + deny + "create databases" + tail +
                     "drop " + deny + "drop databases" + tail +
                     "copy " + deny + "copy databases" + tail +
                     "move " + deny + "move databases" + tail +
                     "reload " + deny + "reload the access rules" + tail +
                     "shutdown " + deny + "shut down the server" + tail +
                     "select 0\nquery ok 2\n")
      << srv->log();
  EXPECT_TRUE(srv->running());
  if (testsrv::onPostgresql()) {
    // No database was made or removed: the list is the sample alone.
    testsrv::useServer(*srv);
    int lister = msqlConnect(nullptr);
    ASSERT_GE(lister, 0) << msqlErrMsg;
    EXPECT_EQ(e2e::values(msqlListDBs(lister)), std::vector<std::string>{"urlDB"});
    msqlClose(lister);
  } else {
    // A mine.db would mean that the create, copy or move went through, and a missing urlDB.db that
    // the drop or move did.
    EXPECT_FALSE(e2e::exists(srv->dbDir() + "/mine.db"));
    EXPECT_TRUE(e2e::exists(srv->dbDir() + "/urlDB.db"));
  }
  EXPECT_TRUE(contains(srv->log(), "refused: Access denied: user '" + who +
                                       "' may not shut down the server"))
      << srv->log();
}

TEST_F(AdminE2E, TcpClientsMayReadOnlyAndNeverAdminister) {
  testsrv::ServerOptions o;
  o.tcp = true;
  startWith(o);
  // A host name selects TCP, while nullptr elsewhere in these tests means the UNIX socket. The
  // access rules depend on that difference, not on who the user is.
  int tcp = msqlConnect("127.0.0.1");
  ASSERT_GE(tcp, 0) << msqlErrMsg << srv->log();
  const std::string deny = "-1 Access denied: TCP clients may not ";
  const std::string tail = "; administration needs the UNIX socket";
  EXPECT_EQ(status(msqlCreateDB(tcp, "mine")), deny + "create databases" + tail);
  EXPECT_EQ(status(msqlDropDB(tcp, "urlDB")), deny + "drop databases" + tail);
  EXPECT_EQ(status(msqlCopyDB(tcp, "urlDB", "x")), deny + "copy databases" + tail);
  EXPECT_EQ(status(msqlMoveDB(tcp, "urlDB", "x")), deny + "move databases" + tail);
  EXPECT_EQ(status(msqlReloadAcls(tcp)), deny + "reload the access rules" + tail);
  EXPECT_EQ(status(msqlShutdown(tcp)), deny + "shut down the server" + tail);

  ASSERT_EQ(msqlSelectDB(tcp, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(run(tcp, "select amount from url where amount = 9"), "ok 2");
  EXPECT_EQ(values(msqlListTables(tcp)), Names{"url"});
  // Rows, tables, indexes and sequences are all covered, and each attempt must give the same
  // message, naming the selected database rather than the table.
  const char *writes[] = {"update url set cache = 0",
                          "insert into url (amount) values (1)",
                          "delete from url", "create table x (a int)",
                          "drop table url", "create index i on url (amount)",
                          "create sequence on url"};
  for (const char *w : writes)
    EXPECT_EQ(run(tcp, w), "error: Access denied: TCP clients may not write 'urlDB'")
        << w;
  // The full 25 rows show that the refused insert and delete changed nothing.
  EXPECT_EQ(run(tcp, "select amount from url"), "ok 25");
  msqlClose(tcp);
  EXPECT_TRUE(srv->running());
}

TEST_F(AdminE2E, AccessFileRulesAreHonouredAndReloaded) {
  testsrv::ServerOptions o;
  o.tcp = true;
  startWith(o);
  const std::string me = e2e::myName();
  // Created before the restart, as the rules set up next have no section for hidden and would keep
  // this user out of it.
  ASSERT_EQ(status(msqlCreateDB(sock, "scratch")), "0");
  ASSERT_EQ(status(msqlCreateDB(sock, "hidden")), "0");
  // There is no [*] section, so a database without its own section, here hidden, is closed to this
  // user. For scratch, write alone is given and includes reading. A # starts a comment even after
  // a value.
  restartWithRules("# who may use what\n"
                   "[urlDB]\n"
                   "read = someone, " + me + "   # not write\n"
                   "tcp = none\n"
                   "\n"
                   "[scratch]\n"
                   "write = " + me + "\n"
                   "tcp = write\n");
  // Only the databases this user may read are listed.
  EXPECT_EQ(values(msqlListDBs(sock)), (Names{"scratch", "urlDB"}));
  EXPECT_EQ(status(msqlSelectDB(sock, "hidden")),
            "-1 Access denied: user '" + me + "' may not read 'hidden'");
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(run(sock, "select amount from url where amount = 9"), "ok 2");
  const std::string noWrite =
      "error: Access denied: user '" + me + "' may not write 'urlDB'";
  EXPECT_EQ(run(sock, "update url set cache = 0"), noWrite);
  // Creating a sequence counts as a write to the database, like the update before it.
  EXPECT_EQ(run(sock, "create sequence on url"), noWrite);
  ASSERT_EQ(msqlSelectDB(sock, "scratch"), 0) << msqlErrMsg;
  EXPECT_EQ(run(sock, "create table t (a int)"), "ok");

  int tcp = msqlConnect("127.0.0.1");
  ASSERT_GE(tcp, 0) << msqlErrMsg;
  EXPECT_EQ(status(msqlSelectDB(tcp, "urlDB")),
            "-1 Access denied: TCP clients may not read 'urlDB'");
  // tcp = none takes urlDB out of the TCP client's list even though the same person may read it
  // over the UNIX socket.
  EXPECT_EQ(values(msqlListDBs(tcp)), Names{"scratch"});
  ASSERT_EQ(msqlSelectDB(tcp, "scratch"), 0) << msqlErrMsg;
  EXPECT_EQ(run(tcp, "insert into t (a) values (1)"), "ok");

  // New rules take effect at the reload, also for connections already open.
  e2e::writeFile(accessPath(), "[*]\nwrite = *\ntcp = read\n");
  ASSERT_EQ(status(msqlReloadAcls(sock)), "0");
  EXPECT_EQ(values(msqlListDBs(sock)), (Names{"hidden", "scratch", "urlDB"}));
  // This connection selected scratch and wrote to it under the old rules. The refusal shows that
  // rights are checked for each statement, not just at the selection.
  EXPECT_EQ(run(tcp, "insert into t (a) values (2)"),
            "error: Access denied: TCP clients may not write 'scratch'");
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(run(sock, "update url set cache = 0 where amount = 9"), "ok");

  // A file that does not parse is refused with its line, and the rules in
  // force stay.
  struct Broken {
    const char *text, *line;
  };
  const Broken broken[] = {
      {"[urlDB]\nread me\n", "line 2: expected NAME = VALUE"},
      {"read = *\n", "line 1: 'read' outside a section"},
      {"[*]\n[bad-name]\n", "line 2: 'bad-name' is not a database name"},
      {"[urlDB]\n\n# c\ntcp = maybe\n", "line 4: tcp takes none, read or write"},
      {"[urlDB]\n[urlDB]\n", "line 2: second section [urlDB]"},
      {"[urlDB]\nread = a:b\n", "line 2: 'a:b' is not a user name"},
      {"[urlDB]\ncolour = red\n", "line 2: unknown setting 'colour'"},
      {"[urlDB\n", "line 1: a section is written [NAME]"},
  };
  for (const Broken &b : broken) {
    e2e::writeFile(accessPath(), b.text);
    std::string got = status(msqlReloadAcls(sock));
    EXPECT_TRUE(contains(got, "-1 Reload failed, rules unchanged: access file "))
        << got;
    EXPECT_TRUE(contains(got, b.line)) << b.text << " -> " << got;
  }
  // Writing urlDB is allowed by the [*] rules alone, so this shows that they outlived each failed
  // reload.
  EXPECT_EQ(run(sock, "update url set cache = 1 where amount = 9"), "ok");
  unlink(accessPath().c_str());
  EXPECT_TRUE(contains(status(msqlReloadAcls(sock)), "can't read access file"));
  // One row: the insert under the first rules was stored, the one after the reload was not. The
  // read itself shows that the missing file left the rules in force too.
  EXPECT_EQ(run(tcp, "select a from t"), "ok 1");
  msqlClose(tcp);
}

TEST_F(AdminE2E, ServerWithABrokenAccessFileDoesNotStart) {
  testsrv::ServerOptions o;
  // The server is built by hand because startWith is for one that comes up. Its folder exists
  // before the start, so the access file can be put there first.
  srv.reset(new testsrv::TestServer(o));
  std::string path = srv->dir() + "/access.rules";
  e2e::writeFile(path, "[urlDB]\nwrite = me\nread\n");
  srv->setExtraArgs({"--access", path});
  EXPECT_FALSE(srv->start());
  EXPECT_TRUE(contains(srv->log(), "line 3: expected NAME = VALUE")) << srv->log();
}

TEST_F(AdminE2E, ShutdownAnswersThenStopsAsOnTerm) {
  startWith();
  int bystander = msqlConnect(nullptr);
  ASSERT_GE(bystander, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(bystander, "urlDB"), 0) << msqlErrMsg;

  // The client gets its answer before the server goes down, so a success here is no proof that the
  // process has ended; waitExit settles that.
  ASSERT_EQ(status(msqlShutdown(sock)), "0");
  int st = srv->waitExit();
  ASSERT_NE(st, -1) << "server still running after the shutdown request";
  // A normal exit with status 0, as opposed to death by a signal, goes with the removal of the
  // socket and the pid file checked next.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_FALSE(e2e::exists(srv->socketPath()));
  EXPECT_FALSE(e2e::exists(srv->pidFile()));
  EXPECT_TRUE(contains(srv->log(), "shutdown requested")) << srv->log();
  EXPECT_TRUE(contains(srv->log(), "stopped")) << srv->log();
  // The other client finds the server gone.
  EXPECT_EQ(msqlQuery(bystander, "select amount from url"), -1);
  EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
  msqlClose(sock);
  // Marks the connection as closed, so that its number is not taken for an open descriptor later.
  sock = -1;
}

} // namespace
