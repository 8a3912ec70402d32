/*
 * dbclient.h - client library for the database server's wire protocol,
 * version 23.
 *
 * Conventions a caller relies on:
 *
 *  - The library is procedural and single-threaded.  All of its state is
 *    process-wide: the one packet buffer (`packet`), the error text
 *    `msqlErrMsg`, the pending result of the last query, the trace level and
 *    the configuration table.  Call it from one thread only.
 *
 *  - A connection is nothing but its socket descriptor, returned by
 *    msqlConnect and passed as the first argument of every request.
 *
 *  - A descriptor that msqlConnect returned is the library's connection
 *    until the library closes it (msqlClose, a lost server, a failed
 *    read of it): a request on it makes one write and the reads its reply
 *    needs, and nothing else.  Any other descriptor passed to a request is
 *    tested first, on every request: a terminal is refused ("Socket not
 *    connected to mSQL"), and bytes read ahead from a socket that has
 *    since been closed are dropped when its number names another one.  So
 *    a program that closes a connection itself (close, dup2 over it) must
 *    not pass that number to the library again until msqlConnect returns
 *    it anew; msqlClose is the way to close one.
 *
 *  - Errors are reported by result: -1 for int results, a null pointer for
 *    pointer results.  The reason is in msqlErrMsg (at most 199 characters,
 *    NUL-terminated).  msqlErrMsg is cleared only at the start of
 *    msqlConnect, msqlSelectDB and msqlQuery; the catalog and administration
 *    requests leave an earlier text in place when they succeed.  A lost
 *    server always closes the socket ("MSQL server has gone away").
 *
 *  - Ownership: a ResultHandle returned by msqlStoreResult or by a list
 *    request belongs to the caller until msqlFreeResult, which releases every
 *    row, value and column description in it.  The Row and FieldInfo
 *    pointers handed out by msqlFetchRow and msqlFetchField point into the
 *    handle, stay valid until msqlFreeResult and are never freed by the
 *    caller.
 *
 *  - Texts a caller passes in are read during the call only: the library
 *    keeps no pointer to them and never frees them.  A null text argument
 *    of a request is sent as the empty text.
 *
 *  - A request line (its code, texts and separators) must fit in one packet:
 *    at most MSQL_PKT_LEN - 1 (131071) characters.  A longer one is never
 *    sent, not even in part: the request fails (-1 or null) with "Request
 *    too long: N characters, at most 131071 fit in a request line" in
 *    msqlErrMsg, nothing reaches the server, and the connection stays
 *    usable.  This holds for msqlQuery, msqlSelectDB and every catalog and
 *    administration request that carries a text.
 *
 *  - Shared result buffers: msqlGetCharConf, msqlGetServerInfo,
 *    msqlGetHostInfo and msqlGetSequenceInfo return pointers into
 *    process-wide buffers that the next call of the same kind overwrites.
 *    Copy what you need before calling again.  Never free them.
 *
 *  - The configuration file is read at most once per process, by the first
 *    msqlConnect unless the program called msqlLoadConfigFile before.
 *
 *  - Tracing is switched on by the environment variable MSQL_DEBUG, a
 *    colon-separated list of the words msql_query, msql_api and msql_malloc,
 *    read once by the first msqlConnect.  Trace lines go to standard error,
 *    prefixed "[libmsql] ".  Writing one never raises SIGPIPE: when standard
 *    error is a pipe that nobody reads any more, the line is lost and the
 *    program and its connections go on as before.
 *
 *  - msqlConnect installs a SIGPIPE handler (pipeHandler) that closes the
 *    current socket when the signal came from a write to it, so a write to
 *    a server that has gone fails instead of ending the process.  A SIGPIPE
 *    from anything else leaves every connection open.  The handler it
 *    replaced is kept in oldHandler.
 */
#ifndef DBCLIENT_H
#define DBCLIENT_H

/* The protocol's limits, request codes (RequestCode), column type codes
 * (INT_TYPE .. TIME_TYPE) and column flag bits. */
#include "msql_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this library: DBCLIENT_VERSION is "MAJOR.MINOR.PATCH", and
 * DBCLIENT_VERSION_NUMBER is MAJOR * 10000 + MINOR * 100 + PATCH, for
 * comparisons in the preprocessor. */
#define DBCLIENT_VERSION_MAJOR 1
#define DBCLIENT_VERSION_MINOR 1
#define DBCLIENT_VERSION_PATCH 0
#define DBCLIENT_VERSION "1.1.0"
#define DBCLIENT_VERSION_NUMBER 10100

/* ---- Result-set records ---------------------------------------------- */

