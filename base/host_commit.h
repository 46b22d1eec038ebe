// The last step of replacing a host file, done off the main thread: the
// temporary file that holds the new contents is forced to disk and only then
// renamed over its target (so a crash leaves the old file or the new one),
// by one worker, in the order the replacements were handed over. A frame
// that closes many files never waits for the disk; a reader of a file whose
// replacement is still pending waits for that one (host_commit_wait), so
// every read sees the last write.
#pragma once

#include <atomic>
#include <cstdint>

// Work counted for tests: disk flushes by the callers' threads and by the
// worker, replacements finished and failed.
struct host_commit_counts {
  std::atomic<int64_t> fsyncs_by_callers{0};
  std::atomic<int64_t> fsyncs_by_worker{0};
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> failed{0};
};
extern host_commit_counts host_commits;

// fsync, counted by the thread that does it.
int host_fsync(int fd);

// Hands a replacement over: fd is the temporary file (its bytes written; the
// worker closes it), tmp_path its name, target the file it replaces and
// alias the name the caller knows the target by (waits match either). A
// failure is logged and shown on standard error; the target then keeps its
// old contents and the temporary file is removed.
void host_commit_later(int fd, const char *tmp_path, const char *target, const char *alias);

// Waits until no replacement of path, or of a file below the folder path, is
// pending. Returns at once when none is (the usual case).
void host_commit_wait(const char *path);

// Waits until every replacement handed over is finished.
void host_commit_drain();
