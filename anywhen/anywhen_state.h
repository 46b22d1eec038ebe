// The file history's state: the path -> version table of the day log in use,
// that log's host path and the monthly filters. Main thread only;
// anywhen_reset (anywhen/anywhen.h) empties it.
#pragma once

#include <cstdint>
#include <string>

#include "anywhen/anywhen_query.h"
#include "anywhen/htable.h"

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
  // One filter a month from January of ANYWHEN_FIRST_YEAR (anywhen_month_index).
  anywhen_month_filter monthly_bloom[ANYWHEN_MONTHS];
  // Whether any month's filter was set up since the filters were last freed:
  // a run that asks the history nothing never reads the table's pages.
  bool filters_set_up = false;
};
extern anywhen_state anywhen;
