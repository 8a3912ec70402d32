// The statement splitter: where statements and commands begin and end,
// over lines, texts and comments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "splitter.h"

namespace {

using urlsql::Piece;
using urlsql::Splitter;

// Feeds lines to a Splitter and compares the pieces it hands out with expected ones, which S and C
// build as statements and commands with the line they begin on. A Splitter carries state from one
// feed to the next: the statement begun, whether a quoted text is open, and the line number. The
// table of cases covers where pieces are cut, and the last two tests cover how finish and reset
// end a statement that has no terminator.
Piece S(const std::string &text, int line) {
  return Piece{Piece::Statement, text, line};
}
Piece C(const std::string &text, int line) {
  return Piece{Piece::Command, text, line};
}

// Writes the pieces as one string, so that a failed comparison prints both lists readably:
// S("select 1", 1) becomes "S@1[select 1] ".
std::string show(const std::vector<Piece> &pieces) {
  std::string out;
  for (const Piece &p : pieces)
    out += std::string(p.kind == Piece::Command ? "C" : "S") + "@" +
           std::to_string(p.line) + "[" + p.text + "] ";
  return out;
}

TEST(Splitter, CutsLinesIntoStatementsAndCommands) {
  // The terminator and the blanks before it are not part of a piece, but line breaks inside a
  // statement are kept. A comment is cut out up to the end of its line and the blank before it
  // stays, hence "select 1 \nfrom t". Empty lines count but begin nothing: a select on the second
  // line is reported at 2.
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    std::vector<Piece> pieces;  // what the lines complete
    bool pending;               // a statement begun and not ended after them
  } cases[] = {
      {"one statement", {"select 1;"}, {S("select 1", 1)}, false},
      {"no terminator yet", {"select 1"}, {}, true},
      {"over two lines", {"select a,", "  b from t;"}, {S("select a,\n  b from t", 1)}, false},
      {"two on a line", {"delete from a; delete from b;"},
       {S("delete from a", 1), S("delete from b", 1)}, false},
      {"the second begun", {"select 1; select"}, {S("select 1", 1)}, true},
      {"\\g ends one", {"select 1 \\g"}, {S("select 1", 1)}, false},
      {"\\g right after the text", {"select 1\\g"}, {S("select 1", 1)}, false},
      {"\\go is no terminator", {"select \\go"}, {}, true},
      {"a terminator on its own line", {"select 1", ";"}, {S("select 1", 1)}, false},
      {"; inside a text", {"insert into t values ('a;b');"},
       {S("insert into t values ('a;b')", 1)}, false},
      {"\\g inside a text", {"select 'x\\g' ;"}, {S("select 'x\\g'", 1)}, false},
      {"an escaped quote", {"select 'O\\'Brien;' from t;"},
       {S("select 'O\\'Brien;' from t", 1)}, false},
      {"an escaped backslash ends no text", {"select 'C:\\\\';"}, {S("select 'C:\\\\'", 1)}, false},
      {"a text over lines", {"insert into t values ('a", "b;c');"},
       {S("insert into t values ('a\nb;c')", 1)}, false},
      {"a text still open", {"select 'abc;"}, {}, true},
      {"a comment", {"select 1 -- no end; here", "from t;"},
       {S("select 1 \nfrom t", 1)}, false},
      {"a comment line alone", {"-- nothing to run"}, {}, false},
      {"-- inside a text", {"select '--x';"}, {S("select '--x'", 1)}, false},
      {"empty statements", {";;", " ; "}, {}, false},
      {"a command", {"\\d url"}, {C("\\d url", 1)}, false},
      {"a command with blanks around", {"   \\q   "}, {C("\\q", 1)}, false},
      {"a command after a statement", {"select 1; \\d"}, {S("select 1", 1), C("\\d", 1)}, false},
      {"\\g alone is a command", {"\\g"}, {C("\\g", 1)}, false},
      {"a backslash inside a statement", {"select \\d from t;"},
       {S("select \\d from t", 1)}, false},
      {"line numbers", {"", "select", "  1;", "\\l", "select 2;"},
       {S("select\n  1", 2), C("\\l", 4), S("select 2", 5)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new splitter for each case, so that lines count from 1 and no open statement or text is
    // carried over.
    Splitter splitter;
    std::vector<Piece> got;
    // feed adds to got and leaves the earlier pieces in place, so got ends up with the pieces of
    // all lines in order.
    for (const std::string &line : c.lines) splitter.feed(line, &got);
    EXPECT_EQ(show(got), show(c.pieces));
    EXPECT_EQ(splitter.pending(), c.pending);
  }
}

TEST(Splitter, FinishHandsOutTheStatementBegun) {
  Splitter splitter;
  std::vector<Piece> got;
  splitter.feed("select 1;", &got);
  splitter.feed("select", &got);
  splitter.feed("  2  ", &got);
  Piece rest;
  ASSERT_TRUE(splitter.finish(&rest));
  EXPECT_EQ(show({rest}), show({S("select\n  2", 2)}));
  EXPECT_FALSE(splitter.pending());
  // Handing out the rest empties the splitter, so a second call finds nothing.
  EXPECT_FALSE(splitter.finish(&rest));
}

TEST(Splitter, ResetDropsTheStatementAndAnOpenText) {
  Splitter splitter;
  std::vector<Piece> got;
  splitter.feed("insert into t values ('half", &got);
  EXPECT_TRUE(splitter.inText());
  splitter.reset();
  EXPECT_FALSE(splitter.pending());
  EXPECT_FALSE(splitter.inText());
  // The quote of the dropped text no longer swallows the terminator.
  splitter.feed("select 1;", &got);
  EXPECT_EQ(show(got), show({S("select 1", 2)}));
}

}  // namespace
