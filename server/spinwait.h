// spinwait.h - a short wait on the CPU, in place of a sleep, for bytes
// that are about to arrive, while the server is nearly idle.
//
// A thread that sleeps on a socket costs its peer a wake-up of an idle CPU
// when the bytes come, and itself a switch back in: on virtual CPUs tens
// of µs a hop, more than PostgreSQL takes to answer a one-row select.
// While few requests are being served in the whole server (at most
// kQuietRequests, the waiting one among them), a thread that waits for
// what usually comes within µs (PostgreSQL's answer to a statement that
// does not commit, a client's next request after its reply) first asks
// for it without waiting, again and again, for at most the time given.
// With more requests at once nobody spins: the CPU a spin would take is
// then the CPU that PostgreSQL and the other clients need.
//
// Threading: any thread; the count of requests is one atomic, the count
// of a thread's requests its own.
#ifndef SERVER_SPINWAIT_H
#define SERVER_SPINWAIT_H

#include <atomic>

#include <time.h>

// Requests being served now (RequestInProgress).
extern std::atomic<int> requestsInProgress;

// The most requests in progress at which a wait still spins.
const int kQuietRequests = 2;

// The requests this thread has begun to serve (RequestInProgress): what
// a thread has found out about a connection of its client for one request
// (pgsession.h: that it was not closed while idle) holds while this stays.
extern thread_local unsigned long requestsBegunHere;

// Counts a request as being served for as long as it lives.
class RequestInProgress {
 public:
  RequestInProgress() {
    requestsInProgress.fetch_add(1, std::memory_order_relaxed);
    requestsBegunHere++;
  }
  ~RequestInProgress() { requestsInProgress.fetch_sub(1, std::memory_order_relaxed); }
  RequestInProgress(const RequestInProgress &) = delete;
  RequestInProgress &operator=(const RequestInProgress &) = delete;
};

// Calls arrived() until it is true or maxUs µs have passed, unless more
// than kQuietRequests requests are in progress (then it returns at once).
// arrived() is true once what is waited for is there, or can never come
// (a broken connection): either way the caller's own wait, which follows,
// then returns at once.  True when arrived() came true.
template <typename Arrived> bool spinFor(long maxUs, Arrived arrived) {
  if (maxUs <= 0 || requestsInProgress.load(std::memory_order_relaxed) > kQuietRequests)
    return false;
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long long limitNs = maxUs * 1000LL;
  for (;;) {
    if (arrived()) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >
        limitNs)
      return false;
  }
}

#endif // SERVER_SPINWAIT_H
