// Whole-file and folder operations: existence, size, copy, new folders and
// deletion, on host folders and in RAM.
#include "pdisk/fileops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/cpu_budget.h"
#include "base/host_io.h"
#include "base/klog.h"
#include "pdisk/cart_limits.h"
#include "pdisk/cart_mount.h"
#include "pdisk/hooks.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"

bool pdisk_file_exists(const char *path) {
  pdisk_path p(path);
  return pdisk_file_exists(p);
}

bool pdisk_file_exists(pdisk_path &p) {
  pfile_entry *f = pfopen(p, PFOPEN_PROBE);
  if (!f) return false;
  pfclose(f);
  return true;
}

static bool ram_folder_record_exists(const char *origin) {
  pfile_entry *f = get_ram_file_by_name(origin);
  return f && (f->attributes & PFILE_ATTR_FOLDER);
}

bool pdisk_directory_exists(const char *path, bool follow) {
  pdisk_path p(path);
  return pdisk_directory_exists(p, follow);
}

bool pdisk_directory_exists(pdisk_path &p, bool follow) {
  if (!p.legal()) return false;
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, 0);
  bool result = false;
  if (origin->length > 0) {
    const char *o = (const char *)origin->data;
    if (kind == MOUNT_HOST)
      result = host_directory_exists(o);
    else if (kind == MOUNT_RAM)
      result = ram_folder_record_exists(o);
  }
  if (!result && follow) {
    for (int i = 0; i < pdisk.mount_count; i++) {
      if (pdisk.mounts[i].kind != MOUNT_RAM ||
          strcmp(to_cstr(pdisk.mounts[i].mount_point), p.text()) != 0)
        continue;
      if (pdisk.mounts[i].folder_flag) {
        result = true;
      } else {
        pdisk_path folder(to_cstr(pdisk.mounts[i].origin), pdisk_canonical_text{});
        result = pdisk_directory_exists(folder, false);
      }
      break;
    }
  }
  return result;
}

int64_t pfile_size(const char *path, int skip_exact) {
  pdisk_path p(path);
  return pfile_size(p, skip_exact);
}

int64_t pfile_size(pdisk_path &p, int skip_exact) {
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, skip_exact);
  int64_t size = 0;
  if (origin->length > 0) {
    const char *o = (const char *)origin->data;
    struct stat st;
    if (kind == MOUNT_HOST && stat(o, &st) == 0) {
      size = st.st_size;
    } else if (kind == MOUNT_RAM) {
      pfile_entry *f = get_ram_file_by_name(o);
      size = f ? f->data->length : 0;
    }
  }
  return size;
}

// The open mode that reads or writes path as one file: a cartridge is taken
// as its file (its mount written back first), not as the folder it mounts as.
static const char *whole_file_mode(const pdisk_path &p, bool reading) {
  bool cart = p.legal() && !pdisk.block_automounting && kvd_path_kind(p.text()) != KVD_NONE;
  if (reading) return cart ? PFOPEN_WHOLE_READ : PFOPEN_READ;
  return cart ? PFOPEN_WHOLE_WRITE : PFOPEN_WRITE;
}

int64_t fcopy(const char *src, const char *dst, bool *source_found, const char **limit) {
  pdisk_path s(src), d(dst);
  return fcopy(s, d, source_found, limit);
}

