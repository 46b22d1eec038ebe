// The small blocks of one process's Lua state: carved from chunks the
// process owns, reused by size class, and handed back to the host all at
// once when the state has closed. A fresh state makes about a thousand such
// blocks (strings, closures, tables); taking them here costs a few
// instructions each instead of a walk through the host heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/memory_room.h"

// Blocks of up to this many bytes (their header included) are small.
inline constexpr size_t small_block_max = 256;
// Small blocks come in sizes that are multiples of this.
inline constexpr size_t small_block_step = 16;
inline constexpr int small_block_classes = int(small_block_max / small_block_step);
// The bytes a chunk holds.
inline constexpr size_t small_chunk_bytes = 8192;
// The chunks a process holds at most (a quarter of its memory limit). Freed
// blocks stay with their class, so without a bound a program filling and
// freeing each class in turn would keep chunks far past its limit while its
// accounted bytes stay small; past the bound small blocks come from the host
// heap like the others.
inline constexpr int64_t small_chunks_most = memory_limit / 4 / int64_t(small_chunk_bytes);

struct small_blocks {
  // The freed blocks of each class, linked through their first word.
  void *free_list[small_block_classes];
  uint8_t *next;  // the unused rest of the newest chunk, up to end
  uint8_t *end;
  void *chunks;  // every chunk, linked through its first word
  int64_t chunk_count;
};

// The class of a block of bytes bytes (1 <= bytes <= small_block_max) and the
// bytes a block of that class holds.
inline int small_block_class(size_t bytes) { return int((bytes - 1) / small_block_step); }
inline size_t small_class_bytes(int c) { return size_t(c + 1) * small_block_step; }

// A block of class c, 16-byte aligned; null when s holds its most chunks and
// has no room left in them, or the host has no chunk left.
uint8_t *small_block_take(small_blocks &s, int c);
// Gives back a block that small_block_take returned for class c.
void small_block_give(small_blocks &s, uint8_t *block, int c);
// Hands every chunk back to the host and empties s. No block taken from s may
// be used afterwards.
void small_blocks_release(small_blocks &s);
