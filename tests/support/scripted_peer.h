// scripted_peer.h - a fake database server for client tests.
//
// A ScriptedPeer plays the server's side of one connection from a table of
// steps, on a thread of its own, and records every packet the client sent.
// ScriptedPeer works over a socketpair (the test hands clientFd() to the
// client's request functions); ScriptedUnixServer listens on a UNIX socket
// path and accepts one connection, for tests that go through msqlConnect.
//
// The peer never raises SIGPIPE in the test process: it sends with
// MSG_NOSIGNAL.  Every wait on the client is bounded (10 s) so a client
// that sends less than the script expects fails the test instead of hanging.
#ifndef TESTS_SUPPORT_SCRIPTED_PEER_H
#define TESTS_SUPPORT_SCRIPTED_PEER_H

#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace testpeer {

struct Step {
  enum Kind { SendPacket, SendBytes, ReadPacket, Pause, ClosePeer, WaitClose };
  Kind kind;
  std::string data;
  int ms = 0;
};

// Sends payload framed with its 4-byte little-endian length.
Step sendPacket(const std::string &payload);
// Sends exactly these bytes (pieces of a packet, bad prefixes).
Step sendBytes(const std::string &raw);
// Reads one framed packet from the client and records its payload.  When
// the client closes or sends a broken frame the script stops there.
Step readPacket();
// Sleeps, so that the bytes before and after arrive in separate reads.
Step pause(int ms);
// Closes the peer's end; later steps are skipped.
Step closePeer();
// Reads until the client closes its end (recording nothing); sets
// sawClientClose().
Step waitClose();

// The usual opening: a greeting "0:23:<serverText>\n", the user-name line
// read and recorded, and an accepting "0:\n" reply.
std::vector<Step> handshake(const std::string &serverText = "test server");

// The framed form of a payload (prefix + bytes).
std::string frame(const std::string &payload);

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Step> steps);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  // The client's end.  It belongs to the test: the client closes it
  // (msqlClose, a lost server), or the test calls closeClient().
  int clientFd() const { return clientFd_; }
  void closeClient();

  // Waits for the script to end and returns the payloads read from the
  // client, in order.
  std::vector<std::string> finish();
  bool sawClientClose() const { return sawClose_; }
  // Set when a readPacket step did not get a whole packet.
  bool readFailed() const { return readFailed_; }

 private:
  void run();
  std::vector<Step> steps_;
  int clientFd_ = -1;
  int peerFd_ = -1;
  std::thread thread_;
  bool joined_ = false;
  std::vector<std::string> recorded_;
  bool sawClose_ = false;
  bool readFailed_ = false;
};

class ScriptedUnixServer {
 public:
  // Binds and listens on path now (so a connect succeeds at once), then
  // accepts one connection on its thread and plays the steps on it.
  ScriptedUnixServer(const std::string &path, std::vector<Step> steps);
  ~ScriptedUnixServer();
  ScriptedUnixServer(const ScriptedUnixServer &) = delete;
  ScriptedUnixServer &operator=(const ScriptedUnixServer &) = delete;

  const std::string &path() const { return path_; }
  std::vector<std::string> finish();
  bool accepted() const { return accepted_; }
  bool sawClientClose() const { return sawClose_; }
  bool readFailed() const { return readFailed_; }

 private:
  void run();
  std::string path_;
  std::vector<Step> steps_;
  int listenFd_ = -1;
  std::thread thread_;
  bool joined_ = false;
  bool accepted_ = false;
  std::vector<std::string> recorded_;
  bool sawClose_ = false;
  bool readFailed_ = false;
};

// ---- Files and configuration ------------------------------------------

// A new empty directory (mkdtemp under $TMPDIR or /tmp); removed with
// removeTree (files.h).
std::string makeTempDir();
using testfiles::removeTree;
// Writes text to dir/name and returns the path.
std::string writeFile(const std::string &dir, const std::string &name,
                      const std::string &text);
// Writes a client configuration file with text into dir and loads it with
// msqlLoadConfigFile (so the automatic load of msqlConnect does not happen).
// Returns the file's path.
std::string loadClientConfig(const std::string &dir, const std::string &text);
// Loads a configuration whose general/unix_port is socketPath.
void pointClientAtSocket(const std::string &dir, const std::string &socketPath);

}  // namespace testpeer

#endif
