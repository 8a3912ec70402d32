// urlsql run on statements from standard input, -e and files, against a
// private urlstatd: the results in each format, the commands, where errors
// stop a script and the exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbclient.h"
#include "monitor_helpers.h"
#include "test_server.h"

using monitortest::Result;
using monitortest::urlsql;
using monitortest::withoutTimes;

namespace {

// A fresh server with the sample urlDB and a small table of its own.
class Script : public ::testing::Test {
 protected:
  // Runs before each test on a fixture of its own, so a test may change or drop tables without
  // upsetting the next. The three rows carry what the formats must treat with care: a NULL, quotes
  // and a comma. If the set-up fails, the ASSERTs keep the test body from running.
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    Result r = run({"-d", "urlDB"},
                "create table pet (name char(20) not null, legs int, note text(100));\n"
                "insert into pet (name, legs, note) values ('cat', 4, 'says \"miau\"');\n"
                "insert into pet (name, legs, note) values ('bird', 2, NULL);\n"
                "insert into pet (name, legs, note) values ('snake', 0, 'a, b');\n");
    ASSERT_EQ(r.exit(), 0) << r.err;
  }
  // Each call is a new urlsql process with its own connection, so nothing such as the database in
  // use carries over from one call to the next; only what was stored in the server does.
  Result run(const std::vector<std::string> &args, const std::string &input = "") {
    return urlsql(args, input, srv.configPath());
  }
  testsrv::TestServer srv;
};

// The three rows ordered by name, as withoutTimes() leaves them, with (T) for the elapsed time.
// Comparing raw output with this would fail.
const char kPets[] =
    " name  | legs | note\n"
    "-------+------+-------------\n"
    " bird  |    2 | NULL\n"
    " cat   |    4 | says \"miau\"\n"
    " snake |    0 | a, b\n"
    "3 rows (T)\n";

// Aligned output ends each statement with a row count or status line, while CSV and TSV print the
// data alone: the update in the CSV case leaves no trace. In the case of the writes, legs < 3
// matches bird (2) and snake (0), hence 2 rows affected.
TEST_F(Script, ResultsAndStatusLines) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {"a table with NULL and its row count", {"-d", "urlDB"},
       "select name, legs, note from pet order by name;\n", kPets},
      {"over several lines, ended by \\g", {"-d", "urlDB"},
       "select name, legs, note\n  from pet\n  order by name \\g\n", kPets},
      {"no rows", {"-d", "urlDB"}, "select name from pet where legs > 4;\n",
       " name\n------\n0 rows (T)\n"},
      {"writes count their rows", {"-d", "urlDB"},
       "update pet set legs = 3 where legs < 3;\n"
       "insert into pet (name, legs) values ('ant', 6);\n"
       "delete from pet where legs = 99;\n"
       "create table other (n int);\n"
       "drop table other;\n",
       "2 rows affected (T)\n1 row affected (T)\n0 rows affected (T)\nOK (T)\nOK (T)\n"},
      {"the last statement needs no terminator", {"-d", "urlDB"},
       "select name from pet where legs = 4", " name\n------\n cat\n1 row (T)\n"},
      {"CSV", {"-d", "urlDB", "--csv"},
       "select name, legs, note from pet order by name;\n"
       "update pet set legs = 4 where name = 'cat';\n",
       "name,legs,note\nbird,2,\ncat,4,\"says \"\"miau\"\"\"\nsnake,0,\"a, b\"\n"},
      {"TSV", {"-d", "urlDB", "--tsv"},
       "select name, legs, note from pet order by name;\n",
       "name\tlegs\tnote\nbird\t2\t\\N\ncat\t4\tsays \"miau\"\nsnake\t0\ta, b\n"},
      {"-e", {"-d", "urlDB", "-e", "select name from pet where legs = 0"}, "",
       " name\n-------\n snake\n1 row (T)\n"},
      {"-e given twice, with a command", {"-d", "urlDB", "--csv", "-e", "\\d", "-e",
       "select name from pet where legs = 2; select legs from pet where legs = 0"}, "",
       "Table\npet\nurl\nname\nbird\nlegs\n0\n"},
      {"- reads standard input", {"-d", "urlDB", "--csv", "-"},
       "select legs from pet where name = 'cat';", "legs\n4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(srv.restart()) << srv.log();  // fresh copies of the rows
    // The table outlives a restart, so it is this delete and the inserts that undo what an earlier
    // case wrote. Without them the TSV case would find bird with 3 legs and an extra ant.
    Result r = run({"-d", "urlDB", "-e",
                 "delete from pet; "
                 "insert into pet (name, legs, note) values ('cat', 4, 'says \"miau\"'); "
                 "insert into pet (name, legs, note) values ('bird', 2, NULL); "
                 "insert into pet (name, legs, note) values ('snake', 0, 'a, b')"});
    ASSERT_EQ(r.exit(), 0) << r.err;
    r = run(c.args, c.input);
    // Elapsed times differ from run to run, so they are masked before the comparison; CSV and TSV
    // output has none and passes through unchanged.
    EXPECT_EQ(withoutTimes(r.out), c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit(), 0);
  }
}

