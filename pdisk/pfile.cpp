// The sorted file table, pfopen and pfclose.
#include "pdisk/pfile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/cpu_budget.h"
#include "base/debug_log.h"
#include "base/host_commit.h"
#include "base/klog.h"
#include "machine/memory_room.h"
#include "machine/process.h"
#include "pod/murmur3.h"
#include "pdisk/cart_mount.h"
#include "pdisk/hooks.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"

static uint32_t name_hash(const char *name, size_t len) {
  uint32_t h = 0;
  murmurhash3_x86_32(name, (int)len, 0, &h);
  return h;
}

static bool is_live(const pfile_entry *f) { return f && f->kind != PFILE_EMPTY; }

static void uncharge_writer(pfile_entry *f) {
  if (f->writer == 0) return;
  if (proc *p = get_process(f->writer)) p->file_bytes -= f->charged;
  f->writer = 0;
  f->charged = 0;
}

// What a RAM file holds: its record, its name and its data's capacity.
static int64_t ram_file_cost(const char *origin, int64_t capacity) {
  return int64_t(sizeof(pfile_entry)) + int64_t(strlen(origin)) + capacity;
}

void pfile_charge_writer(pfile_entry *f) {
  if (!f || f->kind != PFILE_RAM || !f->data) return;
  uncharge_writer(f);
  if (!cproc) return;
  // The data is held at its size: a buffer that grew (or kept the room of
  // longer contents) would hold memory nobody is charged for.
  pbuffer *d = f->data;
  if (d->capacity > uint64_t(d->length) + 1) {
    pbuffer *fit = create_empty_buffer(d->length, 'd');
    bwrite(d->data, 1, d->length, fit);
    fit->cursor = d->cursor < d->length ? d->cursor : d->length;
    destroy_buffer(d);
    f->data = fit;
  }
  f->writer = cproc->id;
  f->charged = ram_file_cost(to_cstr(f->origin), int64_t(f->data->capacity));
  cproc->file_bytes += f->charged;
}

void pfile_charge_writer_at(const char *path) {
  pdisk_path p(path);
  pfile_charge_writer_at(p);
}

void pfile_charge_writer_at(pdisk_path &p) {
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, 0);
  if (origin->length > 0 && kind == MOUNT_RAM)
    pfile_charge_writer(get_ram_file_by_name((const char *)origin->data));
}

void pfile_charge_host_read(int64_t bytes) { spend_cpu(bytes / HOST_WRITE_BYTES_PER_CYCLE); }

void pfile_charge_host_write(int64_t bytes) {
  pfile_charge_host_read(bytes);
  spend_cpu(HOST_WRITE_CYCLES);
}

bool pfile_write_fits(const char *path, int64_t bytes) {
  if (!cproc) return true;
  pdisk_path p(path);
  return pfile_write_fits(p, bytes);
}

bool pfile_write_fits(pdisk_path &p, int64_t bytes) {
  if (!cproc) return true;
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, 0);
  if (origin->length == 0 || kind != MOUNT_RAM) return true;
  const char *o = (const char *)origin->data;
  const pfile_entry *f = get_ram_file_by_name(o);
  int64_t already = f && f->writer == cproc->id ? f->charged : 0;
  return ram_file_cost(o, bytes + 1) - already <= memory_room_left();
}

void pfile_release(pfile_entry *f) {
  if (!f) return;
  if (f->kind == PFILE_RAM) pdisk_tables_changed();
  uncharge_writer(f);
  if (f->host_file) host_write_abandon(f->host_file, f->host_tmp_path);
  if (f->name != f->origin) destroy_buffer(f->name);
  destroy_buffer(f->origin);
  destroy_buffer(f->data);
  destroy_buffer(f->host_tmp_path);
  *f = pfile_entry{};
}

void pfile_init() {
  if (pdisk.files_started) return;
  pdisk.files_started = true;
  // The table starts zeroed (static storage); clearing it again would touch
  // all of its 2 MiB at start-up.
  pdisk.file_count = 0;
  pdisk_clear_mounts();
}

void pfile_reset() {
  host_commit_drain();  // the files written before are on the disk
  for (int i = 0; i < pdisk.file_count; i++) {
    pfile_release(pdisk.files[i]);
    free(pdisk.files[i]);
    pdisk.files[i] = nullptr;
  }
  pdisk.file_count = 0;
  pdisk.file_work = pfile_table_work{};
  pdisk.batch.depth = 0;
  pdisk.batch.sorted_end = 0;
  pdisk.batch.waiting.clear();
  pdisk_clear_mounts();
}

