// The host system calls the file code makes (open, read, write, rename,
// fsync, mkdir, ftruncate, opendir), through one place: calls interrupted by
// a signal are retried, and a test can make any one of them fail, on any
// thread (the commit worker's fsyncs too).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>

enum hio_call : int {
  HIO_OPEN,
  HIO_READ,
  HIO_WRITE,
  HIO_RENAME,
  HIO_FSYNC,
  HIO_MKDIR,
  HIO_FTRUNCATE,
  HIO_OPENDIR,
  HIO_CALLS
};

int hio_open(const char *path, int flags, mode_t mode = 0);
// One read; -1 with errno on failure (EINTR is retried).
ssize_t hio_read(int fd, void *buf, size_t n);
// Writes all n bytes; 0, or -1 with errno when a write failed (some of the
// bytes may have been written: the caller cuts them back).
int hio_write_all(int fd, const void *buf, size_t n);
int hio_rename(const char *from, const char *to);
int hio_fsync(int fd);
int hio_mkdir(const char *path, mode_t mode);
int hio_ftruncate(int fd, off_t length);
// Null with errno on failure.
DIR *hio_opendir(const char *path);
// True when the host folder can be opened (and is closed again).
bool host_directory_exists(const char *host_path);

// Calls of that kind made since the last reset, on every thread.
int64_t hio_count(hio_call call);
// Calls of that kind the calling thread has made (never reset).
int64_t hio_count_this_thread(hio_call call);
// Failures injected since the last reset.
int64_t hio_injected();

// For tests: the nth next call of that kind (1: the very next) fails with
// err. A failing write first writes half of its bytes, as a full disk does.
void hio_fail(hio_call call, int64_t nth, int err);
// For tests: from now on each call of a kind in `calls` (a mask of
// 1 << hio_call) fails with the chance 1 in one_in, drawn from seed.
void hio_fail_randomly(unsigned calls, uint32_t seed, uint32_t one_in);
// For tests that run the file code in a child process: the program is
// killed (SIGKILL) just before its nth next call of a kind in `calls` (a mask
// of 1 << hio_call), or, with halfway set and that call a write, once half
// of its bytes are written.
void hio_kill_at(unsigned calls, int64_t nth, bool halfway);
// No failures planned, counts at zero.
void hio_reset();
