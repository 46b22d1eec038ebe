// Limits of the ROM and PNG cartridge forms, checked before a change.
#include "pdisk/cart_limits.h"

#include <lz4.h>

#include "base/cpu_budget.h"
#include "base/klog.h"
#include "pdisk/cart_mount.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/png_cart.h"
#include "pdisk/rom.h"

static constexpr const char *PNG_LIMIT = "a PNG cartridge's packed ROM is under 256 KiB";
static constexpr int32_t ROM_HEADER_BYTES = 8;  // "kvd", version, u32 compressed size

// The limit of the form of kind (with the change, when given), or null.
static const char *limit_of(const pbuffer *folder, int kind, const rom_change *change) {
  int flags = kind == KVD_PNG ? ROM_SKIP_LABEL : 0;
  int64_t payload = 0;
  const char *why = rom_refusal(folder, change, flags, &payload);
  spend_cpu(payload / 64);
  if (why || kind != KVD_PNG) return why;
  // The picture carries the packed ROM: only a payload that could pack
  // past it is packed to know.
  if (ROM_HEADER_BYTES + int64_t(LZ4_compressBound(int(payload))) < PNG_CART_MAX_ROM)
    return nullptr;
  spend_cpu(payload);
  int64_t packed = rom_packed_size(folder, change, flags);
  return packed < 0 || packed >= PNG_CART_MAX_ROM ? PNG_LIMIT : nullptr;
}

const char *cart_change_limit(const char *path, const void *data, int64_t length, bool folder) {
  pdisk_path p(path);
  return cart_change_limit(p, data, length, folder);
}

const char *cart_change_limit(pdisk_path &p, const void *data, int64_t length, bool folder) {
  if (!p.legal()) return nullptr;
  // a cartridge named as a whole is a file of the folder it lies in
  int whole = kvd_path_kind(p.text()) != KVD_NONE ? 1 : 0;
  uint32_t kind = 0;
  const pbuffer *origin = pdisk_resolve(p, &kind, whole);
  if (origin->length == 0 || kind != MOUNT_RAM) return nullptr;
  const char *why = cart_ram_change_limit((const char *)origin->data, data, length, folder);
  if (why) klog("** %s refused: %s\n", p.text(), why);
  return why;
}

const char *cart_ram_change_limit(const char *ram_path, const void *data, int64_t length,
                                  bool folder) {
  const pmount_entry *m = cartridge_owning_ram_path(ram_path);
  int cart = m ? kvd_path_kind(to_cstr(m->mount_point)) : KVD_NONE;
  if (cart != KVD_ROM && cart != KVD_PNG) return nullptr;
  rom_change change{ram_path, data, length, folder};
  return limit_of(m->origin, cart, &change);
}

const char *cart_folder_limit(const pbuffer *folder, int kind) {
  return limit_of(folder, kind, nullptr);
}
