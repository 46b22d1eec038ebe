// The file history's state: the path -> version table of the day log in use,
// that log's host path and the monthly filters. Main thread only;
// anywhen_reset (anywhen/anywhen.h) empties it.
#pragma once

#include <cstdint>
#include <string>

#include "anywhen/anywhen_query.h"
#include "anywhen/htable.h"

// The monthly filters' table (anywhen_state), whose pages stay untouched
// in a run that asks the history nothing: it is constant-initialised, so no
// code clears it at start (the state's text fields make the state itself
// cleared by code), and never destroyed at exit, so no code walks it then
// (anywhen_free_filters frees what the filters hold).
union anywhen_filter_table {
  anywhen_month_filter month[ANYWHEN_MONTHS];
  constexpr anywhen_filter_table() : month{} {}
  ~anywhen_filter_table() {}
};
extern anywhen_filter_table anywhen_monthly_filters;

struct anywhen_state {
  // Path -> hash of its latest whole version in the current day's log.
  htable *anywhen_tbl;
  // The host path of the day log last used; empty before the first event.
  std::string current_log_path;
  // A record whose write failed and whose cut-back failed too: the day log
  // it tore and its start there (-1: none). Until it is cut no record is
  // appended to that log, so that none is read as a part of it.
  std::string torn_log;
  int64_t torn_at = -1;
  // One filter a month from January of ANYWHEN_FIRST_YEAR
  // (anywhen_month_index), ANYWHEN_MONTHS of them.
  anywhen_month_filter *monthly_bloom = anywhen_monthly_filters.month;
  // Whether any month's filter was set up since the filters were last freed:
  // a run that asks the history nothing never reads the table's pages.
  bool filters_set_up = false;
};
extern anywhen_state anywhen;
