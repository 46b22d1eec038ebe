// Forcing replaced host files to disk off the main thread. A file is
// replaced by writing a temporary file and renaming it over the old one; the
// caller does both before it reports the file saved, so a kill of the
// program at any moment leaves the old file or the new one, and never loses
// a save it reported. What remains, forcing the new file and the folder that
// holds its new name to the disk, is handed here: one worker does it, in the
// order handed over, so a frame that closes many files never waits for the
// disk.
//
// The order, rename first and force after, is chosen: a kill of the program
// (a crash, a closed terminal, the person ending it) is the common loss, and
// against it a save is kept once reported. Forcing the bytes before the
// rename would need the frame to wait for the disk, or a close that reports
// a save whose file is not yet in place, which a kill then undoes. What the
// order gives up is a crash of the host itself in the moment between the
// rename and the worker's fsync (the worker's latency, milliseconds): on a
// file system that does not force a replacing file's bytes at its rename,
// the new name may then hold bytes that never reached the disk. The file
// history checks every version it gives against its hash, so it gives
// nothing rather than such bytes.
//
// The worker's fsyncs go through the host call seam (base/host_io.h), so a
// test can make them fail; a failure is logged with the file's name and
// shown on standard error (the bytes are in place, but may not outlast a
// crash of the host).
#pragma once

#include <atomic>
#include <cstdint>

// Work counted for tests: fsync calls the worker made (files and folders),
// and those that failed.
struct host_commit_counts {
  std::atomic<int64_t> files_forced{0};
  std::atomic<int64_t> folders_forced{0};
  std::atomic<int64_t> failed{0};
};
extern host_commit_counts host_commits;

// Hands a written, renamed file over: fd is open on it (the worker closes
// it), folder the host folder that holds its name and name what a failure
// names it by.
void host_commit_later(int fd, const char *folder, const char *name);

// Waits until every file handed over is on the disk (at exit and reset).
void host_commit_drain();

// For tests: while held, the worker takes nothing from its queue (a drain,
// or the program's end, lets it go on).
void host_commit_hold(bool held);
