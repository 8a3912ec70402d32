/*
 * urlstat.cpp - connection, query runner, reports, URL-table upkeep and the
 * top-ten page cache of the URL statistics console.
 */
#include "urlstat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stdio_ext.h>

#include "dbclient.h"

namespace {

const char kNoPage[] = "NEJ";

/* The page text handed out by getHtml; replaced by the next fetch. */
std::string fetchedPage;

/* A null text is taken as empty, so no operation reads through null. */
const char *orEmpty(const char *text) { return text ? text : ""; }

/* True when the statement fits one request line.  Otherwise prints the
 * "Error: " line and the statement must not be sent. */
bool fitsRequest(const std::string &statement) {
  if (statement.size() <= URLSTAT_MAX_STATEMENT) return true;
  printf("Error: text too long: the statement would take %zu characters, "
         "at most %d fit\n",
         statement.size(), URLSTAT_MAX_STATEMENT);
  return false;
}

std::string octalDigits(int value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%o", static_cast<unsigned>(value));
  return digits;
}

/* Reads a whole text as a decimal count.  False for an empty text, any
 * stray character, or a value whose successor does not fit an int. */
bool readCount(const char *text, long long *value) {
  if (text == nullptr || *text == '\0') return false;
  const char *p = text;
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  for (const char *q = p; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v >= INT_MAX || v < INT_MIN) return false;
  *value = v;
  return true;
}

/* Copies n bytes from src to dst as memcpy does, those up to 32 bytes
 * with moves of a fixed size instead of a call; neither side is touched
 * outside its n bytes. */
inline void copyShort(char *dst, const char *src, size_t n) {
  if (n >= 16 && n <= 32) {
    memcpy(dst, src, 16);
    memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    memcpy(dst, src, n);
  }
}

/* The lines of a report, assembled in a large buffer and handed to
 * std::cout in large pieces, as they would have been written to it one
 * field at a time: each field left-adjusted (the reports set std::left) in
 * its width with std::cout's fill character.  std::cout shares stdio's
 * buffer, so the pieces keep their place among printf's output.  When
 * standard output is line-buffered (a terminal) each line is handed over as
 * it is complete, so that it shows at once as before.  A write that fails
 * leaves std::cout failed, as a failed field would have. */
class ReportWriter {
 public:
  ReportWriter() : fill_(std::cout.fill()), byLine_(__flbf(stdout) != 0) {
    buf_.reset(new char[kSize + kSlack]);
    memset(fills_, fill_, sizeof fills_);
  }
  ~ReportWriter() { flush(); }
  ReportWriter(const ReportWriter &) = delete;
  ReportWriter &operator=(const ReportWriter &) = delete;

