// Host system calls with retries on interruption, and the failures a test
// plans for them.
#include "base/host_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

struct hio_plan {
  int64_t nth[HIO_CALLS];  // 0: none planned
  int err[HIO_CALLS];
  unsigned random_calls;
  uint32_t one_in;
  uint64_t rng;
  unsigned kill_calls;
  int64_t kill_nth;  // 0: none planned
  bool kill_halfway;
};

struct hio_state {
  std::atomic<int64_t> count[HIO_CALLS];
  std::atomic<int64_t> injected;
  std::atomic<bool> planned;  // a plan is in force: only then is the lock taken
  std::mutex lock;            // downloads call from worker threads
  hio_plan plan;
};

hio_state hio;
thread_local int64_t this_thread_count[HIO_CALLS];

// The errno a call of that kind fails with when the plan says so, else 0.
// A planned kill ends the program here, or, at a write that asks (halfway
// given) and a plan that says so, sets *halfway: the write kills it then.
int planned_failure(hio_call call, bool *halfway = nullptr) {
  hio.count[call]++;
  this_thread_count[call]++;
  if (!hio.planned.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> held(hio.lock);
  hio_plan &p = hio.plan;
  if (p.kill_nth > 0 && (p.kill_calls >> call & 1u) && --p.kill_nth == 0) {
    if (halfway && p.kill_halfway) {
      *halfway = true;
      return 0;
    }
    raise(SIGKILL);
  }
  int err = 0;
  if (p.nth[call] > 0 && --p.nth[call] == 0) err = p.err[call];
  if (!err && (p.random_calls >> call & 1u) && p.one_in > 0) {
    p.rng = p.rng * 6364136223846793005ull + 1442695040888963407ull;
    if ((uint32_t)(p.rng >> 33) % p.one_in == 0) err = call == HIO_WRITE ? ENOSPC : EIO;
  }
  if (err) hio.injected++;
  return err;
}

}  // namespace

int hio_open(const char *path, int flags, mode_t mode) {
  if (int err = planned_failure(HIO_OPEN)) {
    errno = err;
    return -1;
  }
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t hio_read(int fd, void *buf, size_t n) {
  if (int err = planned_failure(HIO_READ)) {
    errno = err;
    return -1;
  }
  ssize_t got;
  do got = read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  return got;
}

int hio_write_all(int fd, const void *buf, size_t n) {
  const char *p = (const char *)buf;
  bool killed_halfway = false;
  int err = planned_failure(HIO_WRITE, &killed_halfway);
  size_t stop = err || killed_halfway ? n / 2 : n;
  while (stop > 0) {
    ssize_t put = write(fd, p, stop);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    if (put <= 0) return -1;
    p += put;
    stop -= size_t(put);
  }
  if (killed_halfway) raise(SIGKILL);
  if (!err) return 0;
  errno = err;
  return -1;
}

int hio_rename(const char *from, const char *to) {
  if (int err = planned_failure(HIO_RENAME)) {
    errno = err;
    return -1;
  }
  return rename(from, to);
}

int hio_fsync(int fd) {
  if (int err = planned_failure(HIO_FSYNC)) {
    errno = err;
    return -1;
  }
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

int hio_mkdir(const char *path, mode_t mode) {
  if (int err = planned_failure(HIO_MKDIR)) {
    errno = err;
    return -1;
  }
  return mkdir(path, mode);
}

int hio_ftruncate(int fd, off_t length) {
  if (int err = planned_failure(HIO_FTRUNCATE)) {
    errno = err;
    return -1;
  }
  int r;
  do r = ftruncate(fd, length);
  while (r != 0 && errno == EINTR);
  return r;
}

DIR *hio_opendir(const char *path) {
  if (int err = planned_failure(HIO_OPENDIR)) {
    errno = err;
    return nullptr;
  }
  return opendir(path);
}

bool host_directory_exists(const char *host_path) {
  DIR *d = host_path ? hio_opendir(host_path) : nullptr;
  if (!d) return false;
  closedir(d);
  return true;
}

int64_t hio_count(hio_call call) { return hio.count[call]; }
int64_t hio_count_this_thread(hio_call call) { return this_thread_count[call]; }
int64_t hio_injected() { return hio.injected; }

// Changes the plan under its lock; a plan is then in force.
template <typename Change>
static void change_plan(Change change) {
  std::lock_guard<std::mutex> held(hio.lock);
  change(hio.plan);
  hio.planned = true;
}

void hio_fail(hio_call call, int64_t nth, int err) {
  change_plan([&](hio_plan &p) {
    p.nth[call] = nth;
    p.err[call] = err;
  });
}

void hio_fail_randomly(unsigned calls, uint32_t seed, uint32_t one_in) {
  change_plan([&](hio_plan &p) {
    p.random_calls = calls;
    p.one_in = one_in;
    p.rng = seed;
  });
}

void hio_kill_at(unsigned calls, int64_t nth, bool halfway) {
  change_plan([&](hio_plan &p) {
    p.kill_calls = calls;
    p.kill_nth = nth;
    p.kill_halfway = halfway;
  });
}

void hio_reset() {
  std::lock_guard<std::mutex> held(hio.lock);
  hio.plan = hio_plan{};
  hio.planned = false;
  for (auto &c : hio.count) c = 0;
  hio.injected = 0;
}
