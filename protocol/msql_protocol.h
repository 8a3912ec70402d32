/*
 * msql_protocol.h - the constants of the wire protocol, version 23, shared
 * by the client library and the server.
 *
 * Conventions a caller relies on:
 *
 *  - Nothing here allocates, does I/O or keeps state: these are the numbers
 *    both sides of a connection must agree on.  The byte helpers that use
 *    them are in wire.h, which is internal to the two sides.
 *
 *  - A packet is a 4-byte length, least significant byte first, then that
 *    many payload bytes.  A payload holds at most MSQL_PKT_LEN bytes and is
 *    text: a request line, a status reply or a row.
 *
 *  - The header is C (C89 and up) and C++ alike; the installed dbclient.h
 *    includes it, so every name here is part of the client's public API.
 */
#ifndef MSQL_PROTOCOL_H
#define MSQL_PROTOCOL_H

/* ---- Limits ---------------------------------------------------------- */

/* Largest payload a packet may carry, in bytes. */
#define MSQL_PKT_LEN 131072
/* Size of a failure reason as the client keeps it, terminator included. */
#define MSQL_ERRMSG_SIZE 200
/* The protocol version both sides speak. */
#define PROTOCOL_VERSION 23

/* Leading number of the packet that ends a list of rows. */
#define MSQL_END_MARKER (-100)
/* Length written in place of a value's length for SQL NULL. */
#define MSQL_NULL_LENGTH (-2)

/* ---- Request codes --------------------------------------------------- */

/* The decimal number at the start of every request line. */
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

/* ---- Column type codes (third value of a field description) ---------- */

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

/* ---- Column flag bits (from the fifth and sixth values) -------------- */

/* Set when the fifth value of the field-description row begins with 'Y'
 * (the server sends "not null" there). */
#define fieldFlagFirst 1
/* Set when the sixth value begins with 'Y' (the server sends "unique"). */
#define fieldFlagSecond 2

#endif /* MSQL_PROTOCOL_H */
