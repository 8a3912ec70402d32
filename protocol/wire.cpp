// Byte-level helpers of the protocol; see wire.h.
#include "wire.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void wireEncodeLength(char *buf, int value) {
  unsigned int v = (unsigned int)value;
  buf[0] = (char)(v & 0xff);
  buf[1] = (char)((v >> 8) & 0xff);
  buf[2] = (char)((v >> 16) & 0xff);
  buf[3] = (char)((v >> 24) & 0xff);
}

int wireDecodeLength(const unsigned char *buf) {
  unsigned int v = (unsigned int)buf[0] | ((unsigned int)buf[1] << 8) |
                   ((unsigned int)buf[2] << 16) | ((unsigned int)buf[3] << 24);
  int out;
  memcpy(&out, &v, sizeof out);  // two's complement reading of the 32 bits
  return out;
}

int wireReadDecimal(const char *p, const char *end, const char **next) {
  const char *s = p;
  while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' ||
                     *s == '\f' || *s == '\v'))
    s++;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) {
    negative = (*s == '-');
    s++;
  }
  const char *digits = s;
  long long value = 0;
  while (s < end && *s >= '0' && *s <= '9') {
    if (value <= (long long)INT_MAX + 1) value = value * 10 + (*s - '0');
    s++;
  }
  if (s == digits) {
    if (next) *next = p;
    return 0;
  }
  if (next) *next = s;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

const char *wireFindColon(const char *p, const char *end) {
  if (p >= end) return nullptr;
  return static_cast<const char *>(memchr(p, ':', (size_t)(end - p)));
}

int wireStatus(const char *text, size_t len) {
  return wireReadDecimal(text, text + len, nullptr);
}

void wireErrorText(const char *text, size_t len, char *out) {
  const char *end = text + len;
  const char *colon = wireFindColon(text, end);
  if (!colon) {
    snprintf(out, MSQL_ERRMSG_SIZE, "%s", "Unknown MSQL error");
    return;
  }
  const char *from = colon + 1;
  size_t n = (size_t)(end - from);
  // A reply is text: stop at an embedded NUL as a text copy would.
  const char *nul = static_cast<const char *>(memchr(from, '\0', n));
  if (nul) n = (size_t)(nul - from);
  if (n > MSQL_ERRMSG_SIZE - 1) n = MSQL_ERRMSG_SIZE - 1;
  memcpy(out, from, n);
  out[n] = '\0';
  if (n > 0 && out[n - 1] == '\n') out[n - 1] = '\0';
}

int wireDecodeRow(const char *buf, size_t len, int count, char **values) {
  const char *p = buf;
  const char *end = buf + len;
  for (int i = 0; i < count; i++) {
    int itemLen = wireReadDecimal(p, end, nullptr);
    const char *colon = wireFindColon(p, end);
    if (!colon) goto malformed;
    p = colon + 1;
    if (itemLen == MSQL_NULL_LENGTH) continue;
    if (itemLen < 0 || (size_t)itemLen > (size_t)(end - p)) goto malformed;
    {
      char *copy = static_cast<char *>(malloc((size_t)itemLen + 1));
      if (!copy) {
        for (int j = 0; j < i; j++) {
          free(values[j]);
          values[j] = nullptr;
        }
        return WIRE_ROW_NOMEM;
      }
      memcpy(copy, p, (size_t)itemLen);
      copy[itemLen] = '\0';
      values[i] = copy;
    }
    p += itemLen;
  }
  return WIRE_ROW_OK;

malformed:
  for (int j = 0; j < count; j++) {
    free(values[j]);
    values[j] = nullptr;
  }
  return WIRE_ROW_MALFORMED;
}

