// alloc_failures.h - makes chosen allocations of the client library fail.
//
// An executable that links the object library alloc_failures has malloc,
// calloc, realloc, strdup and free wrapped (-Wl,--wrap), and mmap and
// munmap too: every call made from code linked into it statically, the
// client library's included, goes through the switch below, and a mapping
// counts as an allocation.  Calls made inside shared libraries (libc's own,
// malloc's mappings among them, the C++ runtime's) are not seen.
//
// Only calls made on the thread that armed the switch are counted and can
// fail, never those of a scripted peer's thread.  Blocks allocated and
// memory mapped while the switch is armed are remembered until they are
// freed or unmapped (a mapping unmapped in part leaves the rest
// remembered), so that a test can tell that nothing of a failed request
// was left behind.
#ifndef TESTS_SUPPORT_ALLOC_FAILURES_H
#define TESTS_SUPPORT_ALLOC_FAILURES_H

#include <cstddef>
#include <functional>
#include <set>

namespace allocfail {

// Runs fn with the allocations numbered in failing (1-based, in call
// order) failing.  Returns how many allocations fn made.
int withFailures(std::set<int> failing, const std::function<void()> &fn);
// Runs fn with allocation number first and every one after it failing.
int withFailuresFrom(int first, const std::function<void()> &fn);

// Blocks allocated while armed and not freed since, and pieces of memory
// mapped while armed and not unmapped since.
size_t liveBlocks();
// Stops remembering the blocks allocated so far.
void forgetBlocks();

}  // namespace allocfail

#endif
