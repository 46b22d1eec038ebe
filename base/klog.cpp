// printf-style lines into the debug log.
#include "base/klog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/debug_log.h"

// The line is formatted into a 1024-byte stack buffer first. Only when vsnprintf reports a longer
// one is a heap string made, using the copy of ap taken before the first pass used it up. A
// formatting error gives an empty string.
static std::string format_line(const char *fmt, va_list ap) {
  char small[1024];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  if ((size_t)n < sizeof small) {
    va_end(again);
    return small;
  }
  // n + 1 leaves room for the terminator vsnprintf writes; the resize below drops it.
  std::string big((size_t)n + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  big.resize((size_t)n);
  return big;
}

void klog(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = format_line(fmt, ap);
  va_end(ap);
  if (!line.empty()) debug_log(line.c_str());
}

void kwarn(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = format_line(fmt, ap);
  va_end(ap);
  if (line.empty()) return;
  debug_log(line.c_str());
  std::fprintf(stderr, "kavelund: %s", line.c_str());
  std::fflush(stderr);
}
