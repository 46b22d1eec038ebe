// The small blocks of a process's state: classes, reuse of freed blocks,
// chunks taken only when the newest is used up, and the allocator's moves of
// a block between classes and the host heap.
#include "machine/small_blocks.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "base/sanitizer.h"
#include "machine/alloc.h"
#include "machine/memory_room.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

TEST(small_blocks, ClassesCoverEverySizeUpToTheLargest) {
  struct {
    size_t bytes;
    int c;
  } cases[] = {{1, 0}, {16, 0}, {17, 1}, {48, 2}, {255, 15}, {small_block_max, 15}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.bytes);
    EXPECT_EQ(small_block_class(k.bytes), k.c);
    EXPECT_GE(small_class_bytes(k.c), k.bytes);
  }
  EXPECT_EQ(small_block_class(small_block_max), small_block_classes - 1);
}

TEST(small_blocks, FreedBlocksAreReusedAndChunksFilledBeforeANewOne) {
  small_blocks s{};
  uint8_t *a = small_block_take(s, 2), *b = small_block_take(s, 2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b - a, 48);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  small_block_give(s, a, 2);
  EXPECT_EQ(small_block_take(s, 0), b + 48);  // another class does not take it
  EXPECT_EQ(small_block_take(s, 2), a);
  // Every block of the largest class that fits the chunk, then one more.
  small_blocks t{};
  std::set<uint8_t *> seen;
  size_t fit = (small_chunk_bytes - 16) / small_block_max;
  for (size_t i = 0; i < fit; i++) {
    uint8_t *p = small_block_take(t, small_block_classes - 1);
    std::memset(p, 0x5A, small_block_max);  // the sanitizer build checks the bounds
    EXPECT_TRUE(seen.insert(p).second);
  }
  EXPECT_EQ(t.chunk_count, 1);
  EXPECT_TRUE(seen.insert(small_block_take(t, small_block_classes - 1)).second);
  EXPECT_EQ(t.chunk_count, 2);
  small_blocks_release(t);
  EXPECT_EQ(t.chunks, nullptr);
  small_blocks_release(s);
}

#ifdef KVD_UNDER_ASAN
// A freed block and the untaken rest of a chunk stay poisoned: the sanitizer
// build reports a use after free and a write past the end of a small block.
TEST(small_blocks, TheSanitizerSeesUseAfterFreeAndOverrun) {
  small_blocks s{};
  auto *a = static_cast<volatile uint8_t *>(small_block_take(s, 1));
  auto *b = static_cast<volatile uint8_t *>(small_block_take(s, 1));
  small_block_give(s, const_cast<uint8_t *>(a), 1);
  EXPECT_DEATH(a[20] = 1, "use-after-poison");
  EXPECT_DEATH(b[small_class_bytes(1)] = 1, "use-after-poison");
  b[small_class_bytes(1) - 1] = 1;
  small_blocks_release(s);
}
#endif

using small_alloc_test = kernel_fixture;

// A block keeps its bytes as it moves from class to class and out to the
// host heap and back, and the accounted bytes come back to where they were.
TEST_F(small_alloc_test, GrowingAndShrinkingKeepsTheBytesAndTheAccount) {
  int64_t heap = root->heap_bytes;
  int64_t chunks = root->small.chunk_count;
  const size_t sizes[] = {5, 40, small_block_max - 8, small_block_max - 7, 3000, 100, 20, 2};
  auto *block = static_cast<uint8_t *>(l_alloc(root, nullptr, 0, 1, 0, 1));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  size_t held = 1;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    block = static_cast<uint8_t *>(l_alloc(root, block, held, n, 0, n));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < held && i < n; i++) ASSERT_EQ(block[i], uint8_t(i + 1)) << i;
    for (size_t i = 0; i < n; i++) block[i] = uint8_t(i + 1);
    held = n;
    EXPECT_EQ(root->heap_bytes, heap + int64_t(n));
  }
  l_alloc(root, block, held, 0, 0, 0);
  EXPECT_EQ(root->heap_bytes, heap);
  // The freed small blocks serve the next ones of their classes.
  std::vector<void *> blocks;
  for (int i = 0; i < 300; i++) blocks.push_back(l_alloc(root, nullptr, 0, 24, 0, 24));
  for (void *b : blocks) l_alloc(root, b, 24, 0, 0, 0);
  int64_t after_first = root->small.chunk_count;
  EXPECT_GT(after_first, chunks);
  for (int i = 0; i < 300; i++) blocks[i] = l_alloc(root, nullptr, 0, 24, 0, 24);
  for (void *b : blocks) l_alloc(root, b, 24, 0, 0, 0);
  EXPECT_EQ(root->small.chunk_count, after_first);
  EXPECT_EQ(root->heap_bytes, heap);
}

