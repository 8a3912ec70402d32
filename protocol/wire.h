/*
 * wire.h - byte-level encoding and decoding of the protocol: length
 * prefixes, status replies, data rows and greetings, independent of any
 * socket.
 *
 * Everything here works on a byte buffer and its length and never reads
 * outside [buf, buf + len).  The client's readers and the server's writers
 * share these helpers, and tests and fuzzers call them directly.  No state,
 * so every function is safe to call from any thread.
 *
 * Ownership: wireDecodeRow stores texts allocated with malloc in the
 * caller's slots; the caller releases them with free.  wireDecodeRowInto
 * copies them into space the caller provides instead.  Nothing else here
 * allocates.
 */
#ifndef PROTOCOL_WIRE_H
#define PROTOCOL_WIRE_H

#include <stddef.h>

#include "msql_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a packet's length prefix. */
#define WIRE_PREFIX_LEN 4

/* Stores value in buf[0..3], least significant byte first, whatever the
 * host's byte order. */
void wireEncodeLength(char *buf, int value);

/* Returns buf[0..3] read as a signed 32-bit integer, least significant byte
 * first: the inverse of wireEncodeLength.  A fourth byte with its top bit
 * set gives a negative number. */
int wireDecodeLength(const unsigned char *buf);

/* Reads a decimal number at p as a base-10 conversion does: leading white
 * space, an optional sign, then digits, stopping at the first other byte or
 * at end.  A text without digits reads as 0.  The value is clamped to the
 * int range.  When next is not null it receives the position after the last
 * byte taken (p itself when no digits were found). */
int wireReadDecimal(const char *p, const char *end, const char **next);

/* The first ':' in [p, end), or null. */
const char *wireFindColon(const char *p, const char *end);

/* The status of a reply: its leading decimal number. */
int wireStatus(const char *text, size_t len);

/* Fills out (MSQL_ERRMSG_SIZE bytes) with the reason of a failure reply:
 * the text after the first ':', at most 199 characters, with one final
 * newline removed; "Unknown MSQL error" when the reply holds no ':'. */
void wireErrorText(const char *text, size_t len, char *out);

/* Outcome of wireDecodeRow. */
enum {
  WIRE_ROW_OK = 0,
  WIRE_ROW_MALFORMED = -1,
  WIRE_ROW_NOMEM = -2
};

/* Decodes count items (length:bytes, or -2: for NULL) from a data-row
 * payload into values[0..count-1], which the caller has set to null.  On
 * WIRE_ROW_OK each non-NULL slot holds a malloc'd NUL-terminated copy of
 * the value's bytes; bytes after the last item are ignored.  On failure
 * every slot is null again and nothing is left allocated.  A row is
 * malformed when an item lacks its ':', has a negative length other than
 * -2, or its bytes would run past len. */
int wireDecodeRow(const char *buf, size_t len, int count, char **values);

/* Room wireDecodeRowInto needs for the texts of a row payload of len bytes
 * with count items: each value's bytes and its NUL. */
#define WIRE_ROW_TEXT_ROOM(len, count) ((size_t)(len) + (size_t)(count))

/* Decodes count items as wireDecodeRow does, accepting and refusing exactly
 * the same payloads, but copies each non-NULL value, NUL-terminated, into
 * texts, one after the other, and sets every slot of values[0..count-1]:
 * to its text, or null for NULL.  texts has room for
 * WIRE_ROW_TEXT_ROOM(len, count) bytes.  Returns the number of bytes of
 * texts used, or WIRE_ROW_MALFORMED with every slot null.  Allocates
 * nothing. */
long wireDecodeRowInto(const char *buf, size_t len, int count, char **values, char *texts);

/* What a greeting says. */
typedef struct WireGreeting {
  int status;              /* leading number; -1 is a refusal */
  int hasColon;            /* 0 when the greeting holds no ':' */
  int version;             /* number after the first ':' */
  const char *serverText;  /* text after the second ':', or null */
  size_t serverTextLen;    /* its length up to the end of the greeting */
} WireGreeting;

/* Parses a greeting of len bytes.  Always succeeds; the caller tests the
 * fields in the order the handshake does. */
void wireParseGreeting(const char *text, size_t len, WireGreeting *g);

/* The longest head of a value item: the digits of a length and the ':'. */
#define WIRE_VALUE_HEAD_MAX 21

/* Writes the head of a value item of len bytes, its length in decimal
 * digits and a ':', at dst (room for WIRE_VALUE_HEAD_MAX bytes); returns
 * the bytes written.  No terminator is added. */
size_t wireValueHead(char *dst, size_t len);

/* Appends one value item ("L:" and the L bytes) at dst, which has room for
 * cap bytes.  Returns the number of bytes written, or -1 when it does not
 * fit (nothing is written then).  No terminator is added. */
long wireEncodeValue(char *dst, size_t cap, const char *bytes, size_t len);

/* Appends the NULL item "-2:" at dst; returns 3, or -1 when cap < 3. */
long wireEncodeNull(char *dst, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* PROTOCOL_WIRE_H */
