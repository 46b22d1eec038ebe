// Pruning: dropping the mounts and RAM files no longer needed when the
// tables fill up, and the mounts of a process that ends.
#include <unordered_set>

#include "base/clock.h"
#include "base/klog.h"
#include "pdisk/cart_mount.h"
#include "pdisk/cart_shared.h"
#include "pdisk/pdisk_state.h"

// The mounts of the cart server's listings and of the file history, which
// userland makes again when it needs them.
static bool program_mount_is_dropped(const pmount_entry *m) {
  return cart_begins_with(m->mount_point, "/ram/bbs/") ||
         cart_begins_with(m->mount_point, "/ram/anywhen/");
}

void delete_clean_ram_mounts(uint64_t used_since_ms) {
  // A program's mount into a cartridge stays, and keeps the cartridge; so
  // does a cartridge that holds the file of another one mounted. Once the
  // inner one goes, the next pass takes the one around it.
  for (bool removed = true; removed;) {
    removed = false;
    std::unordered_set<std::string> kept;
    for (int i = 0; i < pdisk.mount_count; i++) {
      const pmount_entry *m = &pdisk.mounts[i];
      // a cartridge goes with every point of it: one dirty point keeps them all
      if (m->cart_file && (m->used_ms >= used_since_ms || m->dirty))
        kept.insert(cart_folder_of(m->origin));
      if (m->cart_file && m->cart_file_kind == MOUNT_RAM) kept.insert(cart_folder_of(m->cart_file));
      if (!m->cart_file && cart_begins_with(m->origin, CART_FOLDERS) &&
          !program_mount_is_dropped(m))
        kept.insert(cart_folder_of(m->origin));
    }
    for (int i = 0; i < pdisk.mount_count;) {
      const pmount_entry *m = &pdisk.mounts[i];
      bool clean_cart = !m->dirty && m->cart_file && cart_begins_with(m->origin, CART_FOLDERS) &&
                        !kept.count(cart_folder_of(m->origin));
      if (clean_cart || program_mount_is_dropped(m)) {
        i -= cart_remove_mount_and_files(i);
        removed = true;
      } else {
        i++;
      }
    }
  }
}

int32_t next_prune_threshold(int32_t t, int32_t n) {
  if (n < t) return (int32_t)std::max<int64_t>(prune_slots_floor, (int64_t)t * 3 / 4);
  return (int32_t)std::min<int64_t>((int64_t)t * 3 / 2, prune_slots_ceiling);
}

void prune_mounts() {
  if (cart_system_is_held()) return;
  if (pdisk.mount_count <= prune_mounts_above && pdisk.file_count <= pdisk.prune_slots_threshold) {
    sweep_empty_pfiles();
    return;
  }
  int32_t slots = pdisk.file_count;
  flush_dirty_mounts_immediately();
  uint64_t now = clock_now_ms();
  delete_clean_ram_mounts(now > CART_IN_USE_MS ? now - CART_IN_USE_MS : 0);
  for (int i = 0; i < pdisk.file_count; i++)
    if (pdisk.files[i] && pdisk.files[i]->kind == PFILE_RAM &&
        cart_begins_with(pdisk.files[i]->origin, "/ram/anywhen/"))
      pfile_release(pdisk.files[i]);
  pdisk.prune_slots_threshold = next_prune_threshold(pdisk.prune_slots_threshold, slots);
  // Nothing a process does may end the workstation: a full table refuses
  // new mounts (logged) until some are removed.
  if (pdisk.mount_count >= PDISK_MAX_MOUNTS - 2)
    klog("** too many mounts (%d); could not prune\n", pdisk.mount_count);
  sweep_empty_pfiles();
}

void prune_process_mounts(int64_t process_id) {
  flush_dirty_mounts_immediately();
  char prefix[64];
  snprintf(prefix, sizeof prefix, "/ram/anywhen/%lld_", (long long)process_id);
  for (int i = 0; i < pdisk.mount_count;) {
    if (cart_begins_with(pdisk.mounts[i].mount_point, prefix))
      i -= cart_remove_mount_and_files(i);
    else
      i++;
  }
}
