// printf-style lines into the debug log.
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void klog(const char *fmt, ...);

// klog, and the same line on standard error after "kavelund: ": for what the
// person running the workstation must see (a file it cannot use, a folder it
// cannot make).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void kwarn(const char *fmt, ...);
