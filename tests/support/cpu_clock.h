// The CPU time of the calling thread, for tests that bound how long a call
// works: unlike the wall clock, it does not grow while a busy host runs other
// programs, so a bound on it holds on a loaded machine.
#pragma once

#include <time.h>

#include "base/sanitizer.h"

// Read from the thread's own CPU clock, to the nanosecond (so that calls of
// a fraction of a millisecond can be weighed against their charge).
inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// How many times slower than the release build the debug and sanitizer
// builds run the same work: every CPU-time bound a test sets is given for
// the release build and multiplied by it.
// CPU_SLOWDOWN_LEAST is the least of it, for a bound below which work must
// not be refused: code that spends its time in the C library (copies, fills)
// runs nearly as fast in those builds.
#if defined(NDEBUG) && !defined(KVD_UNDER_ASAN)
inline constexpr double CPU_SLOWDOWN = 1;
inline constexpr double CPU_SLOWDOWN_LEAST = 1;
#else
inline constexpr double CPU_SLOWDOWN = 60;
inline constexpr double CPU_SLOWDOWN_LEAST = 2;
#endif

// A bound of ms milliseconds of CPU time in the release build, in this build.
constexpr double cpu_bound_ms(double ms) { return ms * CPU_SLOWDOWN; }

// What one hostile call may take of that time before it returns or is
// refused.
inline constexpr double HOSTILE_CALL_MS = cpu_bound_ms(100);