// The first live record at or after slot i and before end, or end.
static int live_at_or_after(int i, int end) {
  while (i < end && !is_live(pdisk.files[i])) i++;
  return i;
}

// Binary search over the live records (empty ones between them are
// skipped): a slot such that every live record before it compares below
// name (or at most equal, with `after_equal`) and every one from it on does
// not.
static int slot_for(const char *name, bool after_equal) {
  int lo = 0, hi = pdisk.batch.depth > 0 ? pdisk.batch.sorted_end : pdisk.file_count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int j = live_at_or_after(mid, hi);
    if (j == hi) {
      hi = mid;
      continue;
    }
    pdisk.file_work.compares++;
    int c = strcmp(to_cstr(pdisk.files[j]->name), name);
    if (c > 0 || (c == 0 && !after_equal))
      hi = mid;
    else
      lo = j + 1;
  }
  return lo;
}

// Merges the records waiting at the end of the table into their places, and
// drops the empty records on the way: one pass over the table.
static void settle_batch() {
  if (pdisk.batch.waiting.empty() && pdisk.batch.sorted_end == pdisk.file_count) return;
  auto by_name = [](const pfile_entry *a, const pfile_entry *b) {
    return strcmp(to_cstr(a->name), to_cstr(b->name)) < 0;
  };
  std::vector<pfile_entry *> sorted, added;
  sorted.reserve(size_t(pdisk.batch.sorted_end));
  for (int i = 0; i < pdisk.file_count; i++) {
    pfile_entry *f = pdisk.files[i];
    if (!is_live(f)) {
      pfile_release(f);
      free(f);
    } else {
      (i < pdisk.batch.sorted_end ? sorted : added).push_back(f);
    }
  }
  std::stable_sort(added.begin(), added.end(), by_name);
  // Equal names: the records that were there first stay first.
  std::merge(sorted.begin(), sorted.end(), added.begin(), added.end(), pdisk.files, by_name);
  int32_t live = int32_t(sorted.size() + added.size());
  for (int i = live; i < pdisk.file_count; i++) pdisk.files[i] = nullptr;
  pdisk.file_work.moved += live;
  pdisk.file_count = live;
  pdisk.batch.sorted_end = live;
  pdisk.batch.waiting.clear();
}

void pfile_batch_begin() {
  if (pdisk.batch.depth++ == 0) pdisk.batch.sorted_end = pdisk.file_count;
}

void pfile_batch_end() {
  INVARIANT(pdisk.batch.depth > 0);
  if (pdisk.batch.depth > 0 && --pdisk.batch.depth == 0) settle_batch();
}

pfile_entry *pfile_insert(pbuffer *name, uint32_t kind, pbuffer *origin) {
  // Closed records hold slots until a sweep: the table is full only when a
  // sweep frees none.
  if (pdisk.file_count >= PDISK_MAX_PFILES) sweep_empty_pfiles();
  if (pdisk.file_count >= PDISK_MAX_PFILES) return nullptr;
  const char *n = to_cstr(name);
  auto *f = (pfile_entry *)calloc(1, sizeof(pfile_entry));
  if (pdisk.batch.depth > 0) {
    // A name already waiting keeps its first record while that one lives.
    auto [w, fresh] = pdisk.batch.waiting.emplace(n, pdisk.file_count);
    if (!fresh && !is_live(pdisk.files[w->second])) w->second = pdisk.file_count;
    pdisk.files[pdisk.file_count++] = f;
  } else {
    // The table stays sorted by name: the record goes after every live
    // record whose name is not greater.
    int slot = slot_for(n, true);
    INVARIANT(slot >= 0 && slot <= pdisk.file_count && pdisk.file_count < PDISK_MAX_PFILES);
    INVARIANT(slot == 0 || !is_live(pdisk.files[slot - 1]) ||
              strcmp(to_cstr(pdisk.files[slot - 1]->name), n) <= 0);
    memmove(&pdisk.files[slot + 1], &pdisk.files[slot],
            sizeof(pdisk.files[0]) * (pdisk.file_count - slot));
    pdisk.file_work.moved += pdisk.file_count - slot;
    pdisk.files[slot] = f;
    pdisk.file_count++;
    pdisk.batch.sorted_end = pdisk.file_count;
  }
  if (kind == PFILE_RAM) pdisk_tables_changed();
  f->name = name;
  f->name_hash = name_hash(n, name->length);
  f->kind = kind;
  f->origin = origin;
  return f;
}

int pfile_slot_from(const char *name) {
  settle_batch();  // the walk that follows needs the whole table in order
  return slot_for(name, false);
}