/* One row as it came from the server; a node of a list in arrival order. */
typedef struct QueryDataRow {
  int columnCount;           /* number of slots in values */
  char **values;             /* NUL-terminated texts; a null slot is SQL NULL */
  struct QueryDataRow *next; /* the following row, null at the end */
} QueryDataRow;

/* What msqlFetchRow hands out: the values of one row, indexed from 0.  The
 * number of columns is the handle's fieldCount. */
typedef char **Row;

/* The description of one column. */
typedef struct FieldInfo {
  char *name;  /* column name (owned by the handle) */
  char *table; /* table the column belongs to (owned by the handle) */
  int type;    /* type code, see INT_TYPE .. TIME_TYPE */
  int length;  /* column length as the server sends it */
  int flags;   /* fieldFlagFirst | fieldFlagSecond */
} FieldInfo;

typedef struct FieldListEntry {
  FieldInfo field;
  struct FieldListEntry *next;
} FieldListEntry;

/* One stored result. */
typedef struct ResultHandle {
  QueryDataRow *rowList;       /* first row, null when there is none */
  QueryDataRow *rowCursor;     /* row msqlFetchRow hands out next */
  FieldListEntry *fieldList;   /* first column description */
  FieldListEntry *fieldCursor; /* entry msqlFetchField hands out next */
  int rowCount;                /* number of rows */
  int fieldCount;              /* number of column descriptions; never more
                                  than the values each row holds */
} ResultHandle;

/* ---- Process-wide variables ------------------------------------------ */

/* Reason for the last failure; at most 199 characters, NUL-terminated. */
extern char msqlErrMsg[MSQL_ERRMSG_SIZE];

/* The payload area of the one packet buffer: every request is formatted
 * here and every reply received here, NUL-terminated after its payload.
 * Null until initNet has run. */
extern char *packet;

/* The SIGPIPE handler in force when the last successful connect installed
 * pipeHandler.  The library never restores it. */
extern void (*oldHandler)(int);

/* ---- Packet transport ------------------------------------------------ */

/* Points packet at the payload area of the packet buffer.  Calling it again
 * changes nothing.  msqlConnect calls it, and so does every other request
 * while the library has not yet been started, so a program needs to call it
 * only before using writePkt or readPkt by hand. */
void initNet(void);

/* Sends the NUL-terminated text at packet as one packet on sock: a 4-byte
 * length, least significant byte first, then the text without its NUL.
 * Short writes are continued.  Returns 0 when every byte went out and -1 as
 * soon as a write fails; nothing is printed and nothing is retried. */
int writePkt(int sock);

/* Receives one packet from sock into packet and puts a NUL after its
 * payload.  Returns the payload length (0 to MSQL_PKT_LEN) or -1.  A failed
 * read of the length prints "Socket read on N for length failed : " and the
 * system's error text on standard error (not when the read was interrupted
 * or met the end of the stream); a length above MSQL_PKT_LEN prints "Packet
 * too large (N)" and a negative one "Malformed packet".  On -1 the content of
 * packet is undefined and the connection is out of step: close it.
 *
 * Reads are made in large blocks: bytes that arrive after the packet are
 * kept, for that socket only, for its next readPkt.  They are dropped when
 * the library closes the socket (msqlClose, a lost server) and when
 * msqlConnect makes a new socket; a program that closes a server socket
 * itself should close it with msqlClose instead. */
int readPkt(int sock);

/* Stores value in buf[0..3], least significant byte first, whatever the
 * host's byte order.  buf must have room for four bytes. */
void intToBuf(char *buf, int value);

/* Returns buf[0..3] read as a signed 32-bit integer, least significant byte
 * first: the inverse of intToBuf.  A fourth byte with its top bit set gives
 * a negative number. */
int bufToInt(const unsigned char *buf);

/* Copies the four bytes of value into buf in the host's byte order and
 * returns 0.  The library itself does not use it. */
int packInt32(int value, char *buf);

/* Returns the four bytes at buf read as an int in the host's byte order.
 * The library itself does not use it. */
int unpackInt32(const char *buf);

/* ---- Connection -------------------------------------------------------- */

/* Opens a connection and passes the handshake.  A null host means the local
 * server through its UNIX-domain socket (setting general/unix_port);
 * otherwise host is a dotted IPv4 address or a host name, reached over TCP
 * on the port of setting general/tcp_port.  The first call loads the
 * configuration file and reads MSQL_DEBUG.  Returns the server socket (0 or
 * above), which the caller passes to every request and ends with msqlClose;
 * or -1 with the reason in msqlErrMsg, and then no socket is left open. */
int msqlConnect(const char *host);

/* Makes db the current database of the connection on sock.  Returns 0 on
 * success and -1 on failure with the reason in msqlErrMsg.  A refusal by the
 * server leaves the connection open, and so does a name too long for a
 * request line (nothing is sent then); a lost server closes the socket. */
