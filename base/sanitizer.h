// Which sanitizer the build runs under. GCC names it with a macro of its own,
// clang only through __has_feature: code that adapts to a sanitizer asks
// these two names instead.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KVD_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVD_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KVD_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVD_UNDER_TSAN 1
#endif
#endif