// Blocks freed in one class stay kept for it, so a program that fills and
// frees each class in turn would make its chunks grow with every class while
// its accounted bytes stay small: the chunks a process holds are bounded, and
// past them its small blocks come from the host heap. The largest job, small
// blocks up to the process's whole limit, is still served in full.
TEST_F(small_alloc_test, ChunksStayBoundedWhenEachClassIsFilledAndFreedInTurn) {
  int64_t heap = root->heap_bytes;
  const size_t churn = 1 << 20;  // bytes filled and freed in each class
  std::vector<void *> blocks;
  for (int c = 0; c < small_block_classes; c++) {
    size_t n = small_class_bytes(c) - 8;
    for (size_t at = 0; at < churn; at += n) blocks.push_back(l_alloc(root, nullptr, 0, n, 0, n));
    for (void *b : blocks) ASSERT_NE(b, nullptr);
    EXPECT_EQ(root->heap_bytes, heap + int64_t(blocks.size() * n));
    for (void *b : blocks) l_alloc(root, b, n, 0, 0, 0);
    blocks.clear();
  }
  EXPECT_EQ(root->heap_bytes, heap);
  EXPECT_EQ(root->small.chunk_count, small_chunks_most);
  const size_t n = 56;
  int64_t room = memory_limit - proc_counted_memory(root);
  for (int64_t at = 0; at + int64_t(n) <= room; at += int64_t(n)) {
    void *b = l_alloc(root, nullptr, 0, n, 0, n);
    ASSERT_NE(b, nullptr) << at;
    blocks.push_back(b);
  }
  EXPECT_EQ(root->small.chunk_count, small_chunks_most);
  EXPECT_EQ(root->heap_bytes, heap + int64_t(blocks.size() * n));
  for (void *b : blocks) l_alloc(root, b, n, 0, 0, 0);
  EXPECT_EQ(root->heap_bytes, heap);
}

// A process's state takes its small blocks from its own chunks, and every
// chunk goes back when the process ends: the host heap in use does not grow
// by a chunk a process over twenty processes made and ended (each holds
// several). The sanitizer build's leak check sees the same.
TEST_F(small_alloc_test, AProcessStateUsesItsChunksAndGivesThemBack) {
  auto make_and_end = [] {
    proc *p = create_process_from_code(
        "local t = {} for i = 1, 100 do t[i] = {i} end while true do flip() end", "small", "/t",
        "");
    ASSERT_NE(p, nullptr);
    run_process_slice(p, 0.1);
    EXPECT_GT(p->small.chunk_count, 2);
    int64_t id = p->id;
    kill_process_by_id(id);
    EXPECT_EQ(get_process(id), nullptr);
  };
  make_and_end();
  size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 20; i++) make_and_end();
#ifndef KVD_UNDER_ASAN  // the sanitizer's heap is not the host library's
  EXPECT_LT(mallinfo2().uordblks, before + 20 * small_chunk_bytes);
#else
  (void)before;
#endif
}

}  // namespace
