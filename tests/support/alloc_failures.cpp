// The allocation switch of the out-of-memory tests; see alloc_failures.h.
#include "alloc_failures.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

extern "C" {
// Stands between statically linked code and the allocator: each wrapper counts calls made on the
// arming thread, fails the chosen ones and passes the rest to its __real_ function. A run goes
// through run(), which arms the switch around the test's function. Two tables under one lock
// remember what was obtained meanwhile, blocks by address and mappings as ranges. Removal from
// them works on any thread and after the run too, so later cleanup still counts.
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
void __real_free(void *p);
void *__real_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int __real_munmap(void *addr, size_t length);
}

namespace {

bool armed = false;
pthread_t armedThread;
int callCount = 0;
std::set<int> failingCalls;
int failFrom = 0;  // 0: none from a number on

std::mutex liveLock;
// Never destroyed: frees made while the process ends still look it up.
std::set<void *> *live() {
  static std::set<void *> *blocks = new std::set<void *>;
  return blocks;
}

// True when this call is counted and must fail.
bool countAndFail() {
  if (!armed || !pthread_equal(pthread_self(), armedThread)) return false;
  ++callCount;
  // The count has already gone up, so numbers start at 1. With failingCalls {2} only the second
  // call fails; with failFrom 3, calls 3, 4, 5 and so on do.
  return failingCalls.count(callCount) || (failFrom > 0 && callCount >= failFrom);
}

void remember(void *p) {
  if (!p || !armed || !pthread_equal(pthread_self(), armedThread)) return;
  std::lock_guard<std::mutex> hold(liveLock);
  // The insert allocates while liveLock is held. That works because operator new calls malloc
  // inside the C++ runtime, which is not wrapped; a wrapped call here would come back for the same
  // lock.
  live()->insert(p);
}

void forget(void *p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(liveLock);
  live()->erase(p);
}

// Mapped memory remembered while armed: the start of each piece and its
// end.  Never destroyed, as live() is not.
std::map<uintptr_t, uintptr_t> *mapped() {
  static std::map<uintptr_t, uintptr_t> *pieces = new std::map<uintptr_t, uintptr_t>;
  return pieces;
}

void rememberMapping(void *p, size_t length) {
  if (p == MAP_FAILED || !armed || !pthread_equal(pthread_self(), armedThread)) return;
  std::lock_guard<std::mutex> hold(liveLock);
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  (*mapped())[start] = start + length;
}

// Takes [start, start + length) out of the remembered pieces, cutting the
// pieces it overlaps.
void forgetMapping(void *p, size_t length) {
  std::lock_guard<std::mutex> hold(liveLock);
  uintptr_t start = reinterpret_cast<uintptr_t>(p), end = start + length;
  std::map<uintptr_t, uintptr_t> &pieces = *mapped();
  // upper_bound finds the first piece that begins after start, so the one before it may still
  // reach into the range. Without the step back, a cut in the middle of a piece would be missed.
  auto it = pieces.upper_bound(start);
  if (it != pieces.begin()) --it;
  while (it != pieces.end() && it->first < end) {
    uintptr_t from = it->first, to = it->second;
    if (to <= start) {
      ++it;
      continue;
    }
    // Whatever sticks out on either side goes back in. Unmapping [0x2000, 0x3000) from [0x1000,
    // 0x5000) leaves [0x1000, 0x2000) and [0x3000, 0x5000). Inserting into a map keeps the
    // iterator valid.
    it = pieces.erase(it);
    if (from < start) pieces[from] = start;
    if (to > end) pieces[end] = to;
  }
}

int run(const std::function<void()> &fn) {
  callCount = 0;
  armedThread = pthread_self();
  armed = true;
  fn();
  armed = false;
  failingCalls.clear();
  failFrom = 0;
  return callCount;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  if (countAndFail()) return nullptr;
  void *p = __real_malloc(size);
  remember(p);
  return p;
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  if (countAndFail()) return nullptr;
  void *p = __real_calloc(count, size);
  remember(p);
  return p;
}

extern "C" void *__wrap_realloc(void *old, size_t size) {
  if (countAndFail()) return nullptr;
  void *p = __real_realloc(old, size);
  // A failed realloc leaves the old block allocated, so it must stay remembered.
  if (p) {
    forget(old);
    remember(p);
  }
  return p;
}

extern "C" char *__wrap_strdup(const char *text) {
  if (countAndFail()) return nullptr;
  size_t n = strlen(text) + 1;
  // Calls the real malloc directly, so that one strdup counts as one allocation and not two.
  char *p = static_cast<char *>(__real_malloc(n));
  if (p) memcpy(p, text, n);
  remember(p);
  return p;
}

extern "C" void __wrap_free(void *p) {
  // Forgotten before it is freed: afterwards another thread could be given the same address, and a
  // late erase would drop that new block.
  forget(p);
  __real_free(p);
}

extern "C" void *__wrap_mmap(void *addr, size_t length, int prot, int flags, int fd,
                              off_t offset) {
  if (countAndFail()) return MAP_FAILED;
  void *p = __real_mmap(addr, length, prot, flags, fd, offset);
  rememberMapping(p, length);
  return p;
}

extern "C" int __wrap_munmap(void *addr, size_t length) {
  forgetMapping(addr, length);
  return __real_munmap(addr, length);
}

namespace allocfail {

int withFailures(std::set<int> failing, const std::function<void()> &fn) {
  failingCalls = std::move(failing);
  return run(fn);
}

int withFailuresFrom(int first, const std::function<void()> &fn) {
  failFrom = first;
  return run(fn);
}

size_t liveBlocks() {
  std::lock_guard<std::mutex> hold(liveLock);
  // A mapping with a hole cut in it counts as two pieces.
  return live()->size() + mapped()->size();
}

void forgetBlocks() {
  std::lock_guard<std::mutex> hold(liveLock);
  live()->clear();
  mapped()->clear();
}

}  // namespace allocfail