// Copies a value of n bytes from src, where avail bytes of the payload
// are left (n <= avail), to dst.  Values are mostly short, so this avoids a
// call for each: one of at most 16 bytes is moved as 16 bytes when the
// payload has them, one of 16 to 32 bytes as two overlapping moves of 16.
// The bytes past the value that the first way writes stay inside the row's
// text room: texts use at most what the payload before src held, less a
// byte per item, so at least avail bytes of the room are left.
static inline void copyValue(char *dst, const char *src, size_t n, size_t avail) {
  if (n <= 16 && avail >= 16) {
    memcpy(dst, src, 16);
  } else if (n >= 16 && n <= 32) {
    memcpy(dst, src, 16);
    memcpy(dst + n - 16, src + n - 16, 16);
  } else {
    memcpy(dst, src, n);
  }
}

long wireDecodeRowInto(const char *buf, size_t len, int count, char **values, char *texts) {
  const char *p = buf;
  const char *end = buf + len;
  size_t used = 0;
  for (int i = 0; i < count; i++) {
    // The usual item starts with up to nine digits and its colon: that
    // colon is the first one, and the number cannot overflow.  Anything
    // else takes the general reading of wireDecodeRow.
    long itemLen = 0;
    const char *q = p;
    // One digit or two, the usual lengths, are read at once.
    unsigned d0 = end - p >= 3 ? (unsigned char)p[0] - (unsigned)'0' : 10;
    if (d0 < 10 && p[1] == ':') {
      itemLen = (long)d0;
      q = p + 1;
    } else if (d0 < 10 && (unsigned char)(p[1] - '0') < 10 && p[2] == ':') {
      itemLen = (long)(d0 * 10 + (unsigned)(p[1] - '0'));
      q = p + 2;
    } else {
      while (q < end && q - p < 9 && (unsigned char)(*q - '0') < 10)
        itemLen = itemLen * 10 + (*q++ - '0');
    }
    if (q > p && q < end && *q == ':') {
      p = q + 1;
    } else {
      itemLen = wireReadDecimal(p, end, nullptr);
      const char *colon = wireFindColon(p, end);
      if (!colon) goto malformed;
      p = colon + 1;
      if (itemLen == MSQL_NULL_LENGTH) {
        values[i] = nullptr;
        continue;
      }
      if (itemLen < 0) goto malformed;
    }
    if ((size_t)itemLen > (size_t)(end - p)) goto malformed;
    copyValue(texts + used, p, (size_t)itemLen, (size_t)(end - p));
    texts[used + (size_t)itemLen] = '\0';
    values[i] = texts + used;
    used += (size_t)itemLen + 1;
    p += itemLen;
  }
  return (long)used;

malformed:
  for (int j = 0; j < count; j++) values[j] = nullptr;
  return WIRE_ROW_MALFORMED;
}

void wireParseGreeting(const char *text, size_t len, WireGreeting *g) {
  const char *end = text + len;
  memset(g, 0, sizeof *g);
  g->status = wireReadDecimal(text, end, nullptr);
  const char *colon = wireFindColon(text, end);
  if (!colon) return;
  g->hasColon = 1;
  g->version = wireReadDecimal(colon + 1, end, nullptr);
  const char *second = wireFindColon(colon + 1, end);
  if (second) {
    g->serverText = second + 1;
    g->serverTextLen = (size_t)(end - g->serverText);
  }
}

size_t wireValueHead(char *dst, size_t len) {
  // The digits come out last first; a length has at most 20 of them.
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + len % 10);
    len /= 10;
  } while (len != 0);
  for (size_t i = 0; i < n; i++) dst[i] = digits[n - 1 - i];
  dst[n] = ':';
  return n + 1;
}

long wireEncodeValue(char *dst, size_t cap, const char *bytes, size_t len) {
  char head[WIRE_VALUE_HEAD_MAX];
  size_t h = wireValueHead(head, len);
  if (h + len > cap || h + len < len) return -1;
  memcpy(dst, head, h);
  if (len) memcpy(dst + h, bytes, len);
  return (long)(h + len);
}

long wireEncodeNull(char *dst, size_t cap) {
  if (cap < 3) return -1;
  memcpy(dst, "-2:", 3);
  return 3;
}

}  // extern "C"
