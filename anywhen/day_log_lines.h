// Reading a day log line by line, a chunk at a time.
//
// The lines are those every reader of the history agrees on: line ends are
// runs of CR and LF bytes, a line keeps at most ANYWHEN_LINE_MAX bytes (the
// rest of a longer one is skipped) less its trailing bytes of value 32 or
// less, lines left empty by that are skipped, and a last line without its
// line end (cut by a kill mid-append) is never returned.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

constexpr int ANYWHEN_CHUNK = 32768;  // bytes read from the log at a time

struct day_log_lines {
  int fd = -1;
  std::vector<char> window;   // a chunk and the unfinished line before it
  size_t at = 0, end = 0;     // unread bytes of the window
  int64_t window_offset = 0;  // the file offset of window[0]
  int64_t line_end = 0;       // the file offset of the last returned line's end
  int64_t last_newline = -1;  // the file offset of the last LF byte read past, -1 for none
  // The window index of the first CR byte at or after the line being read
  // (end when none), found once for many lines; -1: not looked for since the
  // window last moved.
  int64_t next_cr = -1;
  bool at_eof = false;
  bool failed = false;    // a read failed: the lines given are not all the log holds
  std::vector<char> cut;  // the kept bytes of a line longer than the window holds
};

// Opens the log at host_path and starts reading at offset (0: the start; a
// line end's offset resumes after that line). False when it cannot be opened
// (logged unless it is missing) or is not a file. Reads go through the host
// I/O layer, so that a test can make them fail.
bool day_log_open(day_log_lines *r, const char *host_path, int64_t offset = 0);
// Closes the log; safe to call again. False when a read of it failed (logged):
// the lines given were not all it holds.
bool day_log_close(day_log_lines *r);
// The next line into line (valid until the next call); false at the end.
bool day_log_next(day_log_lines *r, std::string_view *line);
