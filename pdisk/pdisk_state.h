// The file system's own state beside its tables: the work its path handling
// does, which tests count, and the version of the tables that a resolved
// path was made under.
#pragma once

#include <cstdint>

// Path texts made canonical and paths resolved to an origin (a walk of the
// mount table) since the last reset: one file operation normalises each of
// its paths once, at its edge, and hands the record down.
struct pdisk_path_work {
  int64_t normalised;
  int64_t resolved;
};

struct pdisk_state {
  pdisk_path_work path_work;
  // Raised by every change of the mount or file table: a resolution kept
  // in a path record holds only while this is the one it was made under.
  uint64_t tables_version;
};
extern pdisk_state pdisk;

// Marks the mount and file tables changed (resolutions kept are stale).
inline void pdisk_tables_changed() { pdisk.tables_version++; }