int msqlSelectDB(int sock, const char *db);

/* Sends the close request on sock and closes the socket, whether or not the
 * request went out.  Reports nothing; sock must not be used afterwards. */
void msqlClose(int sock);

/* Returns the server's text from the greeting of the last connect, at most
 * 79 characters without a final newline, or "Error in server handshake!"
 * when that greeting carried none.  The text lives in a library buffer that
 * the next connect overwrites; never free it. */
char *msqlGetServerInfo(void);

/* Returns how the last connect reached (or tried to reach) the server:
 * "Localhost via UNIX socket", or the host name followed by " via TCP/IP",
 * at most 79 characters.  The text lives in a library buffer that the next
 * connect overwrites; never free it. */
char *msqlGetHostInfo(void);

/* Returns the protocol version of the last greeting that passed the version
 * test (so 23), or 0 when no greeting has passed it yet. */
int msqlGetProtoInfo(void);

/* The SIGPIPE handler that msqlConnect installs.  It writes the trace line
 * "Hit by pipe signal" (level msql_api, when it can be written), closes the
 * socket of the request in progress when the signal came from writing the
 * request to it, and installs itself again, so that a write to a server
 * that has gone fails instead of ending the process.  It never re-enters
 * itself and never raises the signal it handles. */
void pipeHandler(int sig);

/* ---- Queries and result sets ----------------------------------------- */

/* Sends one statement on sock and reads its whole reply.  When the reply
 * announces a result, its rows and column descriptions are kept, for the
 * whole process, until msqlStoreResult takes them or the next such reply
 * drops them, and the result is the number of rows.  Otherwise the result
 * is the reply's leading number and an earlier unstored result stays.
 * Returns -1 on failure with the reason in msqlErrMsg; a lost server closes
 * the socket, a refusal by the server leaves it open.  A statement too long
 * for a request line (more than 131069 characters) is not sent at all: -1,
 * "Request too long: ...", the connection open and an unstored result
 * still waiting.  A reply with more column descriptions than the columns it
 * announced is malformed: -1 with "Malformed result received from server:
 * N column descriptions for M columns", nothing of it kept, and the rest of
 * it read off so that the connection stays in step.  Fewer descriptions than
 * columns are kept as they came. */
int msqlQuery(int sock, const char *statement);

/* Moves the result of the last query into a new handle that belongs to the
 * caller, who releases it with msqlFreeResult.  Both cursors start at the
 * first row and the first column.  Returns null when no result is waiting,
 * and null when no memory is left for the handle or any of its column
 * descriptions, in which case nothing is half built and the whole result
 * keeps waiting for a later call.  msqlErrMsg is not touched. */
ResultHandle *msqlStoreResult(void);

/* Returns the values of the row under the handle's row cursor and moves the
 * cursor to the next row, or returns null once the cursor is past the last
 * row.  The row has at least fieldCount values (a handle never describes
 * more columns than its rows hold); a null value is SQL NULL.  The row
 * belongs to the handle and stays valid until msqlFreeResult. */
Row msqlFetchRow(ResultHandle *handle);

/* Returns the column description under the handle's field cursor and moves
 * the cursor to the next one, or returns null once the cursor is past the
 * last.  The description belongs to the handle and stays valid until
 * msqlFreeResult. */
FieldInfo *msqlFetchField(ResultHandle *handle);

/* Moves the handle's row cursor to position pos, where 0 is the first row.
 * A position at or beyond rowCount, or a negative one, leaves the cursor
 * past the end, so the next msqlFetchRow returns null. */
void msqlDataSeek(ResultHandle *handle, int pos);

/* Moves the handle's field cursor to position pos, as msqlDataSeek moves
 * the row cursor. */
void msqlFieldSeek(ResultHandle *handle, int pos);

/* Releases the handle with every row, value and column description in it;
 * every pointer fetched from it becomes invalid.  A null handle is
 * ignored. */
void msqlFreeResult(ResultHandle *handle);

/* Returns the upper-case name of a type code, "INT" to "TIME", and
 * "UNKNOWN" for any other value.  The text is constant: never null, never
 * to be freed. */
const char *msqlTypeName(int type);

/* ---- Catalog and administration -------------------------------------- */

/*
 * These requests neither clear msqlErrMsg nor touch the unstored result of
 * a query.  Each fails at once, sending nothing, when sock is a terminal
 * ("Socket not connected to mSQL"; msqlGetServerStats makes no such test).
 * A lost server closes the socket; a refusal by the server ("-1:reason")
 * leaves it open.  The requests that carry names (msqlListFields,
 * msqlListIndex, msqlGetSequenceInfo, msqlCreateDB, msqlDropDB, msqlCopyDB,
 * msqlMoveDB) fail with "Request too long: ..." and send nothing when their
 * request line would not fit in a packet; the connection stays usable.
 */

