// Per-process Lua allocator with accounted sizes and allocation charges.
#include "machine/alloc.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/cpu_budget.h"
#include "base/debug_log.h"
#include "machine/memory_room.h"
#include "machine/process.h"
#include "machine/small_blocks.h"

// Every block starts with a header word: the accounted size in its low bits
// and, for a small block of the process's own chunks, a mark and its class.
static constexpr size_t header_size = 8;
static constexpr uint64_t header_small = uint64_t(1) << 63;
static constexpr int header_class_shift = 56;
static constexpr uint64_t header_accounted = (uint64_t(1) << header_class_shift) - 1;

struct block_header {
  uint64_t accounted;
  bool small;
  int small_class;
};

static block_header read_header(const uint8_t *block) {
  uint64_t word = 0;
  if (block) std::memcpy(&word, block, sizeof word);
  return {word & header_accounted, (word & header_small) != 0,
          int((word & ~header_small) >> header_class_shift)};
}

static void write_header(uint8_t *block, uint64_t accounted, bool small, int small_class) {
  INVARIANT(accounted <= header_accounted);
  uint64_t word = (accounted & header_accounted) |
                  (small ? header_small | uint64_t(small_class) << header_class_shift : 0);
  std::memcpy(block, &word, sizeof word);
}

// Gives a block back to where it came from: its owner's chunks or the host.
static void release_block(proc *owner, uint8_t *block) {
  block_header h = read_header(block);
  INVARIANT(!h.small || owner);
  if (h.small && owner)
    small_block_give(owner->small, block, h.small_class);
  else
    std::free(block);
}

alloc_fault_state alloc_faults;

void alloc_keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, int(memory_limit));
  mallopt(M_TRIM_THRESHOLD, int(2 * memory_limit));
}

// True when this call is the injected failure (or its retry).
static bool injected_failure(int retry) {
  if (retry) {
    bool fail = alloc_faults.failing;
    alloc_faults.failing = false;
    return fail;
  }
  alloc_faults.attempts++;
  alloc_faults.failing = alloc_faults.fail_at > 0 && alloc_faults.attempts == alloc_faults.fail_at;
  return alloc_faults.failing;
}

void *alloc_host_block(size_t bytes) {
  bool fail = injected_failure(0);
  alloc_faults.failing = false;  // no retry follows
  alloc_faults.host_block_attempt = alloc_faults.attempts;
  return fail ? nullptr : std::malloc(bytes);
}

void alloc_release_lost_target(proc *p) {
  if (!p || !p->lost_target_block) return;
  release_block(p, static_cast<uint8_t *>(p->lost_target_block));
  p->lost_target_block = nullptr;
}

void alloc_state_closed(proc *p) {
  if (!p) return;
  alloc_release_lost_target(p);
  small_blocks_release(p->small);
}

// Growth of at least this many bytes is watched for fresh host pages.
static constexpr size_t alloc_fresh_watch = 64 * 1024;
// The overrun bound weighs fresh host pages at a nanosecond a byte: they
// come once, up to the memory limit, so no loop of them holds the host, and
// the largest legal job still fits under the bound whether the heap is new
// or not.
static constexpr size_t alloc_fresh_weighed_bytes_per_cycle = 64;

// The bytes the host heap holds from the system, in use or free.
static size_t host_heap_footprint() {
  struct mallinfo2 m = mallinfo2();
  return m.arena + m.hblkhd;
}

// True when the block of size bytes at ptr holds owner's draw target.
static bool holds_draw_target(const proc *owner, const void *ptr, size_t size) {
  if (!owner || !owner->draw_target) return false;
  uintptr_t at = (uintptr_t)owner->draw_target, start = (uintptr_t)ptr;
  return at >= start && at - start < size;
}

