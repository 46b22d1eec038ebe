// The .kvd.rom cartridge form: "kvd", a version byte, a u32 compressed size
// and one LZ4 block holding the entries (name, NUL, and for a file its
// length and bytes). Also carries the system ROM.
#pragma once

#include "base/pbuffer.h"

constexpr int ROM_MAX_PAYLOAD = 0x4000000;
constexpr int ROM_MAX_ENTRIES = 16384;
constexpr int ROM_MAX_NAME = 400;

// Writer flags.
constexpr int ROM_SKIP_LABEL = 4;     // leave out label.png and label.qoi
constexpr int ROM_TAKE_INFO_POD = 8;  // pass .info.pod to the label text reader

// Unpacks the ROM (or a legacy pxa or plain-text form) read from src's
// cursor into files and folders under dest ("" keeps the entries' own
// absolute paths). Format errors are printed and end the unpacking; an entry
// that declares more bytes than the ROM holds keeps the bytes that are there.
// 0 when everything was read; -1 when anything was not (a format error, an
// entry passed over, a null dest or src): such a cartridge must never be
// written back over its file.
int populate_ram_folder_from_kvd_rom_buffer(const char *dest, pbuffer *src);

// Appends the ROM form of the RAM folder `folder` to out at its cursor.
// 0 on success; -1, with out unchanged, when the folder holds what the reader
// refuses (a payload above 64 MiB, more than 16384 entries, a name longer
// than 400 characters or holding ".."), or when out or folder is null.
int write_kvd_rom_from_ram_files(pbuffer *out, const pbuffer *folder, int flags);

// A change to one RAM record of a cartridge folder: the record at `origin`
// (a path below the folder) holding `length` bytes of `data`, or a folder.
struct rom_change {
  const char *origin;
  const void *data;
  int64_t length;
  bool folder;
};

// Why the ROM form of folder (with the change made, when given) would break a
// limit of the format (more than 16384 entries, a name longer than 400
// characters or holding "..", a payload above 64 MiB), naming the limit;
// null when it would not. With a change only the change is judged.
// *payload_bytes (when given) gets the size of the payload.
const char *rom_refusal(const pbuffer *folder, const rom_change *change, int flags,
                        int64_t *payload_bytes);
// The size of the ROM form of folder (with the change made, when given), as
// the writer packs it; -1 when it cannot be packed.
int64_t rom_packed_size(const pbuffer *folder, const rom_change *change, int flags);