int64_t fcopy(pdisk_path &s, pdisk_path &d, bool *source_found, const char **limit) {
  int64_t copied = 0;
  if (limit) *limit = nullptr;
  pfile_entry *in = s.legal() ? pfopen(s, whole_file_mode(s, true)) : nullptr;
  if (source_found) *source_found = in != nullptr;
  if (in && !d.legal()) {
    pfclose(in);
    copied = -1;
  } else if (in) {
    // The bytes are taken before the destination opens: when both paths
    // name one file (directly or through an alias), opening it "w"
    // empties the very buffer being copied.
    pbuffer_owner bytes(create_buffer_from_buffer_2(in->data, 'd'));
    pfclose(in);
    // A cartridge destination is replaced as a whole: its mounts go before
    // and after (opening the path mounts the old file again).
    bool cart = kvd_path_kind(d.text()) != KVD_NONE && !pdisk.block_automounting;
    if (cart) cart_release_file(d, true);
    // a RAM copy counts against the copying process's memory limit, and a
    // cartridge's form bounds what it takes
    const char *form_limit = cart_change_limit(d, bytes->data, bytes->length, false);
    if (limit) *limit = form_limit;
    pfile_entry *out = !form_limit && pfile_write_fits(d, bytes->length)
                           ? pfopen(d, whole_file_mode(d, false))
                           : nullptr;
    copied = -1;
    if (out) {
      bwrite(bytes->data, 1, bytes->length, out->data);
      pfile_charge_writer(out);
      copied = pfclose(out) == 0 ? bytes->length : -1;
    }
    // a copy that failed leaves the old file, and the changes not yet saved
    if (cart && copied >= 0) cart_release_file(d);
  }
  return copied;
}

int pmkdir(const char *path) {
  pdisk_path p(path);
  return pmkdir(p);
}

int pmkdir(pdisk_path &p) {
  if (!p.legal()) return 1;
  const char *canon = p.text();
  int result = 1;
  // A cartridge path becomes a new cartridge, except while a cartridge is
  // being unpacked (automounting blocked): there it is a plain folder.
  if (kvd_path_kind(canon) != KVD_NONE && !pdisk.block_automounting) {
    // its file is written where the path leads: that place must keep it
    uint32_t file_kind = 0;
    const pbuffer *file = pdisk_resolve(p, &file_kind, 1);
    bool refused =
        file->length == 0 || cart_change_refused(canon, (const char *)file->data, file_kind, false);
    pmount_entry *m = refused ? nullptr : mount_kvd_path(canon);
    if (m) {
      m->dirty = 1;
      m->flush_time = clock_now_ms() + 300;
      result = 0;
    }
    return result;
  }
  uint32_t kind = 0;
  const pbuffer *resolved = pdisk_resolve(p, &kind, 0);
  const char *o = (const char *)resolved->data;
  if (resolved->length > 0 && cart_change_refused(canon, o, kind, false)) {
    result = 1;
  } else if (resolved->length > 0 && kind == MOUNT_HOST) {
    // Only a folder that was made is recorded: one already there, a file in
    // the way or a parent that is missing or refuses stays out of the history.
    result = hio_mkdir(o, 0755);
    pfile_charge_host_write(0);
    if (result == 0) pdisk_record_history(ANYWHEN_MKDIR, canon, o);
  } else if (resolved->length > 0 && kind == MOUNT_RAM && get_index_by_name(o) < 0) {
    pbuffer *origin = create_buffer_from_buffer_2(resolved, '!');
    pfile_entry *f = pfile_insert(origin, PFILE_RAM, origin);
    if (f) {
      f->attributes = PFILE_ATTR_FOLDER;
      f->data = create_empty_buffer(0, 'd');
      result = 0;
      // a new folder is a change of the cartridge it lies in, even empty
      mark_parent_mount_dirty(to_cstr(f->origin));
    } else {
      destroy_buffer(origin);
      printf("** too many files (during mkdir) **\n");
      fflush(stdout);
      klog("** too many files (during mkdir) **\n");
      result = 2;
    }
  }
  return result;
}

int delete_ram_files_in_path(const char *ram_path) {
  int n = 0;
  for (int i = 0; ram_path && i < pdisk.file_count; i++) {
    pfile_entry *f = pdisk.files[i];
    if (f && f->kind == PFILE_RAM && path_is_at_or_below(to_cstr(f->origin), ram_path)) {
      pfile_release(f);
      n++;
    }
  }
  return n;
}

// True when a folder on the way to the canonical path is a cartridge name:
// a path that reached the host through it lies in a cartridge that could
// not be mounted (refused for room), not in nothing.
static bool path_passes_a_cartridge(const char *canon) {
  for (const char *slash = strchr(canon + 1, '/'); slash; slash = strchr(slash + 1, '/'))
    if (kvd_path_kind(std::string(canon, size_t(slash - canon)).c_str()) != KVD_NONE) return true;
  return false;
}

