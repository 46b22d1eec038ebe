// The CPU time of the calling thread, for tests that bound how long a call
// works: unlike the wall clock, it does not grow while a busy host runs other
// programs, so a bound on it holds on a loaded machine.
#pragma once

#include <time.h>

// Read from the thread's own CPU clock, to the nanosecond (so that calls of
// a fraction of a millisecond can be weighed against their charge).
inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// What one hostile call may take of that time before it returns or is
// refused; the debug and sanitizer builds run many times slower.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
inline constexpr double HOSTILE_CALL_MS = 50;
#else
inline constexpr double HOSTILE_CALL_MS = 3000;
#endif