// The inputs here only read, so the cases share the rows from SetUp() without restoring them. In
// the \q case the statement after it would fail if it ran, so the empty standard error shows that
// reading stopped there.
TEST_F(Script, Commands) {
  struct Case {
    const char *what;
    std::string input;
    std::string out;
  } cases[] = {
      {"\\l", "\\l\n", " Database\n----------\n urlDB\n1 row (T)\n"},
      {"\\d", "\\d\n", " Table\n-------\n pet\n url\n2 rows (T)\n"},
      {"\\d TABLE", "\\d pet\n",
       " Column | Type | Length | Not null | Unique\n"
       "--------+------+--------+----------+--------\n"
       " name   | CHAR |     20 | yes      | no\n"
       " legs   | INT  |      4 | no       | no\n"
       " note   | TEXT |    100 | no       | no\n"
       "3 rows (T)\n"},
      {"\\d TABLE; with the semicolon", "\\d pet;\n",
       " Column | Type | Length | Not null | Unique\n"
       "--------+------+--------+----------+--------\n"
       " name   | CHAR |     20 | yes      | no\n"
       " legs   | INT  |      4 | no       | no\n"
       " note   | TEXT |    100 | no       | no\n"
       "3 rows (T)\n"},
      {"\\g alone runs the last statement again",
       "select legs from pet where name = 'cat';\n\\g\n",
       " legs\n------\n    4\n1 row (T)\n legs\n------\n    4\n1 row (T)\n"},
      {"\\q ends the input", "select legs from pet where name = 'cat';\n\\q\nselect nothing;\n",
       " legs\n------\n    4\n1 row (T)\n"},
      {"\\? lists the commands", "\\?\n", "..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run({"-d", "urlDB"}, c.input);
    // "..." stands for output that isn't compared as a whole. For the help text it is enough that
    // every command appears, indented by two blanks and followed by one, so the wording can change
    // freely.
    if (c.out == "...") {
      for (const char *cmd : {"\\l", "\\d", "\\d TABLE", "\\u DB", "\\i FILE", "\\g", "\\q", "\\?"})
        EXPECT_NE(r.out.find("  " + std::string(cmd) + " "), std::string::npos) << cmd;
    } else {
      EXPECT_EQ(withoutTimes(r.out), c.out);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit(), 0);
  }
}

TEST_F(Script, UseSelectsTheDatabase) {
  ASSERT_EQ(run({"admin", "create", "zoo"}).exit(), 0);
  Result r = run({"--csv"},
              "\\u zoo\ncreate table cage (n int);\n\\d\n\\u urlDB\n\\d\n");
  EXPECT_EQ(r.out, "Table\ncage\nTable\npet\nurl\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit(), 0);

  r = run({"-d", "zoo", "--csv", "-e", "\\d"});
  EXPECT_EQ(r.out, "Table\ncage\n");
  EXPECT_EQ(r.exit(), 0);
}

TEST_F(Script, IncludeRunsAFile) {
  const std::string inner = monitortest::writeTempFile(
      srv.dir(), "inner.sql", "select legs\n  from pet where name = 'cat';\n");
  // The include comes first, so inner.sql's result must be printed before that of the statement
  // after it: legs 4, then name bird.
  const std::string outer = monitortest::writeTempFile(
      srv.dir(), "outer.sql", "\\i " + inner + "\nselect name from pet where legs = 2;\n");
  Result r = run({"-d", "urlDB", "--csv"}, "\\i " + outer + "\n");
  EXPECT_EQ(r.out, "legs\n4\nname\nbird\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit(), 0);

  // A file given on the command line, the same way.
  r = run({"-d", "urlDB", "--csv", outer});
  EXPECT_EQ(r.out, "legs\n4\nname\nbird\n");
  EXPECT_EQ(r.exit(), 0);

  // A file that includes itself stops at a depth.
  const std::string loop = monitortest::writeTempFile(srv.dir(), "loop.sql", "");
  // Written twice because the file has to contain its own path, which is known only once the
  // first, empty version has been made.
  monitortest::writeTempFile(srv.dir(), "loop.sql", "\\i " + loop + "\n");
  r = run({"-d", "urlDB", loop});
  EXPECT_NE(r.err.find("include each other more than 16 deep"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit(), 1);
}

TEST_F(Script, ErrorsStopAScriptUnlessToldToGoOn) {
  const std::string file = monitortest::writeTempFile(
      srv.dir(), "bad.sql",
      "select legs from pet where name = 'cat';\n"
      "\n"
      "select legs\n  from urll;\n"
      "select name from pet where legs = 2;\n");
  const std::string inner = monitortest::writeTempFile(
      srv.dir(), "inner.sql", "select legs from pet where name = 'bird';\nbogus;\n");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    // The whole of standard error, or "..." where only the place is checked, as the rest of the
    // message is not pinned down here. Errors in -e text carry no file and line.
    std::string err;
  } cases[] = {
      {"standard input stops", {"-d", "urlDB", "--csv"},
       "select legs from pet where name = 'cat';\nselect * from urll;\n"
       "select name from pet where legs = 2;\n",
       "legs\n4\n", "urlsql: <stdin>:2: Unknown table 'urll'\n"},
      {"a file stops, naming the line the statement began on", {"-d", "urlDB", "--csv", file}, "",
       "legs\n4\n", "urlsql: " + file + ":3: Unknown table 'urll'\n"},
      {"--continue goes on", {"-d", "urlDB", "--csv", "--continue", file}, "",
       "legs\n4\nname\nbird\n", "urlsql: " + file + ":3: Unknown table 'urll'\n"},
      {"-e stops", {"-d", "urlDB", "--csv", "-e", "select * from urll; select legs from pet where name = 'cat'"}, "",
       "", "urlsql: Unknown table 'urll'\n"},
      {"an included file stops the includer", {"-d", "urlDB", "--csv"},
       "\\i " + inner + "\nselect legs from pet where name = 'cat';\n",
       "legs\n2\n", "urlsql: " + inner + ":2: Syntax error near 'bogus'\n"},
      {"an unknown command", {"-d", "urlDB"}, "\\x\nselect 1;\n", "",
       "urlsql: <stdin>:1: unknown command \\x; \\? lists the commands\n"},
      {"a command without its argument", {"-d", "urlDB"}, "\\u\n", "",
       "urlsql: <stdin>:1: usage: \\u DB\n"},
      {"an unknown database", {"-d", "urlDB"}, "\\u nosuch\n", "", "..."},
      {"no database in use", {}, "\\d\n", "",
       "urlsql: <stdin>:1: no database in use; \\u DB selects one\n"},
      {"\\g with nothing before it", {"-d", "urlDB"}, "\\g\n", "",
       "urlsql: <stdin>:1: no statement to run again\n"},
      {"a missing include file", {"-d", "urlDB"}, "\\i /nonexistent/x.sql\n", "",
       "urlsql: <stdin>:1: can't read /nonexistent/x.sql: No such file or directory\n"},
      {"a folder to include", {"-d", "urlDB"}, "\\i " + srv.dir() + "\n", "",
       "urlsql: <stdin>:1: \\i " + srv.dir() + ": not a regular file\n"},
      {"a device without end to include", {"-d", "urlDB"}, "\\i /dev/zero\n", "",
       "urlsql: <stdin>:1: \\i /dev/zero: not a regular file\n"},
      {"a folder as the file to run", {"-d", "urlDB", srv.dir()}, "", "",
       "urlsql: " + srv.dir() + ":1: can't read on: Is a directory\n"},
      {"a line longer than a statement can be", {"-d", "urlDB", "--csv"},
       "select legs from pet where name = 'cat';\n" + std::string(131072, 'x') + "\n",
       "legs\n4\n",
       "urlsql: <stdin>:2: can't read on: a line longer than 131071 bytes, the "
       "longest statement there can be\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The output is compared with its times unmasked, which works because the cases that print
    // results use --csv. The overlong line is 131072 bytes, one more than the limit of 131071, and
    // the statement before it must still have run.
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "...")
      EXPECT_EQ(r.err.rfind("urlsql: <stdin>:1: ", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    // Even with --continue, where the later statements succeed, one failed statement makes the
    // exit status 1.
    EXPECT_EQ(r.exit(), 1);
  }
}

TEST_F(Script, UsageAndStartFailures) {
  const std::string usage = "Try 'urlsql --help'.\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    // 2 for a command line that makes no sense, 1 for one that is well formed but fails when
    // carried out, such as a missing file or database.
    int exit;
    std::string err;  // its first line
  } cases[] = {
      {"an unknown option", {"--frob"}, 2, "urlsql: unknown option '--frob'"},
      {"an option without its value", {"-d"}, 2, "urlsql: option '-d' needs a value"},
      {"two files", {"a.sql", "b.sql"}, 2, "urlsql: more than one FILE"},
      {"-e and a file", {"-e", "select 1", "a.sql"}, 2, "urlsql: -e does not go with FILE"},
      {"admin without a subcommand", {"admin"}, 2, "urlsql: admin needs a subcommand"},
      {"an unknown admin subcommand", {"admin", "grow"}, 2, "urlsql: unknown admin subcommand 'grow'"},
      {"admin create without a name", {"admin", "create"}, 2, "urlsql: usage: urlsql admin create DB"},
      {"admin copy with one name", {"admin", "copy", "urlDB"}, 2, "urlsql: usage: urlsql admin copy FROM TO"},
      {"a missing file", {"/nonexistent/x.sql"}, 1,
       "urlsql: can't read /nonexistent/x.sql: No such file or directory"},
      {"an unknown database", {"-d", "nosuch", "-e", "select 1"}, 1,
       "urlsql: can't use database nosuch: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args);
    EXPECT_EQ(r.exit(), c.exit);
    // Cuts standard error to its first line, then to the length of the expected text, so an
    // expectation may be just the beginning of the message. The unknown database needs this, since
    // a reason follows the colon.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, c.err.size()), c.err) << r.err;
    // Errors about an admin subcommand, or that spell out a usage line, are exempt; the other
    // command line errors must also point to --help.
    if (c.exit == 2 && r.err.find("subcommand") == std::string::npos &&
        r.err.find("usage:") == std::string::npos) {
      EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Script, NoServer) {
  srv.stop();
  Result r = run({"-e", "select 1"});
  EXPECT_EQ(r.exit(), 1);
  // rfind() from position 0 can match only at the start, so this tests a prefix; the reason after
  // the colon is left open.
  EXPECT_EQ(r.err.rfind("urlsql: can't connect to Localhost via UNIX socket: ", 0), 0u)
      << r.err;
}

TEST_F(Script, UnreadableConfigurationIsOneLine) {
  // The helper also sets MSQL_CONF_FILE to a readable file and the server is running, so the
  // failure shows that -c takes precedence and that there is no falling back.
  Result r = run({"-c", "/nonexistent/client.conf", "-e", "select 1"});
  EXPECT_EQ(r.exit(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "urlsql: can't read configuration file /nonexistent/client.conf: No such file or "
            "directory\n");
}

TEST_F(Script, VersionAndHelp) {
  Result r = run({"--version"});
  // The version comes from the client library's header at compile time, so this line needs no
  // change when the version does.
  EXPECT_EQ(r.out, std::string("urlsql (urlstat) ") + DBCLIENT_VERSION +
                       ", client protocol 23\n");
  EXPECT_EQ(r.exit(), 0);
  r = run({"--help"});
  EXPECT_EQ(r.out.rfind("Usage: urlsql [OPTION]... [FILE]\n", 0), 0u) << r.out;
  for (const char *word : {"--database", "--execute", "--host", "--config", "--csv",
                           "--tsv", "--continue", "--version", "admin create DB"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  EXPECT_EQ(r.exit(), 0);
}

// A server that went away between two statements: the statement that meets
// the closed connection fails, and the next one connects again, to the
// database that was in use.
TEST_F(Script, ConnectsAgainAfterTheServerWentAway) {
  // Pipes and a fork instead of run(), which hands over the whole input at once: here the server
  // must restart between two statements of one session.
  int in[2], out[2], err[2];
  // Close-on-exec, so that the server the test restarts keeps no end of
  // them open.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The copies made by dup2() don't inherit close-on-exec, so urlsql keeps descriptors 0, 1 and
    // 2 while the original pipe ends close at exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setenv("MSQL_CONF_FILE", srv.configPath().c_str(), 1);
    execl(URLSQL_PATH, "urlsql", "-d", "urlDB", "--csv", "--continue",
          static_cast<char *>(nullptr));
    // Reached only if execl() fails. _exit() leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  // The parent must give up the child's ends: while it held err[1] open, the loop that reads
  // errors to the end would never see an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  auto say = [&](const std::string &text) {
    ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // Reads standard output until it holds want, for up to 10 seconds.
  std::string shown;
  auto waitFor = [&](const std::string &want) {
    // Up to 100 rounds of at most 100 ms. The text read accumulates in shown, so an answer that
    // arrives in pieces is still found; an end of file or a read error ends the wait early.
    for (int i = 0; i < 100 && shown.find(want) == std::string::npos; ++i) {
      struct pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
      }
    }
    return shown.find(want) != std::string::npos;
  };

  say("select legs from pet where name = 'cat';\n");
  // Waits for the answer before the restart, so that the connection is open and idle when the
  // server goes away.
  EXPECT_TRUE(waitFor("legs\n4\n")) << shown;
  ASSERT_TRUE(srv.restart()) << srv.log();
  // The statement for bird meets the closed connection and is lost, not repeated; with --continue
  // the one for snake follows on a new connection.
  say("select legs from pet where name = 'bird';\n"
      "select legs from pet where name = 'snake';\n");
  // The end of its input makes urlsql finish, which in turn ends the reading of its standard error
  // below.
  close(in[1]);
  EXPECT_TRUE(waitFor("legs\n0\n")) << shown;
  std::string errors;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  EXPECT_EQ(shown, "legs\n4\nlegs\n0\n");
  // (The client library adds a line of its own about the failed read.)
  EXPECT_NE(errors.find("urlsql: <stdin>:2: MSQL server has gone away\n"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("\nurlsql: the connection to the server was lost; connecting again\n"),
            std::string::npos)
      << errors;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Output into a pipe whose reader has gone: urlsql stops at once, instead
// of running the rest of its input on a connection the library has closed.
TEST_F(Script, StopsWhenItsOutputIsGone) {
  std::string input;
  // Many more statements than needed to reach the first write, so that going on after the failure
  // would have plenty left to run.
  for (int i = 0; i < 500; ++i) input += "select url_name from url;\n";
  const std::string inPath = monitortest::writeTempFile(srv.dir(), "many.sql", input);
  const std::string errPath = srv.dir() + "/err";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);  // the reader is gone before anything is written
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    // An ignored signal stays ignored across exec, so the default is set here whatever the test
    // runner does. urlsql then has to deal with SIGPIPE itself, or the first write to the pipe
    // would kill it.
    signal(SIGPIPE, SIG_DFL);
    setenv("MSQL_CONF_FILE", srv.configPath().c_str(), 1);
    execl(URLSQL_PATH, "urlsql", "-d", "urlDB", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // False if a signal ended urlsql, so this tells an orderly stop with status 1 from a death by
  // SIGPIPE.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream errFile(errPath);
  // The extra parentheses around the first iterator keep the line from being parsed as the
  // declaration of a function.
  std::string errors((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  EXPECT_EQ(errors, "");
}

}  // namespace
