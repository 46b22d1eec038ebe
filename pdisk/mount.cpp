// The mount table and the resolution of workstation paths to their origins.
#include "pdisk/mount.h"

#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/klog.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"

// False when either text is null; otherwise the lengths must match before the bytes are compared.
// Two mount points are the same folder only when both their kind and this text match.
static bool same_text(const pbuffer *a, const pbuffer *b) {
  return a && b && a->length == b->length && memcmp(a->data, b->data, (size_t)a->length) == 0;
}

// Used when a mount is removed and also on a slot about to be reused. The record owns its three
// texts, so they are released before the record is zeroed.
void release_mount(pmount_entry *m) {
  pdisk_tables_changed();
  destroy_buffer(m->mount_point);
  destroy_buffer(m->origin);
  destroy_buffer(m->cart_file);
  *m = pmount_entry{};
}

void pdisk_clear_mounts() {
  for (int i = 0; i < pdisk.mount_count; i++) release_mount(&pdisk.mounts[i]);
  pdisk.mount_count = 0;
}

// The next free record, zeroed, or null (logged) when the table is full.
static pmount_entry *next_mount_slot(const char *what) {
  // The new record sits at index mount_count, and it is not counted here. Each caller fills the
  // record first and then increments mount_count, so a half-filled record is never inside the
  // count.
  if (pdisk.mount_count >= PDISK_MAX_MOUNTS) {
    klog("** mount table full (%d); not mounting %s\n", pdisk.mount_count, what);
    return nullptr;
  }
  INVARIANT(pdisk.mount_count >= 0);
  pdisk_tables_changed();
  pmount_entry *m = &pdisk.mounts[pdisk.mount_count];
  // The slot past the count is released and zeroed, so no field from an earlier record carries
  // into the new one.
  release_mount(m);
  m->last_use = ++pdisk.mount_use_clock;
  m->used_ms = clock_now_ms();
  return m;
}

// A copy of text with one trailing "/" cut.
static pbuffer *copy_without_trailing_slash(const char *text, int tag) {
  // The trailing "/" is cut without keeping the root, so "/a/b/" becomes "/a/b" and "/" becomes
  // "", the form the root mount is stored in.
  pbuffer *b = create_empty_buffer((int32_t)strlen(text), tag);
  bappend_str(b, text);
  cut_trailing_slash(b, false);
  return b;
}

int mount_host_path(const char *mount_point, const char *host_path) {
  if (!mount_point || !host_path) return -1;
  pmount_entry *m = next_mount_slot(mount_point);
  if (!m) return -1;
  m->kind = MOUNT_HOST;
  m->mount_point = copy_without_trailing_slash(mount_point, 'M');
  m->origin = copy_without_trailing_slash(host_path, 'M');
  // Marked fixed, so a later deletion of this point is refused.
  m->fixed = 1;
  pdisk.mount_count++;
  INVARIANT(pdisk.mount_count <= PDISK_MAX_MOUNTS);
  return 0;
}

int mount_ram_folder(const char *path) {
  pbuffer *canon = normalise_kavelund_path(path);
  if (!canon) return 1;
  pmount_entry *m = next_mount_slot(path);
  if (!m) {
    // The table is full, so no record took canon, and it is freed here.
    destroy_buffer(canon);
    return 1;
  }
  m->kind = MOUNT_RAM;
  m->mount_point = canon;
  m->origin = create_buffer_from_buffer_2(canon, 'M');
  m->folder_flag = 1;
  m->fixed = 1;
  pdisk.mount_count++;
  INVARIANT(pdisk.mount_count <= PDISK_MAX_MOUNTS);
  return 0;
}

pmount_entry *mount_p_path(const char *mount_point, const char *target) {
  pdisk_path point(mount_point);
  if (!point.legal()) return nullptr;
  pdisk_path to(target);
  return mount_p_path(point, to);
}

