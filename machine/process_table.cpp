// The process table and its look-ups, the current process's setter, and the
// memory of process records.
#include <sys/mman.h>

#include <cstring>

#include "base/debug_log.h"
#include "base/leak_roots.h"
#include "base/ram_layout.h"
#include "machine/process.h"

process_table procs = {{}, 0, PID_ROOT, nullptr};

void process_table_reset() {
  INVARIANT(procs.count == 0);
  procs = process_table{{}, 0, PID_ROOT, nullptr};
}

// Whole pages of the host: anonymous memory reads as zero until written.
proc *proc_record_new() {
  void *at =
      mmap(nullptr, sizeof(proc), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  // A record's blocks are reachable through it.
  leak_root_add(at, sizeof(proc));
  return static_cast<proc *>(at);
}

void proc_record_clear(proc *p) {
#if defined(__linux__)
  // Private anonymous pages let go of this way read as zero again.
  if (madvise(p, sizeof *p, MADV_DONTNEED) == 0) return;
#endif
  std::memset(static_cast<void *>(p), 0, sizeof *p);
}

void proc_record_delete(proc *p) {
  if (!p) return;
  leak_root_remove(p, sizeof *p);
  munmap(p, sizeof *p);
}

void set_current_process(proc *p) {
  if (!p) debug_log_assert_failed("proc", "process", 1178, "set_current_process");
  cproc = p;
}

int32_t get_cproc_id() { return cproc ? (int32_t)cproc->id : 0; }
int64_t get_cproc_family() { return cproc ? cproc->family_id : 0; }
bool cproc_sandboxed() { return cproc && cproc->env_given; }
int32_t get_process_count() { return procs.count; }

// Records are added at the end with ids that only grow and removals keep the
// order, so the table is sorted by id.
proc *get_process(int64_t id) {
  INVARIANT(procs.count >= 0 && procs.count <= max_processes);
  int32_t lo = 0, hi = procs.count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (procs.slot[mid]->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < procs.count && procs.slot[lo]->id == id ? procs.slot[lo] : nullptr;
}

proc *get_process_by_index(int32_t slot) {
  if (slot < 0 || slot >= procs.count) return nullptr;
  INVARIANT(procs.slot[slot] != nullptr);  // the table is compact
  return procs.slot[slot];
}

int32_t get_process_slot(const proc *p) {
  for (int32_t i = 0; i < procs.count; i++)
    if (procs.slot[i] == p) return i;
  return -1;
}
