// What a ROM or PNG cartridge's form can hold, judged before a change is
// made: a store or a new folder that would take a mounted cartridge past a
// limit is refused at once, so that everything it took before stays
// saveable.
#pragma once

#include <cstdint>

#include "base/pbuffer.h"

struct pdisk_path;

// Why writing `length` bytes of data at path (or making a folder there, with
// `folder`) would take the ROM or PNG cartridge holding it past a limit of
// its form, naming the limit; null when it would not, or when no such
// cartridge holds the path. Logged when refused. Charged for the packing a
// PNG cartridge's check may need.
const char *cart_change_limit(const char *path, const void *data, int64_t length, bool folder);
const char *cart_change_limit(pdisk_path &p, const void *data, int64_t length, bool folder);

// The same for the RAM path a cartridge path resolves to (not logged).
const char *cart_ram_change_limit(const char *ram_path, const void *data, int64_t length,
                                  bool folder);

// Why the folder of a ROM or PNG cartridge cannot be written in its form as
// it is (kind KVD_ROM or KVD_PNG), naming the limit.
const char *cart_folder_limit(const pbuffer *folder, int kind);