  /* text of len bytes, then fill characters up to width. */
  void field(const char *text, size_t len, size_t width) {
    size_t padding = len < width ? width - len : 0;
    if (len + padding <= kShort && room(len + padding)) {
      char *at = buf_.get() + used_;
      copyShort(at, text, len);
      // Whole blocks of fill characters: the slack takes what is past.
      for (size_t done = 0; done < padding; done += sizeof fills_)
        memcpy(at + len + done, fills_, sizeof fills_);
      used_ += len + padding;
      return;
    }
    put(text, len);
    pad(padding);
  }
  void field(const char *text, size_t width) { field(text, strlen(text), width); }
  void put(const char *text, size_t len) {
    if (len <= kShort && room(len)) {
      copyShort(buf_.get() + used_, text, len);
      used_ += len;
      return;
    }
    if (len > kSize - used_) {
      flush();
      if (len > kSize) {
        std::cout.write(text, static_cast<std::streamsize>(len));
        return;
      }
    }
    memcpy(buf_.get() + used_, text, len);
    used_ += len;
  }
  void endLine() {
    if (used_ == kSize) flush();
    buf_[used_++] = '\n';
    if (byLine_) flush();
  }
  void flush() {
    if (used_ == 0) return;
    std::cout.write(buf_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  static const size_t kSize = (size_t)1 << 20;
  // Fields up to this long go the short way; the slack past kSize takes
  // the bytes a short copy or a block of fill characters writes beyond.
  static const size_t kShort = 64;
  static const size_t kSlack = 64;

  /* True when n more bytes fit, after handing the buffer over if need be. */
  bool room(size_t n) {
    if (n > kSize - used_) flush();
    return n <= kSize - used_;
  }
  void pad(size_t n) {
    while (n > 0) {
      if (used_ == kSize) flush();
      size_t take = n < kSize - used_ ? n : kSize - used_;
      memset(buf_.get() + used_, fill_, take);
      used_ += take;
      n -= take;
    }
  }
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  char fill_;
  char fills_[16];
  bool byLine_;
};

/* The start of a statistics line, the column's name and the separator in
 * their fields of 15 and 6, made once per column of a report. */
struct StatColumn {
  const FieldInfo *field = nullptr;
  bool made = false;
  std::string head;
};

void makeStatHead(StatColumn &column, const FieldInfo *field, char fill) {
  const char *name = orEmpty(field ? field->name : nullptr);
  std::string head = name;
  if (head.size() < 15) head.append(15 - head.size(), fill);
  head += " - ";
  head.append(3, fill);
  column.field = field;
  column.made = true;
  column.head = std::move(head);
}

}  // namespace

std::string urlMatch(const char *url) { return urlstat::urlMatch(orEmpty(url)); }

/* ---- Connection -------------------------------------------------------- */

void myDBconnect(int sock) {
  if (sock < 0)
    printf("NO CONNECTION!!! %s\n", msqlErrMsg);
  else
    printf("CONNECTED TO %s\n", orEmpty(msqlGetHostInfo()));
  if (msqlSelectDB(sock, "urlDB") < 0)
    printf("Error: %s\n", msqlErrMsg);
  else
    printf("Connected to %s\n", "urlDB");
}

void myDBconClose(int sock) { msqlClose(sock); }

/* ---- Query runner and reports ---------------------------------------- */

int runQuery(int sock, const char *statement) {
  if (msqlQuery(sock, statement) == -1) {
    printf("query failed: %s\n%s\n", orEmpty(statement), msqlErrMsg);
    return -1;
  }
  printf("Query OK (altered by Vemlo)!!!!! \n");
  return 1;
}

namespace {

// The opening both reports share: runs the select, stores its result, sets
// left adjustment and prints the heading.  Returns the result when it holds
// rows; otherwise prints the empty-result line (after a successful select),
// releases what was stored and returns null.
ResultHandle *openReport(int sock, const char *select, const char *heading) {
  if (runQuery(sock, select) == -1) return nullptr;
  ResultHandle *result = msqlStoreResult();
  std::cout << std::left;
  std::cout << heading;
  if (result == nullptr || result->rowCount == 0) {
    std::cout << "Der findes ingen resultater \n";
    msqlFreeResult(result);
    return nullptr;
  }
  return result;
}

}  // namespace

void printStat(int sock) {
  ResultHandle *result = openReport(
      sock,
      "select url_name, amount, cache, f_id, url_time, url_expires from url "
      "order by amount desc",
      "*-*-*-*-*-*-*-*-*- URL STATISTICS *-*-*-*-*-*-*-*-*\n");
  if (result == nullptr) return;
  int rows = result->rowCount;
  int fields = result->fieldCount;
  {
    // Each line: name, separator, value, left-adjusted in fields of 15, 6
    // and 20.
    ReportWriter out;
    std::vector<StatColumn> columns(fields > 0 ? (size_t)fields : 0);
    char fill = std::cout.fill();
    for (int r = 0; r < rows; ++r) {
      Row row = msqlFetchRow(result);
      if (row == nullptr) break;
      msqlFieldSeek(result, 0);
      for (int f = 0; f < fields; ++f) {
        FieldInfo *field = msqlFetchField(result);
        StatColumn &column = columns[(size_t)f];
        if (!column.made || column.field != field) makeStatHead(column, field, fill);
        out.put(column.head.data(), column.head.size());
        out.field(row[f] ? row[f] : "NULL", 20);
        out.endLine();
      }
      out.endLine();
    }
  }
  std::cout << "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";
  msqlFreeResult(result);
}

void printTopTen(int sock) {
  ResultHandle *result =
      openReport(sock, "select * from url where f_id <> 0 order by amount desc",
                 "*-*-*-*-*-*-*-*-*- TOP 10 *-*-*-*-*-*-*-*-*\n");
  if (result == nullptr) return;
  int rows = result->rowCount;
  int fields = result->fieldCount;
  {
    // Each value: the row's number, left-adjusted in a field of 4 as
    // std::cout formats numbers, the separator, the value in a field of 15.
    ReportWriter out;
    std::ostringstream number;
    number.copyfmt(std::cout);
    for (int i = 0; i < rows; ++i) {
      Row row = msqlFetchRow(result);
      if (row == nullptr) break;
      number.str(std::string());
      number << std::setw(4) << i;
      const std::string index = number.str();
      for (int f = 0; f < fields; ++f) {
        out.put(index.data(), index.size());
        out.put(" - ", 3);
        out.field(row[f] ? row[f] : "NULL", 15);
      }
      out.endLine();
    }
  }
  std::cout << "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";
  msqlFreeResult(result);
}

/* ---- URL table upkeep ------------------------------------------------- */

namespace {

std::string lookupStatement(const char *url) {
  return "select url_name from url where " + urlMatch(url);
}

}  // namespace

int findUrl(int sock, const char *url) {
  std::string statement = lookupStatement(url);
  if (!fitsRequest(statement)) return -1;
  return msqlQuery(sock, statement.c_str());
}

void insert_Url(int sock, const char *url, int cache, const char * /*unused*/,
                int fId) {
  // Nine octal digits at most: 0 .. 8^9 - 1.
  if (cache < 0 || cache > 0777777777) {
    printf("Error: cache number %d is outside 0 to %d (nine octal digits)\n",
           cache, 0777777777);
    return;
  }
  if (fId < 0 || fId > 7) {
    printf("Error: f_id number %d is outside 0 to 7 (one octal digit)\n", fId);
    return;
  }
  std::string statement =
      "insert into url(url_name, amount, cache, f_id) Values('" +
      escapeText(url) + "', 1," + octalDigits(cache) + "," + octalDigits(fId) +
      ")";
  // The lookup escapes more than the insert does: both must fit.
  if (!fitsRequest(statement) || !fitsRequest(lookupStatement(url))) return;
  if (findUrl(sock, url) > 0) return;
  if (msqlQuery(sock, statement.c_str()) < 0) printf("Error: %s\n", msqlErrMsg);
}

void updateUrlAmount(int sock, const char *url) {
  std::string match = urlMatch(url);
  std::string select = "select amount from url where " + match;
  if (!fitsRequest(select)) return;
  printf("%s\n", select.c_str());
  printf("WE ARE HERE\n");
  if (runQuery(sock, select.c_str()) == -1) return;

  ResultHandle *result = msqlStoreResult();
  Row row = result ? msqlFetchRow(result) : nullptr;
  long long count = 0;
  bool haveCount =
      row != nullptr && result->fieldCount > 0 && readCount(row[0], &count);
  msqlFreeResult(result);
  if (!haveCount) {
    printf("Exit, No value\n");
    return;
  }
  long long next = count + 1;
  printf("Value %lld\n", next);
  printf("Value %lld\n", next);
  // The server adds the visit itself, so that visits counted meanwhile by
  // another console or an importer are kept.
  std::string update = "update url set amount = amount + 1 where " + match;
  if (!fitsRequest(update)) return;
  runQuery(sock, update.c_str());
}

void checkUrlExpires(int sock, const char *url) {
  time_t now = time(nullptr);
  const char *local = ctime(&now);
  printf("It's %.24s.\n", orEmpty(local));

  struct tm utc;
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != nullptr)
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  std::string statement =
      std::string("update url set f_id = 0 where url_expires < '") + stamp +
      "' and " + urlMatch(url);
  if (!fitsRequest(statement)) return;
  runQuery(sock, statement.c_str());
}

void checkFileStatus(const char * /*text*/) {}

/* ---- Top-ten marking and page cache ---------------------------------- */

const char *getHtml(int sock, const char *url) {
  std::string statement =
      "select f_html from url where " + urlMatch(url) + " and f_id = 1";
  if (!fitsRequest(statement)) return kNoPage;
  if (runQuery(sock, statement.c_str()) == -1) return kNoPage;
  ResultHandle *result = msqlStoreResult();
  Row row = result ? msqlFetchRow(result) : nullptr;
  if (row == nullptr || result->fieldCount < 1 || row[0] == nullptr) {
    msqlFreeResult(result);
    return kNoPage;
  }
  printf("HERE\n");
  fetchedPage = row[0];
  msqlFreeResult(result);
  return fetchedPage.c_str();
}

void insertHTML(int sock, const char *url, const char *page, int /*length*/) {
  std::string statement = "update url set f_html = '" + escapeText(page) +
                          "' where " + urlMatch(url);
  if (!fitsRequest(statement) || runQuery(sock, statement.c_str()) <= 0) {
    printf("No Html inserted \n");
    return;
  }
  printf("Html inserted \n");
}

void findTopTen(int sock, const char *url, const char *page, int length) {
  std::string mark = "update url set f_id = 1 where " + urlMatch(url);
  if (!fitsRequest(mark)) return;
  if (runQuery(sock,
               "select url_name, amount, f_id from url order by amount desc") ==
      -1)
    return;
  ResultHandle *result = msqlStoreResult();
  if (result == nullptr || result->rowCount == 0 || result->fieldCount < 3) {
    msqlFreeResult(result);
    return;
  }
  std::string marker = std::to_string(time(nullptr) % 10000);
  std::string blank =
      "update url set f_html = ' ' where control_number <> " + marker;
  // The rows of the walk, fetched once; they stay valid until the result
  // is released.
  Row walked[10];
  int walk = 0;
  while (walk < 10 && walk < result->rowCount) {
    Row row = msqlFetchRow(result);
    if (row == nullptr) break;
    walked[walk++] = row;
  }

  // Stamp the rows of this pass first, so the blanking statement spares
  // them and empties only the pages of rows outside the current ten.
  for (int i = 0; i < walk; ++i) {
    Row row = walked[i];
    if (row[0] == nullptr) continue;  // a NULL name matches no row
    std::string stamp = "update url set control_number = " + marker +
                        " where " + urlMatch(row[0]);
    if (fitsRequest(stamp)) runQuery(sock, stamp.c_str());
  }

  for (int i = 0; i < walk; ++i) {
    Row row = walked[i];
    bool sameUrl = row[0] != nullptr && url != nullptr && strcmp(row[0], url) == 0;
    bool unmarked = row[2] != nullptr && strcmp(row[2], "0") == 0;
    if (sameUrl && unmarked) {
      runQuery(sock, mark.c_str());
      insertHTML(sock, url, page, length);
    } else {
      runQuery(sock, blank.c_str());
    }
  }
  msqlFreeResult(result);
}

bool findTopTen(int sock, const char *url) {
  if (runQuery(sock, "select url_name, amount from url order by amount desc") ==
      -1)
    return false;
  ResultHandle *result = msqlStoreResult();
  if (result == nullptr || result->fieldCount < 1) {
    msqlFreeResult(result);
    return false;
  }
  int walk = result->rowCount < 10 ? result->rowCount : 10;
  for (int i = 0; i < walk; ++i) {
    Row row = msqlFetchRow(result);
    if (row == nullptr) break;
    if (row[0] != nullptr && url != nullptr && strcmp(row[0], url) == 0) {
      const char *found = getHtml(sock, url);
      msqlFreeResult(result);
      return strcmp(found, kNoPage) != 0;
    }
  }
  msqlFreeResult(result);
  return false;
}
