// What the cartridge files share among themselves (mounting, write-back and
// pruning each have one); not for callers outside them.
#pragma once

#include <cstdint>
#include <string>

#include "base/pbuffer.h"
#include "pdisk/mount.h"
#include "pdisk/pfile.h"

// The folder of the unpacked cartridges, and the start of every path in it.
constexpr const char *CART_ROOT = "/ram/mount";
constexpr const char *CART_FOLDERS = "/ram/mount/";

// Pruning runs when the mount table is more than three quarters full or the
// file table holds more records than the threshold. The threshold follows the
// table: after a pruning that left it below, it shrinks by a quarter (never
// below the floor); otherwise it grows by half (never above seven eighths of
// the table).
constexpr int32_t prune_mounts_above = PDISK_MAX_MOUNTS / 4 * 3;
constexpr int32_t prune_slots_floor = 4096;
constexpr int32_t prune_slots_ceiling = PDISK_MAX_PFILES / 8 * 7;

// True while a process holds the system: nothing is written back or pruned.
bool cart_system_is_held();
bool cart_begins_with(const pbuffer *b, const char *prefix);
// The cartridge folder ("/ram/mount/m<n>") that a RAM path lies in, or "".
std::string cart_folder_of(const pbuffer *ram_path);
// Why nothing changed below ram_path would be saved, or null when it would
// (`writing`: a failed write-back refuses new writes too); *holder gets the
// cartridge that refuses.
const char *cart_change_blocked(const char *ram_path, bool writing, const pmount_entry **holder);
// Removes mount i, with every other mount point of the same cartridge, and
// the RAM records under its origin; the number of removed records that
// stood before i.
int cart_remove_mount_and_files(int i);
// Writes m back, also while a process holds the system, before it goes.
void cart_save_before_release(pmount_entry *m);
// Writes every dirty mount back now, also while a process holds the
// system, and names each one that could not be saved (`when`: "at exit").
// The number that failed.
int cart_flush_all_naming_failures(const char *when);
