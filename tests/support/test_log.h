// The debug log of a test program, opened once in a temporary folder of its
// own, so that tests can assert the lines a failure logs: take the log's end
// before the call, and read what was written since.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/debug_log.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

// The folder that holds the log, opened on the first call and removed at
// exit.
inline const std::string &test_log_folder() {
  static const temp_folder folder("kvd_test_log_");
  static const bool opened = [] {
    char home[sizeof config.home];
    std::memcpy(home, config.home, sizeof home);
    std::snprintf(config.home, sizeof config.home, "%s", folder.path.c_str());
    debug_log_open_allowed();
    debug_log("test log\n");  // opens it: its folder stays what it is now
    std::memcpy(config.home, home, sizeof home);
    return true;
  }();
  (void)opened;
  return folder.path;
}

// Everything the log holds.
inline std::string test_log_text() { return read_file(test_log_folder() + "/log.txt"); }

// The log's length now: a mark for test_log_since.
inline size_t test_log_end() { return test_log_text().size(); }

// What the log gained after the mark.
inline std::string test_log_since(size_t mark) {
  std::string text = test_log_text();
  return mark < text.size() ? text.substr(mark) : std::string();
}
