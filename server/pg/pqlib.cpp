// pqlib.cpp - see pqlib.h.
#include "pqlib.h"

#include <dlfcn.h>

#include <mutex>

namespace pq {

#define URLSTATD_PQ_POINTER(name) decltype(&::name) name = nullptr;
URLSTATD_PQ_FUNCTIONS(URLSTATD_PQ_POINTER)
#undef URLSTATD_PQ_POINTER

namespace {

// loadLibrary alone writes these and the pointers, inside call_once, so any thread returning from
// load() sees them complete.
std::once_flag loadOnce;
bool loaded = false;
std::string failure;

void loadLibrary() {
  void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!lib) lib = dlopen("libpq.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *e = dlerror();
    failure = std::string("can't load libpq (install libpq5): ") + (e ? e : "not found");
    return;
  }
// The return leaves loadLibrary itself: at the first absent function loaded stays false, though
// earlier pointers are already set.
#define URLSTATD_PQ_RESOLVE(name)                                              \
  name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));               \
  if (!name) {                                                                 \
    failure = "libpq lacks " #name ": PostgreSQL's libpq 14 or later is needed"; \
    return;                                                                    \
  }
  URLSTATD_PQ_FUNCTIONS(URLSTATD_PQ_RESOLVE)
#undef URLSTATD_PQ_RESOLVE
  loaded = true;
}

} // namespace

bool load(std::string *why) {
  // A failure is kept too: later calls give the same reason without trying again.
  std::call_once(loadOnce, loadLibrary);
  if (!loaded) *why = failure;
  return loaded;
}

} // namespace pq