void pfile_slots_below(const char *folder, int *first, int *end) {
  // Names below the folder sort from "folder/" up to, not including,
  // "folder0" ('0' follows '/').
  std::string from = std::string(folder) + "/", past = std::string(folder) + "0";
  settle_batch();
  *first = slot_for(from.c_str(), false);
  *end = slot_for(past.c_str(), false);
}

int get_index_by_name(const char *name) {
  int i = live_at_or_after(slot_for(name, false), pdisk.batch.sorted_end);
  pdisk.file_work.compares++;
  if (i < pdisk.batch.sorted_end && strcmp(to_cstr(pdisk.files[i]->name), name) == 0) return i;
  auto w = pdisk.batch.waiting.find(name);
  return w != pdisk.batch.waiting.end() && is_live(pdisk.files[w->second]) ? w->second : -1;
}

pfile_entry *get_ram_file_by_index(int index) {
  if (index < 0 || index >= pdisk.file_count || index > PDISK_MAX_PFILES - 1) return nullptr;
  pfile_entry *f = pdisk.files[index];
  return (f && f->kind == PFILE_RAM) ? f : nullptr;
}

pfile_entry *get_ram_file_by_name(const char *name) {
  return get_ram_file_by_index(get_index_by_name(name));
}

void sweep_empty_pfiles() {
  if (pdisk.batch.depth > 0) {
    settle_batch();
    return;
  }
  int out = 0;
  for (int i = 0; i < pdisk.file_count; i++) {
    if (is_live(pdisk.files[i])) {
      pdisk.files[out++] = pdisk.files[i];
    } else {
      pfile_release(pdisk.files[i]);
      free(pdisk.files[i]);
    }
  }
  for (int i = out; i < pdisk.file_count; i++) pdisk.files[i] = nullptr;
  INVARIANT(out <= pdisk.file_count);
  pdisk.file_count = out;
  pdisk.batch.sorted_end = out;
}

int32_t pdisk_num_pfiles() { return pdisk.file_count; }

int pdisk_count_slots_by_kind(uint32_t kind) {
  int n = 0;
  for (int i = 0; i < pdisk.file_count; i++) n += (pdisk.files[i] && pdisk.files[i]->kind == kind);
  return n;
}

// Reopening an existing RAM file: "w" empties it, "a" appends at its end,
// anything else reads from the start.
static pfile_entry *ram_record_reopen(pfile_entry *f, const char *mode) {
  f->data->cursor = 0;
  if (mode[0] == PFOPEN_LETTER_WRITE)
    f->data->length = 0;
  else if (mode[0] == PFOPEN_LETTER_APPEND)
    f->data->cursor = f->data->length;
  f->mode[0] = mode[0];
  f->mode[1] = mode[0] ? mode[1] : 0;
  return f;
}

static void report_table_full() {
  printf("** too many files **\n");
  fflush(stdout);
  klog("** too many files **\n");
}

// Opens the host side of a new host record. False when the host refuses.
static bool open_host_side(pfile_entry *f, const char *mode) {
  const char *host_path = to_cstr(f->origin);
  if (mode[0] == PFOPEN_LETTER_WRITE || mode[0] == PFOPEN_LETTER_APPEND) {
    f->host_file = host_write_begin(host_path, &f->host_tmp_path);
    f->data = create_empty_buffer(1024, 'd');
    return f->host_file != nullptr;
  }
  if (mode[1] == PFOPEN_LETTER_PROBE) {
    if (!host_file_is_readable(host_path)) return false;
    f->data = create_empty_buffer(32, 'd');
    spend_cpu(16);
    return true;
  }
  f->data = create_empty_buffer(1024, 'd');
  if (host_file_read(host_path, f->data, mode[1] == PFOPEN_LETTER_HEAD ? PFOPEN_HEAD_BYTES : -1) !=
      0)
    return false;
  pfile_charge_host_read(f->data->length);
  return true;
}

pfile_entry *pfopen(const char *path, const char *mode) {
  pdisk_path p(path);
  return pfopen(p, mode);
}

