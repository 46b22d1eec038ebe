// Writing a changed cartridge back into its file: packed whole, then written
// over the file through its parent mount.
#include <cstring>

#include "base/clock.h"
#include "base/klog.h"
#include "machine/message.h"
#include "pdisk/cart_limits.h"
#include "pdisk/cart_mount.h"
#include "pdisk/cart_shared.h"
#include "pdisk/hooks.h"
#include "pdisk/host_file.h"
#include "pdisk/kvd_text.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/png_cart.h"
#include "pdisk/rom.h"

// Packs the mount's folder as a cartridge of `kind` into a new buffer; null
// with *why set when it cannot be packed.
static pbuffer *pack_cartridge(const pmount_entry *m, int kind, const char **why) {
  pbuffer *out = create_empty_buffer(4096, 'c');
  if (kind == KVD_TEXT) {
    write_kvd_from_ram_files(out, m->origin, 0);
    return out;
  }
  if (kind == KVD_ROM && write_kvd_rom_from_ram_files(out, m->origin, 0) == 0) return out;
  // a retry does not repeat the writer's notification
  if (kind == KVD_PNG && write_kvd_png_from_ram_files(out, m->origin, m->write_failures > 0) == 0)
    return out;
  const char *limit =
      kind == KVD_ROM || kind == KVD_PNG ? cart_folder_limit(m->origin, kind) : nullptr;
  *why = limit             ? limit
         : kind == KVD_ROM ? "it could not be packed as a ROM cartridge"
                           : "it could not be packed as a PNG cartridge";
  destroy_buffer(out);
  return nullptr;
}

// Clears the mark of m and of every other point of the same folder.
static void clear_dirty(pmount_entry *m) {
  for (int i = 0; i < pdisk.mount_count; i++) {
    pmount_entry *o = &pdisk.mounts[i];
    if (o != m && (o->kind != m->kind || strcmp(to_cstr(o->origin), to_cstr(m->origin)) != 0))
      continue;
    o->dirty = 0;
    o->flush_time = 0;
    o->write_failures = 0;
  }
}

static void report_failed_write_back(pmount_entry *m, const char *why) {
  const char *point = to_cstr(m->mount_point);
  m->flush_time = clock_now_ms() + CART_RETRY_DELAY_MS;
  if (m->write_failures++ > 0) return;
  klog("** could not save cartridge %s: %s; kept in memory, will try again\n", point, why);
  char text[1200];
  snprintf(text, sizeof text, "could not save %s: %s", point, why);
  notify(text);
}

// True when the RAM folder is there: a folder record, or the root of a RAM
// mount ("/ram" has no record of its own).
static bool ram_folder_stands(const char *folder) {
  const pfile_entry *p = get_ram_file_by_name(folder);
  if (p) return (p->attributes & PFILE_ATTR_FOLDER) != 0;
  for (int i = 0; i < pdisk.mount_count; i++)
    if (pdisk.mounts[i].kind == MOUNT_RAM && pdisk.mounts[i].folder_flag &&
        !pdisk.mounts[i].cart_file && strcmp(to_cstr(pdisk.mounts[i].origin), folder) == 0)
      return true;
  return false;
}

// Writes the packed cartridge over the file the mount was read from,
// wherever its mount point has gone since: a host file in one piece, or the
// RAM file inside another cartridge (which is then marked changed). Null on
// success, else why it failed.
static const char *write_cartridge_file(const pmount_entry *m, const pbuffer *packed) {
  const char *file = to_cstr(m->cart_file);
  if (m->cart_file_kind == MOUNT_HOST) {
    pbuffer *tmp_path = nullptr;
    FILE *tmp = host_write_begin(file, &tmp_path);
    if (!tmp) {
      destroy_buffer(tmp_path);
      return "its file cannot be opened";
    }
    // the day's log first: its branch of the day's start keeps the old bytes
    pdisk_record_history(ANYWHEN_OPEN_LOG, nullptr, nullptr);
    int r = host_write_finish_later(tmp, tmp_path, file, packed, 0);
    destroy_buffer(tmp_path);
    if (r != 0) return "the host refused the write";
    pdisk_record_history(ANYWHEN_WRITE, to_cstr(m->mount_point), file);
    pdisk.pending_sync = 1;
    return nullptr;
  }
  pfile_entry *f = get_ram_file_by_name(file);
  if (f && (f->attributes & PFILE_ATTR_FOLDER)) return "a folder took its place";
  // The cartridge that holds this one keeps whatever it could save: a file
  // that would take it past a limit of its form stays out.
  if (const char *limit = cart_ram_change_limit(file, packed->data, packed->length, false))
    return limit;
  if (!f) {
    // a new cartridge inside another: its folder must still be there
    const char *slash = strrchr(file, '/');
    std::string parent(file, slash ? size_t(slash - file) : 0);
    if (!ram_folder_stands(parent.c_str())) return "its folder is gone";
    pbuffer *name = create_buffer_from_str(file);
    f = pfile_insert(name, PFILE_RAM, name);
    if (!f) {
      destroy_buffer(name);
      return "too many files";
    }
    f->data = create_empty_buffer(packed->length, 'd');
  }
  f->data->length = 0;
  f->data->cursor = 0;
  bwrite(packed->data, 1, packed->length, f->data);
  f->data->cursor = 0;
  mark_parent_mount_dirty(file);
  return nullptr;
}

