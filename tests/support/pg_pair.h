// pg_pair.h - a private PostgreSQL primary with a synchronous streaming
// standby for one test (tests/pg/pg_pair.sh), stopped and removed when the
// object is destroyed.
//
//   testpg::Pair pair;                       // initdb, pg_basebackup, start
//   if (!pair.available()) GTEST_SKIP() << pair.why();
//   "pg_conninfo = \"" + pair.conninfo() + "\""   // both hosts
//   pair.killPrimary();  pair.promote();
//
// Both serve the database urlstat.  Every function runs the script on the
// calling thread and waits for it; nothing is shared.
#ifndef TESTS_SUPPORT_PG_PAIR_H
#define TESTS_SUPPORT_PG_PAIR_H

#include <string>

namespace testpg {

class Pair {
 public:
  // durable: the servers sync their files (the benchmarks).
  explicit Pair(bool durable = false);
  ~Pair();
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;

  bool available() const { return available_; }
  const std::string &why() const { return why_; }
  std::string primary() const { return value("primary"); }
  std::string standby() const { return value("standby"); }
  // Both hosts, the primary first, as a front end names them.
  std::string conninfo() const { return value("conninfo"); }

  // Each true when its step of the script succeeded.
  bool killPrimary() { return step("kill-primary"); }
  bool promote() { return step("promote"); }
  bool stopStandby() { return step("stop-standby"); }
  bool startStandby() { return step("start-standby"); }

 private:
  std::string value(const std::string &key) const;
  bool step(const char *what);

  std::string dir_, state_, why_;
  bool available_ = false;
};

} // namespace testpg

#endif // TESTS_SUPPORT_PG_PAIR_H
