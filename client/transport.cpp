// Packet transport: the one packet buffer of the process, framing, the
// byte-order helpers, and the per-socket read-ahead that lets a reply of
// many small packets arrive in a few large reads.
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

// Bytes 0-3: the length prefix of the packet being sent; from byte 4 the
// payload, plus one byte so the NUL after a full-size payload still fits.
static char packetBuf[4 + MSQL_PKT_LEN + 1];
char *packet = nullptr;

// Read-ahead kept for one socket.  Bytes [start, end) of data have been read
// from the socket but not yet handed out.
enum { READ_AHEAD_SIZE = 32768 };
typedef struct SocketBuffer {
  dev_t dev;  // identity of the socket the bytes came from, so that a
  ino_t ino;  // descriptor number reused by another socket is noticed
  int ownConnection;  // 1 when msqlConnect made the socket (see
                      // adoptConnection): its identity is never in doubt
  size_t start;
  size_t end;
  char data[READ_AHEAD_SIZE];
} SocketBuffer;

// Indexed by descriptor; an entry is created by the first readPkt on that
// descriptor and freed when the socket is closed or reconnected.
static SocketBuffer **socketBuffers = nullptr;
volatile sig_atomic_t inSignalHandler = 0;
volatile sig_atomic_t serverWriteSock = -1;
static int socketBufferSlots = 0;

void initNet(void) { packet = packetBuf + 4; }

void intToBuf(char *buf, int value) { wireEncodeLength(buf, value); }

int bufToInt(const unsigned char *buf) { return wireDecodeLength(buf); }

int packInt32(int value, char *buf) {
  memcpy(buf, &value, 4);
  return 0;
}

int unpackInt32(const char *buf) {
  int value;
  memcpy(&value, buf, 4);
  return value;
}

