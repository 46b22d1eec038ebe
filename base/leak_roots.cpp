// Leak roots and pages of their own, out of the leak checker's reach.
#include "base/leak_roots.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/sanitizer.h"

#ifdef KVD_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

void leak_root_add(const void *at, size_t bytes) {
#ifdef KVD_UNDER_ASAN
  if (at && bytes) __lsan_register_root_region(at, bytes);
#else
  (void)at, (void)bytes;
#endif
}

void leak_root_remove(const void *at, size_t bytes) {
#ifdef KVD_UNDER_ASAN
  if (at && bytes) __lsan_unregister_root_region(at, bytes);
#else
  (void)at, (void)bytes;
#endif
}

// The pages are followed by one without access, so that a write past their
// end faults as one past a static buffer's would under the sanitizer; there,
// the rest of the last page is poisoned too.
void *unscanned_pages(size_t bytes, size_t root_bytes, const char *what) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t pages = bytes / page + (bytes % page != 0);
  void *at = MAP_FAILED;
  if (pages < SIZE_MAX / page - 1) {
    size_t mapped = (pages + 1) * page;
    at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without the guard the pages still serve: only the check is lost.
    if (at != MAP_FAILED)
      (void)mprotect(static_cast<uint8_t *>(at) + pages * page, page, PROT_NONE);
  }
  if (at == MAP_FAILED) {
    // Most often at start-up, from a static initialiser (the mixer's):
    // nothing has run yet that an orderly exit could upset.
    std::fprintf(stderr, "** out of memory mapping %s (%zu bytes)\n", what, bytes);
    std::exit(EXIT_FAILURE);
  }
#ifdef KVD_UNDER_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<uint8_t *>(at) + bytes, pages * page - bytes);
#endif
  leak_root_add(at, root_bytes < bytes ? root_bytes : bytes);
  return at;
}