// True when a RAM folder at or below ram_path stands behind a cartridge or a
// folder the system mounted: releasing it would leave that mount pointing at
// nothing, and a cartridge written back then would lose its files.
static bool ram_path_holds_a_mount(const char *ram_path) {
  for (int i = 0; i < pdisk.mount_count; i++) {
    const pmount_entry &m = pdisk.mounts[i];
    if (m.kind == MOUNT_RAM && (m.cart_file || m.fixed) &&
        path_is_at_or_below(to_cstr(m.origin), ram_path))
      return true;
  }
  return false;
}

// True when the mount that a path at the point reaches first was made by
// the system.
static bool system_mount_at(const char *canon) {
  const pmount_entry *m = get_mount_by_mount_point(canon, 0);
  return m && m->fixed;
}

int delete_path(const char *path) {
  pdisk_path p(path);
  return delete_path(p);
}

int delete_path(pdisk_path &p) {
  if (!p.legal()) return -1;
  const char *canon = p.text();
  // A folder the system mounted (the RAM folder, the system folder, a host
  // folder from the settings) stays with its contents: once gone, nothing
  // short of a reboot would bring the mount back, and the files behind it
  // would be out of reach. A program's mount made at the same point before
  // the system's goes; the system's folder it covered stays.
  if (system_mount_at(canon)) return -1;
  int result = 0;
  // A cartridge goes as a whole: every mount of its file is written back
  // and dropped first.
  cart_release_file(p);
  if (get_mount_by_mount_point(canon, 0)) {
    delete_mount_point(p);
    // cartridges mounted through the point no longer lie under it
    cart_release_mounts_below(canon);
  }
  if (system_mount_at(canon)) return -1;
  // Cartridges on the way to the path are mounted (a file inside one is
  // deleted there), the path itself is not.
  if (const char *slash = strrchr(canon, '/'); slash && slash != canon) {
    std::string parent(canon, size_t(slash - canon));
    automount_p_path(parent.data());
  }
  int was_blocked = pdisk.block_automounting;
  pdisk.block_automounting = 1;
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, 0);
  const char *o = (const char *)origin->data;
  if (origin->length > 0 && cart_change_refused(canon, o, kind, true)) {
    // a cartridge on the way that is not mounted, or one that takes no
    // change: nothing is deleted in its place
    result = -1;
  } else if (origin->length > 0 && kind == MOUNT_HOST && strcmp(canon, "/") == 0) {
    // The host folder behind the root stays even when empty: without it
    // no host path could be written until the next start.
    result = -1;
  } else if (origin->length > 0 && kind == MOUNT_HOST) {
    // Only a deletion that happened is recorded (a folder with contents
    // stays, and so does a missing path).
    struct stat st;
    pfile_charge_host_write(0);
    if (unlink(o) == 0 || rmdir(o) == 0) {
      pdisk_record_history(ANYWHEN_DELETE, canon, o);
    } else if (lstat(o, &st) == 0 || (errno == ENOTDIR && path_passes_a_cartridge(canon))) {
      result = -1;
    }
  } else if (origin->length > 0 && kind == MOUNT_RAM && ram_path_holds_a_mount(o)) {
    result = -1;
  } else if (origin->length > 0 && kind == MOUNT_RAM) {
    // Cartridges whose files go with it are dropped first: none may write
    // its file back into the place the deletion empties.
    std::string ram_origin = o;  // the record's kept origin goes stale below
    cart_release_files_in(ram_origin.c_str(), false);
    // RAM records are named by their origin, so the origin is what goes,
    // whichever mount (or alias) the path came through.
    mark_parent_mount_dirty(ram_origin.c_str());
    // The walk over the file table, a cycle for every four records, and
    // the records released, two cycles each.
    int64_t walked = pdisk.file_count;
    spend_cpu(walked / 4 + 2 * int64_t(delete_ram_files_in_path(ram_origin.c_str())));
  }
  pdisk.block_automounting = was_blocked;
  return result;
}
