// The bytes of the two reports, printStat and printTopTen, against what
// writing each field to std::cout with std::setw gives (the layout the
// reports promise), for values of every length around the field widths,
// NULLs, empty names, reports longer than any buffer, another fill
// character, flags of std::cout set beforehand and a failed std::cout; and
// their place among printf's output, with std::left in effect afterwards.
// The rows come from a scripted peer.
#include <signal.h>

#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"
#include "urlstat.h"

using consoletest::captureStdout;
using testpeer::readPacket;
using testpeer::ScriptedPeer;
using testpeer::sendPacket;
using testpeer::Step;

namespace {

const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

using Value = std::optional<std::string>;
using Rows = std::vector<std::vector<Value>>;

const char kOk[] = "Query OK (altered by Vemlo)!!!!! \n";
const char kStatHeading[] = "*-*-*-*-*-*-*-*-*- URL STATISTICS *-*-*-*-*-*-*-*-*\n";
const char kStatFooter[] = "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";
const char kTopHeading[] = "*-*-*-*-*-*-*-*-*- TOP 10 *-*-*-*-*-*-*-*-*\n";
const char kTopFooter[] = "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";

std::string item(const Value &v) {
  return v ? std::to_string(v->size()) + ":" + *v : std::string("-2:");
}

// The whole reply to a select: header, rows, end, descriptions, end.
std::vector<Step> selectReply(const std::vector<std::string> &names, const Rows &rows) {
  std::vector<Step> s = {readPacket(),
                         sendPacket(std::to_string(rows.size()) + ":" +
                                    std::to_string(names.size()) + "\n")};
  for (const auto &r : rows) {
    std::string p;
    for (const Value &v : r) p += item(v);
    s.push_back(sendPacket(p));
  }
  s.push_back(sendPacket("-100:\n"));
  for (const std::string &n : names) {
    std::string p;
    for (const Value &v : std::vector<Value>{"url", n, "2", "255", "N", "N"}) p += item(v);
    s.push_back(sendPacket(p));
  }
  s.push_back(sendPacket("-100:\n"));
  return s;
}

// What the statistics report's lines are: each field written to a stream
// formatted as std::cout is, with std::left.
std::string statLines(const std::vector<std::string> &names, const Rows &rows) {
  std::ostringstream out;
  out.copyfmt(std::cout);
  out << std::left;
  for (const auto &r : rows) {
    for (size_t f = 0; f < names.size(); f++)
      out << std::setw(15) << names[f].c_str() << std::setw(6) << " - " << std::setw(20)
          << (r[f] ? r[f]->c_str() : "NULL") << "\n";
    out << "\n";
  }
  return out.str();
}

std::string topLines(const Rows &rows) {
  std::ostringstream out;
  out.copyfmt(std::cout);
  out << std::left;
  for (size_t i = 0; i < rows.size(); i++) {
    for (const Value &v : rows[i])
      out << std::setw(4) << (int)i << " - " << std::setw(15) << (v ? v->c_str() : "NULL");
    out << "\n";
  }
  return out.str();
}

// Values of every length around the widths of the fields, and beyond.
Rows mixedRows(size_t columns, int count) {
  const size_t lengths[] = {0, 1, 3, 4, 5, 7, 8, 14, 15, 16, 19, 20, 21, 31, 32, 33, 63, 64, 65, 200};
  Rows rows;
  for (int r = 0; r < count; r++) {
    std::vector<Value> row;
    for (size_t c = 0; c < columns; c++) {
      size_t k = (size_t)r * columns + c;
      if (k % 11 == 5) {
        row.push_back(std::nullopt);
        continue;
      }
      size_t n = lengths[k % (sizeof lengths / sizeof lengths[0])];
      std::string v;
      for (size_t i = 0; i < n; i++) v += (char)('a' + (k + i) % 26);
      row.push_back(v);
    }
    rows.push_back(row);
  }
  return rows;
}

class Report : public ::testing::Test {
 protected:
  void TearDown() override {
    std::cout.clear();
    std::cout.copyfmt(std::ios(nullptr));
    std::cout << std::left;  // as the reports leave it
  }

