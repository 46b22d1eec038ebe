// The CPU time of the calling thread, for tests that bound how long a call
// works: unlike the wall clock, it does not grow while a busy host runs other
// programs, so a bound on it holds on a loaded machine.
#pragma once

#include <sys/resource.h>

inline double thread_cpu_ms() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// How many times slower than the release build the debug and sanitizer
// builds run the same work: every CPU-time bound a test sets is given for
// the release build and multiplied by it.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
inline constexpr double CPU_SLOWDOWN = 1;
#else
inline constexpr double CPU_SLOWDOWN = 60;
#endif

// A bound of ms milliseconds of CPU time in the release build, in this build.
constexpr double cpu_bound_ms(double ms) { return ms * CPU_SLOWDOWN; }

// What one hostile call may take of that time before it returns or is
// refused.
inline constexpr double HOSTILE_CALL_MS = cpu_bound_ms(100);
