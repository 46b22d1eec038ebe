// Pages out of the leak checker's reach: a host that refuses them, and (in
// the address-sanitizer build) what the checker sees through them.
#include "base/leak_roots.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/sanitizer.h"

#ifdef KVD_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(LeakRoots, PagesTheHostRefusesEndTheProgramNamingThem) {
  EXPECT_EXIT(unscanned_pages(SIZE_MAX / 2, 0, "the test's pages"), testing::ExitedWithCode(1),
              "out of memory mapping the test's pages");
}

// A write past the end faults: past the last page in every build, past the
// last byte under the address sanitizer, as past a static buffer.
TEST(LeakRoots, AWritePastTheEndFaults) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<size_t> sizes = {page, 3 * page};
#ifdef KVD_UNDER_ASAN
  sizes.push_back(100);
#endif
  for (size_t bytes : sizes) {
    auto *at = static_cast<volatile uint8_t *>(unscanned_pages(bytes, 0, "the test's pages"));
    at[bytes - 1] = 1;
    EXPECT_DEATH(at[bytes] = 1, "") << bytes << " bytes";
  }
}

#ifdef KVD_UNDER_ASAN
constexpr size_t PAGE = 4096;

// A fresh block whose only pointer is stored at `at`: made on a thread of
// its own, so that no copy of the pointer stays on this thread's stack or in
// its registers (which the checker reads).
void plant_block(uint8_t *at) {
  std::thread([at] {
    void *block = std::malloc(64);
    std::memcpy(at, &block, sizeof block);
  }).join();
}

void free_block(uint8_t *at) {
  void *block;
  std::memcpy(&block, at, sizeof block);
  std::free(block);
  std::memset(at, 0, sizeof block);
}

// A block held only by the root part is reachable; one held only past it is
// a leak the checker reports (the report is printed, and the block freed
// before the exit's own check).
TEST(LeakRoots, TheCheckerReadsTheRootPartAndNothingPastIt) {
  auto *pages = static_cast<uint8_t *>(unscanned_pages(3 * PAGE, PAGE, "the test's pages"));
  ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a leak before the test";
  plant_block(pages + PAGE - sizeof(void *));
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a block held by the root part";
  plant_block(pages + 2 * PAGE);
  EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "a block held past the root part";
  free_block(pages + 2 * PAGE);
  free_block(pages + PAGE - sizeof(void *));
}
#endif

}  // namespace