  std::string run(const std::vector<Step> &reply, void (*report)(int)) {
    ScriptedPeer peer(reply);
    std::string out = captureStdout([&] { report(peer.clientFd()); });
    peer.finish();
    closeServer(peer.clientFd());
    return out;
  }
};

const std::vector<std::string> kNames = {"url_name", "", "a_column_name_longer_than_15",
                                         "exactly15chars_", "amount", "x"};

TEST_F(Report, StatisticsLinesAreTheFieldsAsStreamsWriteThem) {
  Rows rows = mixedRows(kNames.size(), 40);
  EXPECT_EQ(run(selectReply(kNames, rows), printStat),
            kOk + std::string(kStatHeading) + statLines(kNames, rows) + kStatFooter);
}

TEST_F(Report, TopTenLinesAreTheFieldsAsStreamsWriteThem) {
  Rows rows = mixedRows(5, 40);
  std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(run(selectReply(names, rows), printTopTen),
            kOk + std::string(kTopHeading) + topLines(rows) + kTopFooter);
}

// Reports of several megabytes, values of thousands of bytes among them.
TEST_F(Report, LongReportsAreWholeAndInOrder) {
  Rows rows = mixedRows(kNames.size(), 6000);
  for (size_t r = 0; r < rows.size(); r += 500) rows[r][0] = std::string(3000 + r, 'L');
  std::string stat = run(selectReply(kNames, rows), printStat);
  EXPECT_EQ(stat, kOk + std::string(kStatHeading) + statLines(kNames, rows) + kStatFooter);
  EXPECT_GT(stat.size(), (size_t)2 << 20);
  std::string top = run(selectReply(kNames, rows), printTopTen);
  EXPECT_EQ(top, kOk + std::string(kTopHeading) + topLines(rows) + kTopFooter);
}

TEST_F(Report, AnotherFillCharacterAndNumberFlagsApply) {
  Rows rows = mixedRows(3, 12);
  std::vector<std::string> names = {"n", "a_name", "third"};
  std::cout.fill('.');
  std::cout << std::showpos;
  std::string stat = run(selectReply(names, rows), printStat);
  std::string top = run(selectReply(names, rows), printTopTen);
  EXPECT_EQ(stat, kOk + std::string(kStatHeading) + statLines(names, rows) + kStatFooter);
  EXPECT_EQ(top, kOk + std::string(kTopHeading) + topLines(rows) + kTopFooter);
  EXPECT_NE(stat.find("n.............. - ..."), std::string::npos) << stat.substr(0, 300);
  EXPECT_NE(top.find("+11. - "), std::string::npos) << top;
  std::cout << std::noshowpos << std::hex << std::uppercase;
  top = run(selectReply(names, rows), printTopTen);
  EXPECT_EQ(top, kOk + std::string(kTopHeading) + topLines(rows) + kTopFooter);
  EXPECT_NE(top.find("\nB... - "), std::string::npos) << top;
}

// The report keeps its place among printf's output and std::cout's, and
// std::left stays in effect afterwards.
TEST_F(Report, KeepsItsPlaceAndLeavesLeftAdjustment) {
  std::cout << std::right;
  Rows rows = mixedRows(2, 3);
  std::vector<std::string> names = {"a", "b"};
  ScriptedPeer peer(selectReply(names, rows));
  std::string out = captureStdout([&] {
    printf("before printf\n");
    std::cout << "before cout\n";
    printStat(peer.clientFd());
    printf("after printf\n");
    std::cout << std::setw(6) << "ab" << "|\n";
  });
  peer.finish();
  closeServer(peer.clientFd());
  EXPECT_EQ(out, "before printf\nbefore cout\n" + std::string(kOk) + kStatHeading +
                     statLines(names, rows) + kStatFooter + "after printf\nab    |\n");
}

// A failed std::cout prints nothing of the report and stays failed;
// printf's line still comes.
TEST_F(Report, AFailedStreamPrintsNothingOfTheReport) {
  Rows rows = mixedRows(2, 3);
  std::vector<std::string> names = {"a", "b"};
  std::cout.setstate(std::ios::badbit);
  EXPECT_EQ(run(selectReply(names, rows), printStat), kOk);
  EXPECT_TRUE(std::cout.bad());
  EXPECT_EQ(run(selectReply(names, rows), printTopTen), kOk);
  EXPECT_TRUE(std::cout.bad());
}

}  // namespace
