// Requests and their status replies: formatting and sending a request
// line, reading the status reply to it, and the failure text msqlErrMsg
// with the helpers that set it, a lost server's among them.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

char msqlErrMsg[MSQL_ERRMSG_SIZE];

void clearError(void) { memset(msqlErrMsg, 0, sizeof msqlErrMsg); }

void setError(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(msqlErrMsg, sizeof msqlErrMsg, format, ap);
  va_end(ap);
}

int setReplyError(int len) {
  wireErrorText(packet, (size_t)len, msqlErrMsg);
  return -1;
}

int serverGone(int sock) {
  closeServer(sock);
  setError("%s", "MSQL server has gone away");
  return -1;
}

int notConnected(int sock) {
  // A connection of msqlConnect's is a socket until the library closes it.
  if (isOwnConnection(sock) || !isatty(sock)) return 0;
  setError("%s", "Socket not connected to mSQL");
  return 1;
}

int sendRequest(int sock, const char *format, ...) {
  if (!packet) initNet();
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(packet, MSQL_PKT_LEN, format, ap);
  va_end(ap);
  // A line that does not fit is never sent cut: the part that fits could be
  // another statement (a delete without its where).
  if (n < 0 || n > MSQL_PKT_LEN - 1) {
    if (n < 0)
      setError("%s", "Request could not be formatted");
    else
      setError("Request too long: %d characters, at most %d fit in a request line", n,
               MSQL_PKT_LEN - 1);
    packet[0] = '\0';
    return -1;
  }
  // A failed write shows in the reply read that follows it.
  writePkt(sock);
  return 0;
}

char *copyText(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

int readStatusReply(int sock) {
  int len = readPkt(sock);
  if (len <= 0) return serverGone(sock);
  if (wireStatus(packet, (size_t)len) == -1) return setReplyError(len);
  return len;
}

}  // extern "C"
