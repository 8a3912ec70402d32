// The allocation switch of the out-of-memory tests; see alloc_failures.h.
#include "alloc_failures.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
void __real_free(void *p);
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
  return failingCalls.count(callCount) || (failFrom > 0 && callCount >= failFrom);
}

void remember(void *p) {
  if (!p || !armed || !pthread_equal(pthread_self(), armedThread)) return;
  std::lock_guard<std::mutex> hold(liveLock);
  live()->insert(p);
}

void forget(void *p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(liveLock);
  live()->erase(p);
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
  if (p) {
    forget(old);
    remember(p);
  }
  return p;
}

extern "C" char *__wrap_strdup(const char *text) {
  if (countAndFail()) return nullptr;
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(__real_malloc(n));
  if (p) memcpy(p, text, n);
  remember(p);
  return p;
}

extern "C" void __wrap_free(void *p) {
  forget(p);
  __real_free(p);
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
  return live()->size();
}

void forgetBlocks() {
  std::lock_guard<std::mutex> hold(liveLock);
  live()->clear();
}

}  // namespace allocfail
