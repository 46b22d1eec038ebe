// A day log read in chunks of ANYWHEN_CHUNK bytes.
#include "anywhen/day_log_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/debug_log.h"
#include "base/host_io.h"
#include "base/klog.h"
#include "anywhen/anywhen_store.h"

bool day_log_open(day_log_lines *r, const char *host_path, int64_t offset) {
  day_log_close(r);
  *r = day_log_lines{};
  r->fd = hio_open(host_path, O_RDONLY | O_CLOEXEC);
  if (r->fd < 0) {
    if (errno != ENOENT) klog("[anywhen] ** could not open %s: %s\n", host_path, strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(r->fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a folder holds no lines
    day_log_close(r);
    return false;
  }
  if (offset > 0 && lseek(r->fd, (off_t)offset, SEEK_SET) != (off_t)offset) {
    day_log_close(r);
    return false;
  }
  r->window.resize(ANYWHEN_CHUNK + ANYWHEN_LINE_MAX + 1);
  r->window_offset = offset;
  r->line_end = offset;
  return true;
}

bool day_log_close(day_log_lines *r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  return !r->failed;
}

// Keeps the window's bytes from `from` on, moved to the front, and reads a
// chunk after them; false when nothing more could be read.
static bool fill(day_log_lines *r, size_t from) {
  if (r->at_eof || r->fd < 0) return false;
  size_t keep = r->end - from;
  INVARIANT(keep + ANYWHEN_CHUNK <= r->window.size());
  memmove(r->window.data(), r->window.data() + from, keep);
  r->window_offset += (int64_t)from;
  r->at = 0;
  r->end = keep;
  r->next_cr = -1;
  for (;;) {
    ssize_t n = hio_read(r->fd, r->window.data() + keep, ANYWHEN_CHUNK);
    if (n > 0) {
      r->end = keep + (size_t)n;
      return true;
    }
    if (n < 0) {
      klog("[anywhen] ** could not read a day log: %s\n", strerror(errno));
      r->failed = true;
    }
    r->at_eof = true;
    return false;
  }
}

static bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The index of the first CR or LF byte of the window from `from` on, or its
// end.
static size_t line_end_at(day_log_lines *r, size_t from) {
  const char *w = r->window.data();
  if (r->next_cr < (int64_t)from) {
    const char *cr = (const char *)memchr(w + from, '\r', r->end - from);
    r->next_cr = cr ? cr - w : (int64_t)r->end;
  }
  const char *lf = (const char *)memchr(w + from, '\n', r->end - from);
  size_t stop = lf ? size_t(lf - w) : r->end;
  return std::min(stop, (size_t)r->next_cr);
}

bool day_log_next(day_log_lines *r, std::string_view *line) {
  for (;;) {
    // The run of line ends before the line.
    for (;;) {
      if (r->at == r->end && !fill(r, r->at)) return false;
      char c = r->window[r->at];
      if (!is_line_end(c)) break;
      if (c == '\n') r->last_newline = r->window_offset + (int64_t)r->at;
      r->at++;
    }
    // The line: window[at, stop) while it fits, else its first bytes in cut.
    bool long_line = false;
    size_t scan = r->at;
    for (;;) {
      const char *w = r->window.data();
      size_t stop = line_end_at(r, scan);
      if (!long_line && stop - r->at > (size_t)ANYWHEN_LINE_MAX) {
        r->cut.assign(w + r->at, w + r->at + ANYWHEN_LINE_MAX);  // the rest is skipped
        long_line = true;
      }
      if (stop < r->end) {
        if (long_line) {
          *line = std::string_view(r->cut.data(), r->cut.size());
        } else {
          *line = std::string_view(w + r->at, stop - r->at);
        }
        r->at = stop;
        break;
      }
      size_t before = stop - r->at;
      if (!fill(r, long_line ? r->end : r->at)) return false;  // a torn last line
      scan = long_line ? 0 : before;
    }
    r->line_end = r->window_offset + (int64_t)r->at;
    size_t length = line->size();
    while (length > 0 && (unsigned char)(*line)[length - 1] <= 32) length--;
    if (length == 0) continue;  // a line of blanks only
    *line = line->substr(0, length);
    return true;
  }
}
