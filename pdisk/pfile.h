// The file table: every RAM file and folder, and every host file while it is
// open, in one table sorted by name; opening and closing with whole-file
// buffers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/pbuffer.h"

struct pdisk_path;

enum pfile_kind : uint32_t { PFILE_EMPTY = 0, PFILE_HOST = 1, PFILE_RAM = 2 };
constexpr uint32_t PFILE_ATTR_FOLDER = 1;
constexpr int PDISK_MAX_PFILES = 262144;

struct pfile_entry {
  uint32_t kind;           // pfile_kind
  pbuffer *name;           // sort key; for a RAM record the same buffer as origin
  uint32_t name_hash;      // MurmurHash3 x86_32 of the name, seed 0
  pbuffer *origin;         // host path or RAM path
  FILE *host_file;         // the temporary file of a host write, open until pfclose
  pbuffer *data;           // the whole contents; cursor = read/write position
  uint32_t attributes;     // PFILE_ATTR_FOLDER
  char mode[2];            // letters of the current open; cleared by pfclose
  pbuffer *host_tmp_path;  // where a host write is prepared before the rename
  int64_t writer;          // id of the process charged for a RAM file (0: none)
  int64_t charged;         // bytes charged to it
};

// The table's work since the last reset: names compared to find a slot or
// a record, and records moved up to make room for an insertion.
struct pfile_table_work {
  int64_t compares;
  int64_t moved;
  int64_t scanned;  // records looked at by walks over a range of names (listings)
};

void pfile_init();
void pfile_reset();
// A new record in name order, after the live records of the same name; a
// binary search over the live records finds its slot. Null when the table is
// full.
pfile_entry *pfile_insert(pbuffer *name, uint32_t kind, pbuffer *origin);
// Between these, records are inserted at the end of the table (still found
// by name) and merged into name order in one pass by the outermost end, or
// before anything walks the table in order: for filling a folder with many
// files at once. Batches nest.
void pfile_batch_begin();
void pfile_batch_end();
// A slot before which every live record's name is below name, and from
// which none is: the records whose names begin with a text start there.
int pfile_slot_from(const char *name);
// The slot of the live record with exactly this name (the first such), or -1.
int get_index_by_name(const char *name);
// The slots [*first, *end) of the table that hold every record named below
// the folder (names beginning "folder/"), and at most a few thousand others
// beside them: a walk of a folder's records need not visit the whole table.
void pfile_slots_below(const char *folder, int *first, int *end);
pfile_entry *get_ram_file_by_index(int index);
pfile_entry *get_ram_file_by_name(const char *name);
void sweep_empty_pfiles();
int32_t pdisk_num_pfiles();
int pdisk_count_slots_by_kind(uint32_t kind);

// Releases a record's buffers and zeroes it; it stays in the table as an
// empty record until the next sweep.
void pfile_release(pfile_entry *f);

// The modes of pfopen. The first letter reads, writes from empty or appends;
// a second letter, where there is one, says how.
constexpr char PFOPEN_LETTER_READ = 'r';
constexpr char PFOPEN_LETTER_WRITE = 'w';
constexpr char PFOPEN_LETTER_APPEND = 'a';
// The file at exactly this path, past a mount there: a cartridge as its
// file, not as the folder it is mounted as.
constexpr char PFOPEN_LETTER_PAST_MOUNT = 'f';
// Whether it opens: a host file's contents are not read.
constexpr char PFOPEN_LETTER_PROBE = 'e';
// Reading a host file stops once about PFOPEN_HEAD_BYTES are read.
constexpr char PFOPEN_LETTER_HEAD = 'm';
constexpr int64_t PFOPEN_HEAD_BYTES = 65536;

constexpr const char *PFOPEN_READ = "r";
constexpr const char *PFOPEN_WRITE = "w";
constexpr const char *PFOPEN_APPEND = "a";
constexpr const char *PFOPEN_PROBE = "re";
// A cartridge read or written whole (every dirty mount written back before
// a read, so that the file holds what its mounts hold).
constexpr const char *PFOPEN_WHOLE_READ = "rf";
constexpr const char *PFOPEN_WHOLE_WRITE = "wf";
// The head of a file: its metadata, without reading all of a large one.
constexpr const char *PFOPEN_HEAD = "rm";

// Opens a file as a whole buffer in one of the modes above. Null on failure.
pfile_entry *pfopen(const char *path, const char *mode);
pfile_entry *pfopen(pdisk_path &p, const char *mode);
// Closes f. A host file opened "w" or "a" is written whole to a temporary
// file beside it and renamed over it. Returns 0, or -1 (logged) when that host
// write failed, in which case the host file is left as it was.
int pfclose(pfile_entry *f);
// RAM files count against the memory limit of the process that last wrote
// them, for as long as both exist: their bytes and their name's.
// True when writing `bytes` over the file at path keeps the current process
// within its limit (always for a host file, and outside any process).
bool pfile_write_fits(const char *path, int64_t bytes);
bool pfile_write_fits(pdisk_path &p, int64_t bytes);
// Charges a RAM record to the current process, in place of its last writer.
void pfile_charge_writer(pfile_entry *f);
// The same for the RAM record that path leads to, if any.
void pfile_charge_writer_at(const char *path);
void pfile_charge_writer_at(pdisk_path &p);
// What a host file costs the process that reads or writes it: a cycle for
// every HOST_WRITE_BYTES_PER_CYCLE bytes, and for a write (or a folder made,
// an entry removed) HOST_WRITE_CYCLES besides (pdisk/host_file.h).
void pfile_charge_host_read(int64_t bytes);
void pfile_charge_host_write(int64_t bytes);
int64_t pfwrite(const void *src, uint64_t size, uint64_t count, pfile_entry *f);
void sync_fs(int force);
