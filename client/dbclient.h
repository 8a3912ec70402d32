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
 *    prefixed "[libmsql] ".
 *
 *  - msqlConnect installs a SIGPIPE handler (pipeHandler) that closes the
 *    current socket, so a write to a server that has gone fails instead of
 *    ending the process.  The handler it replaced is kept in oldHandler.
 */
#ifndef DBCLIENT_H
#define DBCLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits ---------------------------------------------------------- */

/* Largest payload a packet may carry, in bytes. */
#define MSQL_PKT_LEN 131072
/* Size of msqlErrMsg, terminator included. */
#define MSQL_ERRMSG_SIZE 200
/* The protocol version this client speaks. */
#define PROTOCOL_VERSION 23

/* Leading number of the packet that ends a list of rows. */
#define MSQL_END_MARKER (-100)
/* Length written in place of a value's length for SQL NULL. */
#define MSQL_NULL_LENGTH (-2)

/* ---- Request codes --------------------------------------------------- */

typedef enum RequestCode {
  reqClose = 1,
  reqSelectDb = 2,
  reqQuery = 3,
  reqListDbs = 4,
  reqListTables = 5,
  reqListFields = 6,
  reqCreateDb = 7,
  reqDropDb = 8,
  reqReloadAcls = 9,
  reqShutdown = 10,
  reqListIndex = 11,
  reqServerStats = 12,
  reqSequenceInfo = 13,
  reqMoveDb = 14,
  reqCopyDb = 15
} RequestCode;

/* ---- Column type codes (FieldInfo.type) ------------------------------ */

#define INT_TYPE 1
#define CHAR_TYPE 2
#define REAL_TYPE 3
#define IDENT_TYPE 4
#define NULL_TYPE 5
#define TEXT_TYPE 6
#define DATE_TYPE 7
#define UINT_TYPE 8
#define MONEY_TYPE 9
#define TIME_TYPE 10

/* ---- Column flag bits (FieldInfo.flags) ------------------------------ */

/* Set when the fifth value of the field-description row begins with 'Y'
 * (the server sends "not null" there). */
#define fieldFlagFirst 1
/* Set when the sixth value begins with 'Y' (the server sends "unique"). */
#define fieldFlagSecond 2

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
  int fieldCount;              /* number of column descriptions */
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

/* Points packet at the payload area.  Calling it again changes nothing. */
void initNet(void);

/* Sends the text at packet as one packet on sock.  Returns 0 when every byte
 * went out, -1 when a write failed (nothing is reported). */
int writePkt(int sock);

/* Receives one packet from sock into packet and NUL-terminates it.  Returns
 * the payload length (0 to MSQL_PKT_LEN) or -1.  On -1 the content of packet
 * is undefined and the connection is out of step; close it.
 *
 * Reads are made in large blocks: bytes that arrive after the packet are
 * kept, for that socket only, for its next readPkt.  They are dropped when
 * the library closes the socket (msqlClose, a lost server) and when
 * msqlConnect makes a new socket; a program that closes a server socket
 * itself should close it with msqlClose instead. */
int readPkt(int sock);

/* Stores value in buf[0..3], least significant byte first. */
void intToBuf(char *buf, int value);

/* The inverse of intToBuf: buf[0..3] as a signed little-endian 32-bit
 * integer. */
int bufToInt(const unsigned char *buf);

/* Copies the four bytes of value into buf in host byte order; returns 0. */
int packInt32(int value, char *buf);

/* Reads four bytes from buf in host byte order. */
int unpackInt32(const char *buf);

/* ---- Connection -------------------------------------------------------- */

/* Opens a connection: a null host means the local server's UNIX-domain
 * socket (setting general/unix_port), otherwise host is a dotted IPv4
 * address or a host name reached over TCP (general/tcp_port).  Returns the
 * server socket (0 or above) or -1. */
int msqlConnect(const char *host);

/* Makes db the current database of the connection.  Returns 0 or -1.  A
 * refusal by the server leaves the connection open. */
int msqlSelectDB(int sock, const char *db);

/* Sends the close request and closes the socket.  Reports nothing. */
void msqlClose(int sock);

/* The server's text from the last greeting (at most 79 characters). */
char *msqlGetServerInfo(void);

/* How the last connect reached the server: "Localhost via UNIX socket" or
 * "<host> via TCP/IP" (at most 79 characters). */
char *msqlGetHostInfo(void);

/* The protocol version of the last accepted greeting (23), 0 before. */
int msqlGetProtoInfo(void);

/* The SIGPIPE handler msqlConnect installs: closes the current socket. */
void pipeHandler(int sig);

/* ---- Queries and result sets ----------------------------------------- */

/* Sends one statement and reads its whole reply.  Returns the number of
 * data rows when the reply announces a result (the rows are then pending
 * until msqlStoreResult), otherwise the reply's leading number; -1 on
 * failure. */
int msqlQuery(int sock, const char *statement);

/* Moves the pending result into a new handle owned by the caller.  Returns
 * null when nothing is pending or no memory is left (the pending result then
 * stays for a later call). */
ResultHandle *msqlStoreResult(void);

/* The next row of the handle, or null past the end. */
Row msqlFetchRow(ResultHandle *handle);

/* The next column description of the handle, or null past the end. */
FieldInfo *msqlFetchField(ResultHandle *handle);

/* Moves the row cursor to position pos (0 is the first row).  A position at
 * or beyond rowCount, or a negative one, leaves the cursor past the end. */
void msqlDataSeek(ResultHandle *handle, int pos);

/* Moves the field cursor, as msqlDataSeek moves the row cursor. */
void msqlFieldSeek(ResultHandle *handle, int pos);

/* Releases the handle and everything it owns.  A null handle is ignored. */
void msqlFreeResult(ResultHandle *handle);

/* The upper-case name of a type code ("INT" .. "TIME"), "UNKNOWN" for any
 * other value.  Never null; never free it. */
const char *msqlTypeName(int type);

/* ---- Catalog and administration -------------------------------------- */

/* Sequence record returned by msqlGetSequenceInfo; one per process. */
typedef struct SequenceInfo {
  int step;
  int value;
} SequenceInfo;

ResultHandle *msqlListDBs(int sock);
ResultHandle *msqlListTables(int sock);
ResultHandle *msqlListFields(int sock, const char *table);
ResultHandle *msqlListIndex(int sock, const char *table, const char *index);
SequenceInfo *msqlGetSequenceInfo(int sock, const char *table);
int msqlCreateDB(int sock, const char *db);
int msqlDropDB(int sock, const char *db);
int msqlCopyDB(int sock, const char *fromDb, const char *toDb);
int msqlMoveDB(int sock, const char *fromDb, const char *toDb);
int msqlShutdown(int sock);
int msqlReloadAcls(int sock);
int msqlGetServerStats(int sock);

/* ---- Configuration ----------------------------------------------------- */

/* Loads a configuration file.  With a name: DIR/name, then DIR/name.conf,
 * then name itself, where DIR is the build-time installation directory;
 * prints "Load of %s failed\n" on standard output when none opens.  Without
 * a name: DIR/msql.conf, then the file named by MSQL_CONF_FILE.  Returns 0
 * when a file was read, -1 when none could be opened. */
int msqlLoadConfigFile(const char *name);

/* The integer value of section/name, or -1 when there is no such entry. */
int msqlGetIntConf(const char *section, const char *name);

/* The expanded text value of section/name in a shared buffer valid until the
 * next text lookup; "NULL" for an unset entry that is not nullable; null for
 * an unset nullable entry or an unknown one. */
char *msqlGetCharConf(const char *section, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* DBCLIENT_H */
