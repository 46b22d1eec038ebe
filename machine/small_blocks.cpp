// Size-class blocks carved from per-process chunks.
#include "machine/small_blocks.h"

#include <cstdlib>
#include <cstring>

#include "base/debug_log.h"
#include "base/sanitizer.h"

#ifdef KVD_UNDER_ASAN
#define KVD_POISON_SMALL_BLOCKS 1
#endif
#ifdef KVD_POISON_SMALL_BLOCKS
#include <sanitizer/asan_interface.h>
// Blocks not handed out are poisoned, so the sanitizer still sees a use
// after free or a write past a block.
static void poison(const void *at, size_t n) { ASAN_POISON_MEMORY_REGION(at, n); }
static void unpoison(const void *at, size_t n) { ASAN_UNPOISON_MEMORY_REGION(at, n); }
#else
static void poison(const void *, size_t) {}
static void unpoison(const void *, size_t) {}
#endif

// A chunk starts with the link to the one before it, padded so that the
// blocks after it keep the host heap's 16-byte alignment.
static constexpr size_t chunk_link_bytes = 16;

static_assert(small_chunk_bytes - chunk_link_bytes >= small_block_max);
static_assert(small_block_max % small_block_step == 0 && small_block_step % 16 == 0);

static bool new_chunk(small_blocks &s) {
  if (s.chunk_count >= small_chunks_most) return false;
  auto *chunk = static_cast<uint8_t *>(std::malloc(small_chunk_bytes));
  if (!chunk) return false;
  std::memcpy(chunk, &s.chunks, sizeof(void *));
  s.chunks = chunk;
  s.chunk_count++;
  s.next = chunk + chunk_link_bytes;
  s.end = chunk + small_chunk_bytes;
  poison(s.next, size_t(s.end - s.next));
  return true;
}

uint8_t *small_block_take(small_blocks &s, int c) {
  INVARIANT(c >= 0 && c < small_block_classes);
  size_t bytes = small_class_bytes(c);
  if (void *head = s.free_list[c]) {
    auto *block = static_cast<uint8_t *>(head);
    unpoison(block, bytes);
    std::memcpy(&s.free_list[c], block, sizeof(void *));
    return block;
  }
  if (size_t(s.end - s.next) < bytes) {
    // The tail of the old chunk stays unused: it is smaller than this block.
    if (!new_chunk(s)) return nullptr;
  }
  uint8_t *block = s.next;
  s.next += bytes;
  unpoison(block, bytes);
  return block;
}

void small_block_give(small_blocks &s, uint8_t *block, int c) {
  INVARIANT(c >= 0 && c < small_block_classes);
  std::memcpy(block, &s.free_list[c], sizeof(void *));
  s.free_list[c] = block;
  poison(block, small_class_bytes(c));
}

void small_blocks_release(small_blocks &s) {
  void *chunk = s.chunks;
  while (chunk) {
    void *before;
    unpoison(chunk, small_chunk_bytes);
    std::memcpy(&before, chunk, sizeof before);
    std::free(chunk);
    chunk = before;
  }
  s = small_blocks{};
}
