// The file system's state record `pdisk`: the mount and file tables with
// their counts, the flags that hold automounting and a due sync, the work
// its path handling does (which tests count), and the version of the tables
// that a resolved path was made under.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdisk/cache.h"
#include "pdisk/cart_mount.h"
#include "pdisk/cart_shared.h"
#include "pdisk/mount.h"
#include "pdisk/pfile.h"

struct proc;
struct udata;

// Path texts made canonical and paths resolved to an origin (a walk of the
// mount table) since the last reset: one file operation normalises each of
// its paths once, at its edge, and hands the record down.
struct pdisk_path_work {
  int64_t normalised;
  int64_t resolved;
};

// Records inserted while a batch is open wait at the end of the file table,
// in the order they came, for one sorted merge when it closes; until then
// they are found by name here.
struct pfile_batch_state {
  int depth;                                         // batches open
  int32_t sorted_end;                                // slots below it are in name order
  std::unordered_map<std::string, int32_t> waiting;  // name -> slot
};

struct cache_entry {
  int64_t bytes;   // counted in blocks
  uint64_t age;    // lower is older
  int64_t family;  // who wrote it in this run; cache_no_family for an earlier run's
};

// The count of the cache folder: every file in it by host path, and the
// same by age. Any thread, under the lock.
struct cache_index_record {
  std::mutex lock;
  bool scanned = false;
  std::map<std::string, cache_entry> entries;
  std::map<uint64_t, std::string> by_age;
  uint64_t next_age = 0;
  int64_t bytes = 0;
  std::map<int64_t, int64_t> family_bytes;
};

// One text being sorted.
struct sort_entry {
  uint64_t head[2];  // its key's first 16 bytes, in their order
  const char *text;
  uint32_t key, key_length;  // in the keys
  uint32_t index;            // of the item
  bool folder;
};

// The working storage of sorts and listings, kept from one call to the
// next: a large folder listed every frame reuses its pages rather than
// taking fresh ones from the host (and faulting them in) each time.
struct listing_work_record {
  std::vector<sort_entry> entries, merged;
  std::vector<unsigned char> keys;
  std::vector<const char *> texts;
  std::string names;              // the gathered names, each ended by a 0 byte
  std::vector<uint32_t> name_at;  // where each starts in names
};

// Cartridges with unsaved changes carried over a reboot: their mount
// records (every point of each) and their RAM records, out of the tables
// while the reset empties them.
struct unsaved_cartridges {
  std::vector<pmount_entry> mounts;
  std::vector<pfile_entry *> records;
};

struct pdisk_state {
  // The mount table and its count.
  pmount_entry mounts[PDISK_MAX_MOUNTS];
  int32_t mount_count;
  // Set while the file system fills or reads a cartridge itself: a path into
  // a cartridge then mounts nothing.
  int block_automounting;

  // The file table (records in name order) and its count.
  pfile_entry *files[PDISK_MAX_PFILES];
  int32_t file_count;
  pfile_table_work file_work;
  pfile_batch_state batch;
  // A host write is waiting for the next sync, and when the last one ran.
  int pending_sync;
  int32_t last_sync_t;
  int32_t total_calls;

  // Cartridge mounting: the file-table slots above which pruning runs
  // (starts at 4096), the bound of unpacked cartridges in force
  // (CART_UNPACKED_BOUND; tests lower it), the cartridge files read and
  // unpacked since the last reset, and the file and mount records looked at
  // to measure what unpacked cartridges hold or to remove cartridges that
  // make room (each such look walks both tables whole): the work that
  // mounting and making room cost, which tests count.
  int32_t prune_slots_threshold = prune_slots_floor;
  int64_t cart_unpacked_bound = CART_UNPACKED_BOUND;
  int64_t cart_unpacks;
  int64_t cart_records_walked;
  // Above zero while a caller holds pointers into the mount table across
  // calls that may mount (a write-back): no mount is removed to make room then.
  int cart_room_making_held;
  // The cartridge folder being unpacked, which no mount holds yet: the
  // reader's files and folders go there.
  std::string folder_being_filled;
  unsaved_cartridges unsaved;

  // Label text was printed for the write in progress; the copy of
  // ".info.pod" met by the ROM writer (flag 8), and whether one was.
  int32_t generated_info_label;
  pbuffer *info_pod_buffer;
  int32_t generated_info_pod_buffer;

  // The cache folder's bounds and count, restored and forgotten by
  // cache_reset (which the same reboot calls after the host's services are
  // reset).
  cache_limits_record cache_limits;
  cache_index_record cache_index;

  // The rest survives pdisk_reset (the tests that count path work clear it
  // themselves). Numbers the RAM folders that cartridges are unpacked into.
  int64_t mount_index = 1;
  // Counts uses of mounts: the least recently used cartridge is unmounted
  // first when unpacked cartridges need room.
  uint64_t mount_use_clock;
  listing_work_record listing_work;
  pdisk_path_work path_work;
  // Raised by every change of the mount or file table: a resolution kept
  // in a path record holds only while this is the one it was made under.
  uint64_t tables_version;
  // The file table is set up once a run; the label text printer's
  // pseudo-process (outside the process table) and its only bitmap are made
  // by the first init_label_proc; temporary host files are numbered across
  // the run (downloads write from their worker threads).
  bool files_started;
  proc *label_proc;
  udata *label_back;
  std::atomic<unsigned> temp_file_counter;
  // Texts handed back by get_mount_description, get_prot and get_ext, valid
  // until the next call; a legacy cartridge's code while it is unpacked.
  char mount_description[1024];
  char protocol_text[32];
  char ext_text[80];
  uint8_t legacy_text[65537];
};
extern pdisk_state pdisk;

// Marks the mount and file tables changed (resolutions kept are stale).
inline void pdisk_tables_changed() { pdisk.tables_version++; }

// Start-up and reboot state of the file system: empties the file and mount
// tables, cartridge mounting and the cartridge writer's state.
void pdisk_reset();