// Writes one mount back; `held_too` writes it even while a process holds the
// system (the exit path). *failed (when given) is set when a write failed.
static int flush_one(pmount_entry *m, int delayed, bool held_too, bool *failed) {
  if (!m || !m->dirty) return 0;
  // m and the callers' table indexes must stay valid while the file opens
  pdisk.cart_room_making_held++;
  struct release_hold {
    ~release_hold() { pdisk.cart_room_making_held--; }
  } hold;
  if (delayed && clock_now_ms() < m->flush_time) return 0;
  if (cart_system_is_held() && !held_too) return 0;
  // Only a mount made from a cartridge file is written back, whatever its
  // point is called: a plain mount into a cartridge's folder leaves that to
  // the cartridge's own mount, which carries the mark too.
  int kind = m->cart_file ? kvd_path_kind(to_cstr(m->mount_point)) : KVD_NONE;
  if (kind == KVD_NONE) {
    m->dirty = 0;
    m->flush_time = 0;
    return 0;
  }
  const char *why = nullptr;
  const pmount_entry *holder = nullptr;
  if (m->read_only)
    why = "its file could not be read whole";
  else if (m->cart_file_kind == MOUNT_RAM &&
           cart_change_blocked(to_cstr(m->cart_file), false, &holder))
    why = "the cartridge that holds it takes no change";
  pbuffer *packed = why ? nullptr : pack_cartridge(m, kind, &why);
  if (!packed) {
    report_failed_write_back(m, why);
    if (failed) *failed = true;
    return 0;
  }
  const char *error = write_cartridge_file(m, packed);
  destroy_buffer(packed);
  if (error) {
    report_failed_write_back(m, error);
    if (failed) *failed = true;
    return 0;
  }
  clear_dirty(m);
  return 1;
}

int flush_dirty_mount(pmount_entry *m, int delayed) {
  return flush_one(m, delayed, false, nullptr);
}

// Before a mount is dropped, or its file read whole: its changes are
// written now, also while a process holds the system, which would
// otherwise lose them (or give the old bytes).
void cart_save_before_release(pmount_entry *m) { flush_one(m, 0, true, nullptr); }

void flush_dirty_mounts_for_whole_read() {
  for (int i = pdisk.mount_count - 1; i >= 0; i--)
    if (i < pdisk.mount_count) cart_save_before_release(&pdisk.mounts[i]);
}

int flush_dirty_mounts_ex(int delayed) {
  int n = 0;
  for (int i = pdisk.mount_count - 1; i >= 0; i--)
    if (i < pdisk.mount_count) n += flush_dirty_mount(&pdisk.mounts[i], delayed);
  return n;
}

// Writes every dirty mount back now, also while a process holds the
// system, and names each one that could not be saved (`when`: "at exit").
int cart_flush_all_naming_failures(const char *when) {
  int failures = 0;
  for (int i = pdisk.mount_count - 1; i >= 0; i--) {
    if (i >= pdisk.mount_count) continue;
    bool failed = false;
    flush_one(&pdisk.mounts[i], 0, true, &failed);
    if (!failed) continue;
    failures++;
    const char *point = to_cstr(pdisk.mounts[i].mount_point);
    klog("** changes to %s were not saved %s\n", point, when);
    fprintf(stderr, "kavelund: changes to %s were not saved %s\n", point, when);
  }
  return failures;
}

int flush_dirty_mounts_at_exit() { return cart_flush_all_naming_failures("at exit"); }

void flush_dirty_mounts_delayed() { flush_dirty_mounts_ex(1); }
void flush_dirty_mounts_immediately() { flush_dirty_mounts_ex(0); }
