// The file history's queries and its monthly filters.
//
// A month's filter (a bloom filter) holds, for every day log of the month,
// the paths written or made that day, the folders holding paths written,
// deleted or made, and each of these followed by "@@" and the day ("%s@@%d"),
// so that most queries are answered without reading a log. A filter is built
// from the month's logs when first asked for and rebuilt after the store
// changes that month; filters are never saved.
#pragma once

#include <cstdint>
#include <vector>

#include <bloom.h>

#include "anywhen/htable.h"

constexpr int ANYWHEN_FIRST_YEAR = 2024;   // filters exist from January of this year
constexpr int ANYWHEN_LATEST_YEAR = 2030;  // searches for a log start no later (or this year)
constexpr int ANYWHEN_MONTHS = 1200;
constexpr int ANYWHEN_BLOOM_ENTRIES = 32768;
constexpr double ANYWHEN_BLOOM_ERROR = 1e-5;
constexpr int ANYWHEN_MAX_MOMENTS = 8192;  // moments listed for one day at most

// One day log as a month's filter last read it.
struct anywhen_day_mark {
  bool present;       // the log was read
  uint64_t dev, ino;  // the file read
  int64_t size;       // its length then
  int64_t resume;     // the line end after which appends are read; -1: read it again whole
};

// Every member starts from a constant, so the table of them is zero from the
// program's start with no code run to build it (which would touch all of it).
struct anywhen_month_filter {
  struct bloom filter {};
  bool initialised = false;  // the filter's storage is allocated
  bool built = false;        // filled from the month's logs since the last change
  // What the filter holds: the day logs read (index 1..31, empty before the
  // first build), and the table of branch paths of the latest of them, so
  // that after a change only the lines appended since are read.
  std::vector<anywhen_day_mark> days;
  int branch_day = 0;        // 0 before the first log is read
  htable *branch = nullptr;  // null while that day holds no branch path
  int64_t bytes_read = 0;    // log bytes read into the filter so far
};

// The month's index among the monthly filters (anywhen_state), or -1 for a month outside 1..12 or
// outside the years covered.
int anywhen_month_index(int year, int month);
// The month's filter, built when it is not; null for a month without one,
// and while its logs cannot be read whole.
struct bloom *get_bloom_by_month(int year, int month);
// Marks the month's filter for rebuilding.
void invalidate_bloom_by_month(int year, int month);
// Frees every filter's storage.
void anywhen_free_filters();
// Adds the keys of the month's day logs to b; the number of additions, or
// -1 when a log could not be read whole (logged).
int anywhen_add_month_to_bloom(int year, int month, struct bloom *b);

// Whether the month's filter holds the path (0 for a month without one), and
// its key for the day (0 also for a day outside 1..31).
int anywhen_check_location_by_month(const char *path, int year, int month);
int anywhen_check_location_by_day(const char *path, int year, int month, int day);
