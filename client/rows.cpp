// Row lists and their memory: every row node of a list, its value slots
// and its texts are carved, in arrival order, out of large chunks that the
// list owns, and the list is released chunk by chunk.  A result of a
// million rows so takes a few dozen allocations instead of eight per row,
// and no allocator header or rounding per value.
//
// A chunk is filled from both ends: row nodes with their value slots from
// the front, which keeps them aligned, and the texts from the back, packed
// without padding, so that no row pays for rounding its texts up to the
// alignment of the next node.
//
// Chunks below 2 MiB come from malloc.  Larger ones are mapped from the
// kernel directly, so that releasing the list gives their pages back at
// once.  They are left to the kernel's ordinary pages: a huge page is
// zeroed whole by the first write to it, and where free memory has been
// handed back to a hypervisor that first write costs several times what
// the small pages of a result cost, touched as the rows arrive.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

// One chunk of a row list.  Its data follow the header, which is padded so
// that they start as aligned as malloc's own blocks.
struct RowChunk {
  RowChunk *next;  // the chunk made after this one, null for the last
  size_t size;     // bytes of data
  size_t used;     // bytes handed out to row nodes, from the front
  size_t texts;    // where the texts begin: they fill [texts, size)
  size_t mapped;   // bytes mapped for it, 0 when it came from malloc
};

namespace {

const size_t kHeader = (sizeof(RowChunk) + 15) & ~(size_t)15;
// The first chunk of a list holds a small result whole; each further one
// doubles, up to the largest, so that a list wastes at most what a part
// empty last chunk holds, however long it grows.
const size_t kFirstChunk = 4096 - kHeader;
const size_t kLargestChunk = ((size_t)4 << 20) - kHeader;
// Chunks of this size and above, header included, are mapped.
const size_t kMapFrom = (size_t)2 << 20;
const size_t kPage = 4096;

char *dataOf(RowChunk *c) { return reinterpret_cast<char *>(c) + kHeader; }

// The first row of a list is the first thing in the list's first chunk.
RowChunk *chunkOfFirstRow(QueryDataRow *row) {
  return reinterpret_cast<RowChunk *>(reinterpret_cast<char *>(row) - kHeader);
}

// A chunk with at least size bytes of data, or null.
RowChunk *newChunk(size_t size) {
  size_t total = kHeader + size;
  RowChunk *c;
  if (total < kMapFrom) {
    c = static_cast<RowChunk *>(malloc(total));
    if (!c) return nullptr;
    c->mapped = 0;
  } else {
    total = (total + kPage - 1) & ~(kPage - 1);
    void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    c = static_cast<RowChunk *>(m);
    c->mapped = total;
  }
  c->next = nullptr;
  c->size = total - kHeader;
  c->used = 0;
  c->texts = c->size;
  return c;
}

void releaseChunk(RowChunk *c) {
  if (c->mapped)
    munmap(c, c->mapped);
  else
    free(c);
}

}  // namespace

// Makes a new chunk the one b carves from, with room for need bytes at
// least.  Returns it, or null when no memory is left (b is as it was).
static RowChunk *growList(RowListBuilder *b, size_t need) {
  RowChunk *c = b->chunk;
  size_t size = c ? 2 * c->size + kHeader : kFirstChunk;
  if (size > kLargestChunk) size = kLargestChunk;
  if (size < need) size = need;
  RowChunk *fresh = newChunk(size);
  if (!fresh) return nullptr;
  if (c) c->next = fresh;
  b->chunk = fresh;
  return fresh;
}

int appendRowPacket(RowListBuilder *b, const char *payload, size_t len, int columns) {
  // A row without columns still gets one (null) slot, so that its values
  // are never a null pointer.
  size_t slots = columns > 0 ? (size_t)columns : 1;
  // A multiple of the pointer size, so every node after it stays aligned.
  size_t fixed = sizeof(QueryDataRow) + slots * sizeof(char *);
  // The texts are decoded just after the node, then moved to the back.
  size_t need = fixed + WIRE_ROW_TEXT_ROOM(len, slots);
  RowChunk *c = b->chunk;
  if (!c || c->texts - c->used < need) c = growList(b, need);
  QueryDataRow *row = c ? reinterpret_cast<QueryDataRow *>(dataOf(c) + c->used) : nullptr;
  // Every row node shows in the trace, one that could not be had too.
  if (debugLevel & MSQL_DEBUG_MALLOC)
    msqlDebug(MSQL_DEBUG_MALLOC, "Query data row - malloc @ %lX of %d\n", TRACE_ADDR(row),
              (int)sizeof(QueryDataRow));
  if (!row) return WIRE_ROW_NOMEM;
  row->columnCount = columns;
  row->values = reinterpret_cast<char **>(row + 1);
  row->values[0] = nullptr;
  row->next = nullptr;
  if (b->tail)
    b->tail->next = row;
  else
    *b->head = row;
  b->tail = row;
  char *decoded = reinterpret_cast<char *>(row) + fixed;
  long texts = wireDecodeRowInto(payload, len, columns, row->values, decoded);
  c->used += fixed;
  if (texts < 0) {
    // The row stays on the list, its values null, and goes with the list.
    return WIRE_ROW_MALFORMED;
  }
  c->texts -= (size_t)texts;
  char *packed = dataOf(c) + c->texts;
  if (packed != decoded) {
    memmove(packed, decoded, (size_t)texts);
    for (int i = 0; i < columns; i++)
      if (row->values[i]) row->values[i] = packed + (row->values[i] - decoded);
  }
  return WIRE_ROW_OK;
}

void finishRowList(RowListBuilder *b) {
  RowChunk *c = b->chunk;
  if (!c || !c->mapped) return;
  // The pages between the last node and the first text go back: a list
  // holds no more than two pages it does not use, whatever size its last
  // chunk was made.  Nothing is carved from the chunk after this.
  uintptr_t from = (reinterpret_cast<uintptr_t>(dataOf(c)) + c->used + kPage - 1) & ~(kPage - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(dataOf(c)) + c->texts) & ~(kPage - 1);
  c->used = c->texts;
  // The hole's pages are given back but its addresses stay the chunk's:
  // unmapping them would let the kernel place another mapping there, which
  // releasing the chunk's whole span would then unmap too.
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void freeQueryData(QueryDataRow *list) {
  if (!list) return;
  if (debugLevel & MSQL_DEBUG_MALLOC)
    for (QueryDataRow *r = list; r; r = r->next)
      msqlDebug(MSQL_DEBUG_MALLOC, "Query data row - free @ %lX\n", TRACE_ADDR(r));
  RowChunk *c = chunkOfFirstRow(list);
  while (c) {
    RowChunk *next = c->next;
    releaseChunk(c);
    c = next;
  }
}

}  // extern "C"