// The block of nsize bytes and a header that replaces block (null for a
// new one), holding what block held up to the smaller size; block itself is
// kept when that fails. A process's small blocks come from its own chunks.
static uint8_t *resize_block(proc *owner, uint8_t *block, size_t nsize, int &small_class) {
  block_header old = read_header(block);
  size_t bytes = nsize + header_size;
  small_class = owner && bytes <= small_block_max ? small_block_class(bytes) : -1;
  if (block && old.small && old.small_class == small_class) return block;
  if (!block || !old.small) {
    if (small_class < 0) return (uint8_t *)std::realloc(block, bytes);
    // A host block shrinking to a small size stays where it is.
    if (block) {
      small_class = -1;
      return (uint8_t *)std::realloc(block, bytes);
    }
  }
  uint8_t *fresh = small_class >= 0 ? small_block_take(owner->small, small_class) : nullptr;
  if (!fresh) {
    small_class = -1;
    fresh = (uint8_t *)std::malloc(bytes);
  }
  if (!fresh || !block) return fresh;
  size_t kept = small_class_bytes(old.small_class) - header_size;
  std::memcpy(fresh + header_size, block + header_size, nsize < kept ? nsize : kept);
  small_block_give(owner->small, block, old.small_class);
  return fresh;
}

void *l_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int retry, size_t accounted) {
  uint8_t *block = ptr ? (uint8_t *)ptr - header_size : nullptr;
  proc *owner = static_cast<proc *>(ud);
  uint64_t old_accounted = read_header(block).accounted;

  if (nsize == 0) {
    if (block) {
      if (holds_draw_target(owner, ptr, osize)) {
        INVARIANT(!owner->lost_target_block);
        alloc_release_lost_target(owner);
        owner->lost_target_block = block;
      } else {
        release_block(owner, block);
      }
      if (cproc) cproc->heap_bytes -= (int64_t)old_accounted;
    }
    return nullptr;
  }

  // new size / 128 + 4 cycles, taken as a signed 32-bit value: a size that
  // wraps to a negative cost charges nothing.
  spend_cpu((int32_t)(uint32_t)(nsize / 128 + 4));
  // A large growth may take fresh pages from the host, each faulted in and
  // cleared when first written (freed heap stays with the program, so this
  // is mostly a process's first large blocks): measured, and paid below.
  size_t old_size = block ? osize : 0;
  bool large = nsize > old_size && nsize - old_size >= alloc_fresh_watch;
  size_t footprint = large ? host_heap_footprint() : 0;

  // Growth past the limit and its headroom is refused before the host gives
  // the memory. A refusal that no collection can mend (the retry after the
  // emergency collection, or one block larger than the headroom) removes
  // the process; a first attempt leaves Lua room to collect and retry.
  bool refused = false;
  if (cproc && accounted > old_accounted) {
    uint64_t growth = accounted - old_accounted;
    int64_t room = memory_limit + alloc_headroom - proc_counted_memory(cproc);
    if (room < 0 || growth > (uint64_t)room) {
      refused = true;
      cproc->memory_refused = 1;
      if (growth > (uint64_t)alloc_headroom) retry = 1;
    }
  }
  int small_class = -1;
  uint8_t *grown = !refused && nsize <= SIZE_MAX - header_size && !injected_failure(retry)
                       ? resize_block(owner, block, nsize, small_class)
                       : nullptr;
  if (!grown) {
    if (retry && cproc) {
      cproc->kill_flag = 1;
      cpu_budget.superyielding = CPU_FORCE_YIELD;
    }
    return nullptr;
  }
  if (large) {
    size_t now = host_heap_footprint();
    if (now > footprint)
      spend_cpu_above(int64_t((now - footprint) / ALLOC_FRESH_BYTES_PER_CYCLE),
                      int64_t((now - footprint) / alloc_fresh_weighed_bytes_per_cycle));
  }
  write_header(grown, accounted, small_class >= 0, small_class);
  if (cproc) cproc->heap_bytes += (int64_t)accounted - (int64_t)old_accounted;
  return grown + header_size;
}