/* The sequence record that msqlGetSequenceInfo fills: one per process. */
typedef struct SequenceInfo {
  int step;  /* the first number of the reply */
  int value; /* the second number of the reply */
} SequenceInfo;

/* Lists the server's databases.  Returns a new handle, owned by the caller
 * and released with msqlFreeResult, holding one row of one value per
 * database and one column description named "Database" (table "mSQL
 * Catalog", type CHAR_TYPE, length 35).  Returns null on failure with the
 * reason in msqlErrMsg, or null with msqlErrMsg unchanged when there is no
 * memory for the handle or its column description. */
ResultHandle *msqlListDBs(int sock);

/* Lists the tables of the current database, as msqlListDBs lists the
 * databases; the column description is named "Table". */
ResultHandle *msqlListTables(int sock);

/* Describes the columns of table.  Returns a new handle, owned by the caller,
 * that holds no rows (rowCount 0) and one column description per column, in
 * the server's order; or null as msqlListDBs does (memory that runs out for
 * any description gives null with msqlErrMsg unchanged).  A description
 * that arrives with a NULL among its values fails the listing. */
ResultHandle *msqlListFields(int sock, const char *table);

/* Lists the columns of index index of table table, one row per column, as
 * msqlListDBs lists the databases; the column description is named
 * "Index". */
ResultHandle *msqlListIndex(int sock, const char *table, const char *index);

/* Reads the sequence of table.  Returns a pointer to the process's one
 * sequence record, which the next successful call overwrites and which the
 * caller never frees; or null on failure with the reason in msqlErrMsg (a
 * reply without both numbers gives "Bad sequence reply from server" and
 * leaves the record as it was). */
SequenceInfo *msqlGetSequenceInfo(int sock, const char *table);

/* Asks the server to create database db.  Returns 0 on success and -1 on
 * failure with the reason in msqlErrMsg. */
int msqlCreateDB(int sock, const char *db);

/* Asks the server to drop database db.  Returns 0 or -1, as msqlCreateDB. */
int msqlDropDB(int sock, const char *db);

/* Asks the server to copy database fromDb to a new database toDb.  Returns 0
 * or -1, as msqlCreateDB. */
int msqlCopyDB(int sock, const char *fromDb, const char *toDb);

/* Asks the server to rename database fromDb to toDb.  Returns 0 or -1, as
 * msqlCreateDB. */
int msqlMoveDB(int sock, const char *fromDb, const char *toDb);

/* Asks the server to shut down.  Returns 0 when the server accepted, -1 on
 * failure with the reason in msqlErrMsg. */
int msqlShutdown(int sock);

/* Asks the server to read its access rules again.  Returns 0 or -1, as
 * msqlShutdown. */
int msqlReloadAcls(int sock);

/* Copies the server's statistics to standard output, each line byte for byte
 * as it arrives.  Returns 0 once the list is complete and -1 on failure with
 * the reason in msqlErrMsg; for a refusal that reason keeps the server's
 * final newline.  Lines printed before a lost server stay printed. */
int msqlGetServerStats(int sock);

/* ---- Configuration ----------------------------------------------------- */

/* Loads a configuration file over the current settings.  With a name it
 * tries DIR/name, then DIR/name.conf, then name itself, where DIR is the
 * build-time installation directory, and prints "Load of NAME failed" on
 * standard output when none opens.  Without a name it tries DIR/msql.conf,
 * then the file named by MSQL_CONF_FILE, silently.  Every line is read
 * whole, the last one too when it has no line end.  A line longer than 4095
 * characters is reported once and skipped whole; other faulty lines are
 * reported on standard error with their line number, counted from 1 in each
 * file, and skipped.  Returns 0
 * when a file was read and -1 when none could be opened.  Any call, whatever
 * its outcome, keeps msqlConnect from loading the file itself. */
int msqlLoadConfigFile(const char *name);

/* Returns the integer value of setting name of section section (both
 * compared exactly), 0 for a text setting, or -1 when there is no such
 * setting. */
int msqlGetIntConf(const char *section, const char *name);

/* Returns the text value of setting name of section section, with each %I
 * replaced by the installation directory (setting general/inst_dir).  The
 * text lives in a library buffer that the next call overwrites; copy it
 * before calling again and never free it.  An unset setting gives the
 * constant text "NULL", or null for the settings that allow no value; an
 * unknown setting gives null. */
char *msqlGetCharConf(const char *section, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* DBCLIENT_H */