// Identity of the open file behind sock; false when fstat fails.
static bool socketIdentity(int sock, dev_t *dev, ino_t *ino) {
  struct stat st;
  if (fstat(sock, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

// Drops the read-ahead of sock when it was filled from another socket that
// has since been closed behind the library's back and whose descriptor
// number now names a new one.  Checked once per request, not per packet,
// and never for a connection of msqlConnect's that the library has not
// seen closed.
static void dropStaleBuffer(int sock) {
  if (sock < 0 || sock >= socketBufferSlots || !socketBuffers[sock]) return;
  SocketBuffer *b = socketBuffers[sock];
  if (b->ownConnection) return;
  dev_t dev;
  ino_t ino;
  if (!socketIdentity(sock, &dev, &ino) || dev != b->dev || ino != b->ino)
    dropSocketBuffer(sock);
}

int writePkt(int sock) {
  if (!packet) initNet();
  dropStaleBuffer(sock);
  size_t n = strlen(packet);
  intToBuf(packetBuf, (int)n);
  size_t offset = 0;
  size_t remain = n + 4;
  // A SIGPIPE raised while this is set came from writing to sock.
  serverWriteSock = sock;
  while (remain > 0) {
    ssize_t w = write(sock, packetBuf + offset, remain);
    if (w < 0) break;
    offset += (size_t)w;
    remain -= (size_t)w;
  }
  serverWriteSock = -1;
  return remain > 0 ? -1 : 0;
}

void dropSocketBuffer(int sock) {
  if (sock < 0 || sock >= socketBufferSlots || !socketBuffers[sock]) return;
  if (inSignalHandler) {
    // free() is not safe inside a signal handler: forget the bytes and the
    // socket they came from, and leave the memory to the next drop.
    SocketBuffer *b = socketBuffers[sock];
    b->start = b->end = 0;
    b->dev = 0;
    b->ino = 0;
    b->ownConnection = 0;
    return;
  }
  free(socketBuffers[sock]);
  socketBuffers[sock] = nullptr;
}

void dropAllSocketBuffers(void) {
  for (int i = 0; i < socketBufferSlots; i++) free(socketBuffers[i]);
  free(socketBuffers);
  socketBuffers = nullptr;
  socketBufferSlots = 0;
}

// The read-ahead of sock, created on first use; null when sock is negative,
// names no open file, or memory is short (the caller then reads
// unbuffered and its read reports the bad descriptor).
static SocketBuffer *bufferFor(int sock) {
  if (sock < 0) return nullptr;
  if (sock >= socketBufferSlots) {
    // Grow only for a descriptor that is open, so a stray number never
    // sizes the table; the kernel's descriptor limit bounds the rest.
    if (fcntl(sock, F_GETFD) == -1) return nullptr;
    long long want = socketBufferSlots ? socketBufferSlots : 16;
    while (want <= sock) want *= 2;
    if (want > INT_MAX) want = (long long)sock + 1;
    int slots = (int)want;
    SocketBuffer **grown = static_cast<SocketBuffer **>(
        realloc(socketBuffers, (size_t)slots * sizeof *grown));
    if (!grown) return nullptr;
    for (int i = socketBufferSlots; i < slots; i++) grown[i] = nullptr;
    socketBuffers = grown;
    socketBufferSlots = slots;
  }
  if (!socketBuffers[sock]) {
    SocketBuffer *b = static_cast<SocketBuffer *>(malloc(sizeof(SocketBuffer)));
    if (!b) return nullptr;
    if (!socketIdentity(sock, &b->dev, &b->ino)) b->dev = 0, b->ino = 0;
    b->ownConnection = 0;
    b->start = b->end = 0;
    socketBuffers[sock] = b;
  }
  return socketBuffers[sock];
}

void adoptConnection(int sock) {
  SocketBuffer *b = bufferFor(sock);
  if (b) b->ownConnection = 1;
}

int isOwnConnection(int sock) {
  return sock >= 0 && sock < socketBufferSlots && socketBuffers[sock] &&
         socketBuffers[sock]->ownConnection;
}

// One read into the free space of b (moving unread bytes to the front
// first).  Returns read's result.
static ssize_t refill(int sock, SocketBuffer *b) {
  if (b->start > 0) {
    size_t have = b->end - b->start;
    if (have) memmove(b->data, b->data + b->start, have);
    b->start = 0;
    b->end = have;
  }
  ssize_t r = read(sock, b->data + b->end, sizeof b->data - b->end);
  if (r > 0) b->end += (size_t)r;
  return r;
}

// Reports a failed read of the length as perror would after the prefix.
static void reportLengthError(int sock, int err) {
  fprintf(stderr, "Socket read on %d for length failed : ", sock);
  fprintf(stderr, "%s\n", strerror(err));
}

// Reads the 4-byte length prefix of the next packet on sock into prefix,
// through the read-ahead b when there is one.  Returns 0, or -1 when a read
// fails or the stream ends first (the read-ahead is dropped then).
static int readPrefix(int sock, SocketBuffer *b, unsigned char *prefix) {
  if (!b) {
    size_t got = 0;
    while (got < 4) {
      ssize_t r = read(sock, prefix + got, 4 - got);
      if (r < 0 && errno != EINTR) reportLengthError(sock, errno);
      if (r <= 0) return -1;
      got += (size_t)r;
    }
    return 0;
  }
  while (b->end - b->start < 4) {
    ssize_t r = refill(sock, b);
    if (r < 0 && errno != EINTR) reportLengthError(sock, errno);
    if (r <= 0) {
      dropSocketBuffer(sock);
      return -1;
    }
  }
  memcpy(prefix, b->data + b->start, 4);
  b->start += 4;
  return 0;
}

// Reads a payload of need bytes on sock into packet: what the read-ahead b
// holds first, then further reads.  A rest smaller than the read-ahead is
// read through it (taking whatever follows along); a larger one is read
// straight into packet.  Returns 0, or -1 when a read fails or the stream
// ends first (the read-ahead is dropped then).
static int readPayload(int sock, SocketBuffer *b, size_t need) {
  size_t got = 0;
  while (got < need) {
    if (b && b->end > b->start) {
      size_t take = b->end - b->start;
      if (take > need - got) take = need - got;
      memcpy(packet + got, b->data + b->start, take);
      b->start += take;
      got += take;
      continue;
    }
    ssize_t r;
    if (b && need - got < sizeof b->data) {
      r = refill(sock, b);
    } else {
      r = read(sock, packet + got, need - got);
      if (r > 0) got += (size_t)r;
    }
    if (r <= 0) {
      dropSocketBuffer(sock);
      return -1;
    }
  }
  return 0;
}

// The read-ahead of sock when it holds the whole next packet: then *len is
// its payload length and the payload starts 4 bytes after the returned
// position.  Null otherwise, and for a length readPkt refuses.
static inline const char *wholePacketAhead(int sock, int *len) {
  if (sock < 0 || sock >= socketBufferSlots) return nullptr;
  SocketBuffer *b = socketBuffers[sock];
  if (!b) return nullptr;
  size_t have = b->end - b->start;
  if (have < 4) return nullptr;
  const unsigned char *at = reinterpret_cast<const unsigned char *>(b->data + b->start);
  // The length prefix as bufToInt reads it; one above MSQL_PKT_LEN or with
  // the top bit set is left to readPkt to refuse.
  uint32_t n = (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
               ((uint32_t)at[3] << 24);
  if (n > MSQL_PKT_LEN || (size_t)n > have - 4) return nullptr;
  b->start += 4 + (size_t)n;
  *len = (int)n;
  return reinterpret_cast<const char *>(at);
}

const char *readPktInPlace(int sock, int *len) {
  const char *at = wholePacketAhead(sock, len);
  if (at) return at + 4;
  *len = readPkt(sock);
  return packet;
}

int readPkt(int sock) {
  if (!packet) initNet();
  int len;
  // Most packets of a reply are short and already read ahead.
  if (const char *at = wholePacketAhead(sock, &len)) {
    memcpy(packet, at + 4, (size_t)len);
    packet[len] = '\0';
    return len;
  }
  SocketBuffer *b = bufferFor(sock);
  unsigned char prefix[4];
  if (readPrefix(sock, b, prefix) < 0) return -1;

  len = bufToInt(prefix);
  if (len > MSQL_PKT_LEN) {
    fprintf(stderr, "Packet too large (%d)\n", len);
    dropSocketBuffer(sock);
    return -1;
  }
  if (len < 0) {
    fprintf(stderr, "Malformed packet\n");
    dropSocketBuffer(sock);
    return -1;
  }
  if (readPayload(sock, b, (size_t)len) < 0) return -1;
  packet[len] = '\0';
  return len;
}

}  // extern "C"