pfile_entry *pfopen(pdisk_path &p, const char *mode) {
  pdisk.total_calls++;
  if (!mode || (mode[0] != PFOPEN_LETTER_READ && mode[0] != PFOPEN_LETTER_WRITE &&
                mode[0] != PFOPEN_LETTER_APPEND))
    return nullptr;
  if (!p.legal()) return nullptr;
  uint32_t kind = 0;
  const pbuffer *resolved = pdisk_resolve(p, &kind, mode[1] == PFOPEN_LETTER_PAST_MOUNT);
  if (resolved->length == 0) return nullptr;
  // (the origin stays p's own through the write-backs)
  if (mode[0] == PFOPEN_LETTER_READ && mode[1] == PFOPEN_LETTER_PAST_MOUNT)
    flush_dirty_mounts_for_whole_read();
  const char *canon = p.text();
  if (mode[0] != PFOPEN_LETTER_READ &&
      cart_change_refused(canon, (const char *)resolved->data, kind, false))
    return nullptr;

  int idx = get_index_by_name((const char *)resolved->data);
  if (idx >= 0 && pdisk.files[idx]->kind == PFILE_RAM) {
    pfile_entry *f = pdisk.files[idx];
    if (f->attributes & PFILE_ATTR_FOLDER) return nullptr;
    return ram_record_reopen(f, mode);
  }

  pfile_entry *f = nullptr;
  pbuffer *origin = create_buffer_from_buffer_2(resolved, '!');
  to_cstr(origin);
  if (kind == MOUNT_RAM) {
    if (mode[0] == PFOPEN_LETTER_READ) {
      destroy_buffer(origin);
      return nullptr;
    }
    f = pfile_insert(origin, PFILE_RAM, origin);
    if (!f) {
      destroy_buffer(origin);
      report_table_full();
      return nullptr;
    }
    f->data = create_empty_buffer(1024, 'd');
  } else {
    pbuffer *name = create_buffer_from_buffer_2(p.canon.get(), 'N');
    to_cstr(name);
    f = pfile_insert(name, PFILE_HOST, origin);
    if (!f) {
      destroy_buffer(name);
      destroy_buffer(origin);
      report_table_full();
      return nullptr;
    }
    if (!open_host_side(f, mode)) {
      pfile_release(f);
      return nullptr;
    }
  }
  f->mode[0] = mode[0];
  f->mode[1] = mode[1];
  f->data->cursor = (mode[0] == PFOPEN_LETTER_APPEND) ? f->data->length : 0;
  return f;
}

int pfclose(pfile_entry *f) {
  if (!f) return 0;
  int result = 0;
  if (f->kind == PFILE_HOST && f->host_file) {
    FILE *tmp = f->host_file;
    f->host_file = nullptr;
    const char *host_path = to_cstr(f->origin);
    int fd = -1;
    result = host_write_settle_unsynced(tmp, f->host_tmp_path, host_path, f->data,
                                        f->mode[0] == PFOPEN_LETTER_APPEND, &fd);
    pfile_charge_host_write(f->data->length);
    // The history takes the version once the file holds it: every version
    // it lists is one the file held at that moment, whichever step fails (a
    // version taken before a rename that then failed would be bytes the file
    // never held). The day's log is opened first, so that its branch of the
    // day's start does not take the new bytes in. A kill between the rename
    // and the record leaves the version in the file, not yet in the history.
    if (result == 0) {
      pdisk_record_history(ANYWHEN_OPEN_LOG, nullptr, nullptr);
      result = host_write_commit(f->host_tmp_path, host_path);
      if (result == 0) pdisk_record_history(ANYWHEN_WRITE, to_cstr(f->name), host_path);
    }
    // The new bytes are in place (renamed) before the close reports them
    // saved; only then does the commit worker force them to disk
    // (base/host_commit.h gives the reasons for that order).
    if (result == 0) {
      host_write_force_later(fd, host_path);
    } else if (fd >= 0) {
      close(fd);
    }
    if (result == 0) {
      pdisk.pending_sync = 1;
    } else {
      klog("** could not write host file %s (%s); not saved\n", to_cstr(f->name), host_path);
    }
  } else if (f->kind == PFILE_RAM &&
             (f->mode[0] == PFOPEN_LETTER_WRITE || f->mode[0] == PFOPEN_LETTER_APPEND)) {
    mark_parent_mount_dirty(to_cstr(f->origin));
  }
  if (f->kind == PFILE_HOST) pfile_release(f);
  f->mode[0] = f->mode[1] = 0;
  return result;
}

int64_t pfwrite(const void *src, uint64_t size, uint64_t count, pfile_entry *f) {
  return (f && f->data) ? bwrite(src, size, count, f->data) : 0;
}

void sync_fs(int force) {
  // Forced (at exit): every replacement handed to the commit worker is done.
  if (force) host_commit_drain();
  int32_t now = (int32_t)clock_now_ms();
  if (pdisk.pending_sync && (force || now - pdisk.last_sync_t > 2000 || now < pdisk.last_sync_t)) {
    pdisk.last_sync_t = now;
    pdisk.pending_sync = 0;
  }
}
