/*
 * urlstat.h - the operations of the URL statistics console.
 *
 * Every operation takes the server socket returned by msqlConnect (a
 * negative one is accepted: the requests then fail in the client and the
 * operation reports that).  Reports and progress lines go to standard
 * output through stdio and std::cout, which share one buffer, so they
 * appear in program order.  No operation retries, throws or ends the
 * program; each reports and returns.
 *
 * Texts placed between single quotes in a statement are escaped first: a
 * backslash goes before each single quote and each backslash.  A URL is
 * found by "url_name clike '<pattern>'" whose pattern matches that URL
 * alone (letter case aside): the URL with a backslash before each '%', '_'
 * and backslash, so that none of them acts as a wildcard or an escape of
 * the pattern, then escaped as a text.  Statements are built in buffers
 * sized to what they hold, escapes included; one that would not fit in a
 * single request line (URLSTAT_MAX_STATEMENT characters) is not sent, and
 * the operation prints one "Error: " line saying so.
 */
#ifndef URLSTAT_H
#define URLSTAT_H

#include <string>

#include "sqltext.h"

/* ---- Connection (main's start-up) ------------------------------------ */

/* Prints how the connection went ("CONNECTED TO <how>" or
 * "NO CONNECTION!!! <reason>"), selects urlDB and prints the outcome. */
void myDBconnect(int sock);
/* Closes the connection. */
void myDBconClose(int sock);

/* ---- Query runner and reports ---------------------------------------- */

/* Sends the statement unchanged.  Prints "Query OK (altered by Vemlo)!!!!! "
 * and returns 1 on success; prints "query failed: <statement>" and the
 * client's reason and returns -1 on failure. */
int runQuery(int sock, const char *statement);
/* The URL statistics report: every row of url, most visited first. */
void printStat(int sock);
/* The report of the rows marked as top ten (f_id other than 0). */
void printTopTen(int sock);

/* ---- URL table upkeep ------------------------------------------------- */

/* Number of rows whose url_name matches url regardless of letter case, or
 * -1 when the request failed.  Prints nothing (but an "Error: " line for a
 * URL too long to be sent).  The rows are left pending in the client. */
int findUrl(int sock, const char *url);
/* Records url with visit count 1 unless it is already present.  cache
 * (0 to 8^9 - 1) and fId (0 to 7) are written in octal digits. */
void insert_Url(int sock, const char *url, int cache, const char *unused,
                int fId);
/* Counts one visit: reads the stored count, prints it plus one, and has the
 * server add one to the stored count (amount = amount + 1), so that visits
 * counted at the same time by other consoles or importers are not lost. */
void updateUrlAmount(int sock, const char *url);
/* Clears the top-ten mark of url when its expiry (UTC text
 * "YYYY-MM-DD HH:MM:SS" in url_expires) lies before the current time. */
void checkUrlExpires(int sock, const char *url);
/* Does nothing. */
void checkFileStatus(const char *text);

/* ---- Top-ten marking and page cache ---------------------------------- */

/* The cached page text of url's marked row, or "NEJ" when there is none (or
 * the request failed, or the text is NULL).  The returned text belongs to
 * the console and stays valid until the next call of getHtml. */
const char *getHtml(int sock, const char *url);
/* Stores page as the page text of url's row.  length is the caller's
 * statement of the page's size; the statement is sized to what it holds. */
void insertHTML(int sock, const char *url, const char *page, int length);
/* The marking pass over the ten most visited rows: stamps each walked row
 * with this pass's marker, marks url and stores its page when it is among
 * them unmarked, and blanks the pages of rows not stamped by this pass. */
void findTopTen(int sock, const char *url, const char *page, int length);
/* True when url is among the ten most visited and has a cached page. */
bool findTopTen(int sock, const char *url);

/* ---- Texts in statements (sqltext.h) -------------------------------- */

using urlstat::escapePattern;
using urlstat::escapeText;

/* The condition that finds url's row: "url_name clike '<pattern>'". */
std::string urlMatch(const char *url);

#endif /* URLSTAT_H */
