// framing.h - packets over a client's socket: a 4-byte little-endian
// length, then that many bytes (at most MSQL_PKT_LEN).
//
// Threading: a PacketWriter and the descriptor it writes to belong to one
// connection's thread; nothing here is shared or locked.
//
// Memory: a packet being read takes room as its bytes arrive, never for
// the length its prefix announces, so a client that announces a large
// packet and sends little of it costs little.
//
// Errors: reading reports by result (and a reason for the log); writing
// reports by result and by PacketWriter::broken, which stays set once the
// peer has gone (or took nothing for the socket's send timeout, which the
// connection sets: PacketWriter::timedOut), so that the rest of a long
// reply costs nothing.  No function here logs.
#ifndef SERVER_FRAMING_H
#define SERVER_FRAMING_H

#include <stddef.h>

#include <string>

// Reads one packet from fd into *payload.  Returns 1 on success, 0 when
// the peer ended the stream before a prefix, -1 on an error, a broken or
// oversized frame (*why says which).
int readPacket(int fd, std::string *payload, std::string *why);

// What readPacketWithin found.
enum PacketRead {
  kPacketRead = 1,      // *payload holds the packet
  kPacketEnd = 0,       // the peer ended the stream before a prefix
  kPacketBroken = -1,   // a read failed or the stream ended inside a packet
  kPacketTooLarge = -2, // the prefix announced more than maxLength bytes,
                        // or a negative length; nothing more was read
  kPacketTimedOut = -3  // the whole packet did not arrive before deadlineMs
};
// Reads one packet of at most maxLength bytes into *payload.  When
// deadlineMs is not 0 (a time of monotonicMs), the whole packet must have
// arrived by then.  Anything but kPacketRead puts a reason for the log in
// *why; kPacketTooLarge sets *announced to the length of the prefix.
int readPacketWithin(int fd, size_t maxLength, long long deadlineMs,
                     std::string *payload, std::string *why, long long *announced);
// Milliseconds of the monotonic clock, for readPacketWithin's deadline.
long long monotonicMs();

// A client's requests, read with a small read-ahead: a request that fits
// it (most do) takes one read() for its prefix and payload together, and
// bytes of the next request stay for the next call.  A larger payload
// takes room as its bytes arrive, as readPacketWithin's does.  Holds at
// most kAhead bytes of its own, in place (no allocation).
//
// On a UNIX socket (leaveUntilSettled) a request that has arrived whole is
// read with MSG_PEEK and left in the socket until settle(), which the
// connection calls once the reply is written.  Taking a request's bytes
// off the socket wakes whoever waits on the client's end, and a client
// waiting for the reply waits there: left in the socket, the bytes wake it
// once, together with the reply, instead of once for nothing before it.
//
// Waiting for a request's first byte has no limit; once it has come, the
// whole request must arrive within timeoutMs (when it is not 0).  With
// spinUs, that wait on a UNIX socket first spins for as long (spinwait.h).
class PacketReader {
 public:
  static const size_t kAhead = 1024;
  int fd = -1;
  bool leaveUntilSettled = false;
  long long timeoutMs = 0;
  long spinUs = 0;
  // Reads one request: kPacketRead, kPacketEnd, kPacketBroken,
  // kPacketTooLarge (*announced set) or kPacketTimedOut, with *why.  The
  // request read before is settled first.
  int read(size_t maxLength, std::string *payload, std::string *why,
           long long *announced);
  // Takes the bytes of the request read last off the socket when they
  // were left there; they are there, so this never waits.  Must come
  // before the descriptor is closed: a UNIX socket closed with bytes
  // unread ends the peer's stream with a reset instead of its end.
  void settle();

 private:
  char ahead_[kAhead];
  size_t have_ = 0, at_ = 0;
  size_t owed_ = 0; // bytes seen with MSG_PEEK and not yet taken
};

// Outgoing packets of one connection, gathered so that many go out per
// system call.  At most about twice the packet limit is held at a time.
//
// A packet is either appended whole (packet) or built in place: begin()
// starts one, room() and wrote() add its payload bytes straight into the
// buffer, and end() puts its length in front (or drop() takes it back).
class PacketWriter {
 public:
  int fd = -1;         // not owned: the connection closes it
  bool broken = false; // the peer went away; nothing more is sent
  bool timedOut = false; // ... because it took no bytes for the send timeout
  long long sent = 0;  // bytes written so far

  PacketWriter() = default;
  ~PacketWriter();
  PacketWriter(const PacketWriter &) = delete;
  PacketWriter &operator=(const PacketWriter &) = delete;

  // Appends one packet (1 .. MSQL_PKT_LEN bytes; a longer or empty payload
  // is a caller's fault and is replaced by a -1 reply).  Flushes when the
  // buffer has grown large.  Returns false once the peer is gone.
  bool packet(const char *payload, size_t len);
  bool packet(const std::string &payload) {
    return packet(payload.data(), payload.size());
  }
  // Writes everything gathered.  Returns false when the peer is gone.
  bool flush();

  // A packet built in place.  begin() returns its mark; the payload so
  // far is payloadSince(mark) bytes long.
  size_t begin() {
    room(4);
    size_t mark = used_;
    used_ += 4;
    return mark;
  }
  // At least n bytes of room after what the buffer holds; write into it
  // and say how many were written with wrote().
  char *room(size_t n) {
    if (cap_ - used_ < n) grow(n);
    return data_ + used_;
  }
  void wrote(size_t n) { used_ += n; }
  size_t payloadSince(size_t mark) const { return used_ - mark - 4; }
  // Ends the packet begun at mark (its payload 1 .. MSQL_PKT_LEN bytes)
  // and flushes when the buffer has grown large; false once the peer is
  // gone.
  bool end(size_t mark);
  // Takes back the packet begun at mark.
  void drop(size_t mark) { used_ = mark; }
  // Takes back everything gathered and not yet written.
  void discard() { used_ = 0; }

 private:
  void grow(size_t n);
  char *data_ = nullptr;
  size_t used_ = 0, cap_ = 0;
};

// Appends "-1:<reason>\n" (bounded, line ends made blanks) to out.  False
// once the peer is gone.
bool sendError(PacketWriter &out, const std::string &reason);
// Appends the end marker "-100:\n" that closes a list of rows.
bool sendEndMarker(PacketWriter &out);

#endif // SERVER_FRAMING_H
