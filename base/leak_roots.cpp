// Leak roots and pages of their own, out of the leak checker's reach.
#include "base/leak_roots.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "base/sanitizer.h"

#ifdef KVD_UNDER_ASAN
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

void *unscanned_pages(size_t bytes, size_t root_bytes, const char *what) {
  void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) {
    std::fprintf(stderr, "** out of memory mapping %s\n", what);
    std::abort();
  }
  leak_root_add(at, root_bytes < bytes ? root_bytes : bytes);
  return at;
}