pmount_entry *mount_p_path(const pdisk_path &point, pdisk_path &target) {
  if (!point.legal()) return nullptr;
  uint32_t kind = 0;
  const pbuffer *resolved = target.legal() ? pdisk_resolve(target, &kind, 0) : nullptr;
  pmount_entry *m = nullptr;
  // A slot is taken only for a non-empty origin with a known kind. An uncovered target resolves to
  // "" with kind 0, which would otherwise mount the host's root.
  if (resolved && resolved->length > 0 && kind != 0) m = next_mount_slot(point.text());
  if (!m) return nullptr;
  // The resolved text belongs to target, so the record gets its own copy. Cutting with keep_root
  // leaves "/" as "/".
  pbuffer *origin = create_buffer_from_buffer_2(resolved, '!');
  cut_trailing_slash(origin, true);
  m->kind = kind;
  m->mount_point = create_buffer_from_buffer_2(point.canon.get(), 'N');
  m->origin = origin;
  pdisk.mount_count++;
  return m;
}

pmount_entry *get_mount_by_mount_point(const char *mount_point, uint32_t kind) {
  // A kind of 0 matches any kind. The first match in table order wins.
  for (int i = 0; i < pdisk.mount_count; i++)
    if (strcmp(to_cstr(pdisk.mounts[i].mount_point), mount_point) == 0 &&
        (kind == 0 || pdisk.mounts[i].kind == kind))
      return &pdisk.mounts[i];
  return nullptr;
}

void automount_p_path(char *p) {
  size_t len = strlen(p);
  if (pdisk.block_automounting || len < 2) return;
  // While this is set, a nested call returns at once, so the checks below cannot start another
  // automount pass.
  pdisk.block_automounting = 1;
  // each prefix is tested by its suffix alone: one pass over the path
  for (size_t end = 1; end <= len; end++) {
    // Only cuts at a "/" or at the end count as prefixes. For "/a/b" the prefixes are "/a" (end 2)
    // and "/a/b" (end 4).
    if (end < len && p[end] != '/') continue;
    if (kvd_path_kind_n(p, end) == KVD_NONE) continue;
    char saved = p[end];
    // p is cut in place and restored below, so it must be writable, and it comes back unchanged.
    p[end] = 0;
    pdisk_path prefix(p, pdisk_canonical_text{});
    if (!pdisk_directory_exists(prefix, true)) {
      pfile_entry *f = pfopen(prefix, PFOPEN_READ);
      if (f) {
        pfclose(f);
        mount_kvd_path(p);
      } else {
        // a new cartridge not written yet is reached through its other
        // mount points too
        mount_kvd_alias(p);
      }
    }
    p[end] = saved;
  }
  pdisk.block_automounting = 0;
}

pbuffer *resolve_canonical_path(char *p, uint32_t *kind, int skip_exact) {
  pdisk.path_work.resolved++;
  automount_p_path(p);

  // An unmatched mount scores -1, the root scores 0, and "/a" scores 1. For the path "/a/b" with
  // mounts "/" and "/a", "/a" wins. A later mount of equal depth never replaces an earlier one.
  int best = -1, best_depth = -1;
  for (int i = 0; i < pdisk.mount_count; i++) {
    const char *point = to_cstr(pdisk.mounts[i].mount_point);
    // With skip_exact set, a mount whose point equals p is passed over, so p resolves through a
    // shallower mount.
    if (skip_exact && strcmp(point, p) == 0) continue;
    int d = get_path_parent_match_depth(point, p);
    if (d > best_depth) {
      best_depth = d;
      best = i;
    }
  }
  pbuffer *out = create_empty_buffer(0, '!');
  if (best < 0) {
    klog("** could not resolve file to origin: %s (no matching mount)\n", p);
    // The result is empty and *kind is left as it was.
    return out;
  }
  pmount_entry *m = &pdisk.mounts[best];
  m->last_use = ++pdisk.mount_use_clock;
  m->used_ms = clock_now_ms();
  // The root point "/" (from mount_p_path) covers every path at length 0,
  // like the root stored as "", so the rest keeps its leading "/".
  int skip = strcmp(to_cstr(m->mount_point), "/") == 0 ? 0 : m->mount_point->length;
  bwrite(m->origin->data, 1, m->origin->length, out);
  bappend_str(out, p + skip);
  *kind = m->kind;
  return out;
}

