// framing.h - packets over a client's socket: a 4-byte little-endian
// length, then that many bytes (at most MSQL_PKT_LEN).
//
// Threading: a PacketWriter and the descriptor it writes to belong to one
// connection's thread; nothing here is shared or locked.
//
// Errors: reading reports by result (and a reason for the log); writing
// reports by result and by PacketWriter::broken, which stays set once the
// peer has gone, so that the rest of a long reply costs nothing.  No
// function here logs.
#ifndef SERVER_FRAMING_H
#define SERVER_FRAMING_H

#include <stddef.h>

#include <string>

// Reads one packet from fd into *payload.  Returns 1 on success, 0 when
// the peer ended the stream before a prefix, -1 on an error, a broken or
// oversized frame (*why says which).
int readPacket(int fd, std::string *payload, std::string *why);

// Outgoing packets of one connection, gathered so that many go out per
// system call.  At most about twice the packet limit is held at a time.
struct PacketWriter {
  int fd = -1;         // not owned: the connection closes it
  std::string buf;
  bool broken = false; // the peer went away; nothing more is sent

  // Appends one packet (1 .. MSQL_PKT_LEN bytes; a longer or empty payload
  // is a caller's fault and is replaced by a -1 reply).  Flushes when the
  // buffer has grown large.  Returns false once the peer is gone.
  bool packet(const char *payload, size_t len);
  bool packet(const std::string &payload) {
    return packet(payload.data(), payload.size());
  }
  // Writes everything gathered.  Returns false when the peer is gone.
  bool flush();
};

// Appends "-1:<reason>\n" (bounded, line ends made blanks) to out.  False
// once the peer is gone.
bool sendError(PacketWriter &out, const std::string &reason);
// Appends the end marker "-100:\n" that closes a list of rows.
bool sendEndMarker(PacketWriter &out);

#endif // SERVER_FRAMING_H
