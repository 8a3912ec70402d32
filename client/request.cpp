// Requests and their status replies: formatting and sending a request
// line, reading the status reply to it, and the failure text msqlErrMsg.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

char msqlErrMsg[MSQL_ERRMSG_SIZE];

static const char serverGone[] = "MSQL server has gone away";

int sendRequest(int sock, const char *format, ...) {
  if (!packet) initNet();
  va_list ap;
  va_start(ap, format);
  vsnprintf(packet, MSQL_PKT_LEN, format, ap);
  va_end(ap);
  return writePkt(sock);
}

int readStatusReply(int sock) {
  int len = readPkt(sock);
  if (len <= 0) {
    closeServer(sock);
    snprintf(msqlErrMsg, sizeof msqlErrMsg, "%s", serverGone);
    return -1;
  }
  if (wireStatus(packet, (size_t)len) == -1) {
    wireErrorText(packet, (size_t)len, msqlErrMsg);
    return -1;
  }
  return len;
}

}  // extern "C"