pbuffer *resolve_to_origin(const char *path, uint32_t *kind, int skip_exact) {
  pbuffer_owner canon(normalise_kavelund_path(path));
  if (!canon) return create_empty_buffer(0, '!');
  return resolve_canonical_path(to_cstr(canon.get()), kind, skip_exact);
}

const pbuffer *pdisk_resolve(pdisk_path &p, uint32_t *kind, int skip_exact) {
  // The kept origin is reused only while the flag and the tables version are unchanged.
  bool kept = p.origin && p.skip_exact == skip_exact && p.version == pdisk.tables_version;
  if (!kept) {
    uint32_t k = 0;
    p.origin.reset(p.canon ? resolve_canonical_path(p.text(), &k, skip_exact)
                           : create_empty_buffer(0, '!'));
    p.kind = k;
    p.skip_exact = skip_exact;
    // after the resolution: the cartridges it mounted are part of it
    p.version = pdisk.tables_version;
    to_cstr(p.origin.get());  // its text is read as a C string
  }
  // With no covering mount, the caller's *kind stays as it was.
  if (p.kind != 0) *kind = p.kind;
  return p.origin.get();
}

pmount_entry *mount_owning_ram_path(const char *ram_path) {
  int best = -1, best_depth = -1;
  for (int i = 0; ram_path && i < pdisk.mount_count; i++) {
    // This compares origins, not mount points. A null ram_path finds nothing.
    int d = get_path_parent_match_depth(to_cstr(pdisk.mounts[i].origin), ram_path);
    if (d > best_depth) {
      best_depth = d;
      best = i;
    }
  }
  return best < 0 ? nullptr : &pdisk.mounts[best];
}

pmount_entry *cartridge_owning_ram_path(const char *ram_path) {
  pmount_entry *best = nullptr;
  for (int i = 0; ram_path && i < pdisk.mount_count; i++) {
    pmount_entry *m = &pdisk.mounts[i];
    if (!m->cart_file || !path_is_at_or_below(ram_path, to_cstr(m->origin))) continue;
    // The longest origin is the deepest folder. Of equal lengths, the first one found is kept.
    if (!best || m->origin->length > best->origin->length) best = m;
  }
  return best;
}

// Marks m and every other mount point of the same folder as changed.
static void mark_mount_folder_dirty(const pmount_entry *m) {
  // A flush time already set is kept, so repeated writes do not keep pushing the write-back later.
  uint64_t due = m->flush_time ? m->flush_time : clock_now_ms() + 300;
  for (int i = 0; i < pdisk.mount_count; i++) {
    if (&pdisk.mounts[i] != m &&
        (pdisk.mounts[i].kind != m->kind || !same_text(pdisk.mounts[i].origin, m->origin)))
      continue;
    pdisk.mounts[i].flush_time = due;
    pdisk.mounts[i].dirty = 1;
  }
}

void mark_parent_mount_dirty(const char *ram_path) {
  pmount_entry *m = mount_owning_ram_path(ram_path);
  if (!m) return;
  mark_mount_folder_dirty(m);
  // A plain mount into a cartridge's subfolder writes nothing back itself:
  // the cartridge holding the path carries the mark.
  const pmount_entry *cart = cartridge_owning_ram_path(ram_path);
  // The holding cartridge is marked only when it is not dirty already.
  if (cart && !cart->dirty) mark_mount_folder_dirty(cart);
}

const char *get_mount_description(const char *path) {
  return get_mount_description(pdisk_path(path));
}

const char *get_mount_description(const pdisk_path &p) {
  if (!p.legal()) return nullptr;
  const char *result = nullptr;
  for (int i = 0; i < pdisk.mount_count && !result; i++) {
    if (strcmp(to_cstr(pdisk.mounts[i].mount_point), p.text()) != 0) continue;
    // The text is written into one shared buffer, so each call overwrites the last result. For
    // example, a host mount of "/h/x" reads "host:/h/x". Only the first matching mount is
    // described.
    snprintf(pdisk.mount_description, sizeof pdisk.mount_description, "%s%s",
             pdisk.mounts[i].kind == MOUNT_HOST ? "host:" : "", to_cstr(pdisk.mounts[i].origin));
    result = pdisk.mount_description;
  }
  return result;
}
