// The worker that forces replaced host files to disk and renames them.
#include "base/host_commit.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/klog.h"

host_commit_counts host_commits;

namespace {
struct commit_item {
  int fd;
  std::string tmp, target, alias;
};

// The queue, the item the worker holds, and the worker.
struct commit_queue {
  std::mutex lock;
  std::condition_variable work, finished;
  std::deque<commit_item> items;
  commit_item *busy = nullptr;
  std::thread worker;
  std::atomic<std::thread::id> worker_id;
  pid_t worker_pid = 0;  // a child made by fork has no worker: it works inline
  bool stop = false;
};
commit_queue &queue() {
  static commit_queue *q = new commit_queue;  // outlives the exit handler's join
  return *q;
}
}  // namespace

int host_fsync(int fd) {
  bool worker = std::this_thread::get_id() == queue().worker_id;
  (worker ? host_commits.fsyncs_by_worker : host_commits.fsyncs_by_callers)++;
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

static void finish(commit_item &c) {
  bool ok = host_fsync(c.fd) == 0;
  int err = ok ? 0 : errno;
  ok = close(c.fd) == 0 && ok;
  if (ok && rename(c.tmp.c_str(), c.target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) {
    host_commits.done++;
    return;
  }
  unlink(c.tmp.c_str());
  host_commits.failed++;
  kwarn("could not save %s: %s; it keeps its old contents\n", c.alias.c_str(),
        std::strerror(err ? err : EIO));
}

static void work() {
  commit_queue &q = queue();
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    q.work.wait(hold, [&] { return q.stop || !q.items.empty(); });
    if (q.items.empty()) return;  // stopped with nothing left
    commit_item c = std::move(q.items.front());
    q.items.pop_front();
    q.busy = &c;
    hold.unlock();
    finish(c);
    hold.lock();
    q.busy = nullptr;
    q.finished.notify_all();
  }
}

// At exit every replacement handed over is finished before the files close.
static void stop_worker() {
  commit_queue &q = queue();
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.stop = true;
    if (q.worker_pid != getpid()) return;
  }
  q.work.notify_all();
  if (q.worker.joinable()) q.worker.join();
}

void host_commit_later(int fd, const char *tmp_path, const char *target, const char *alias) {
  commit_queue &q = queue();
  {
    std::lock_guard<std::mutex> hold(q.lock);
    if (!q.worker.joinable() && !q.stop) {
      q.worker = std::thread(work);
      q.worker_id = q.worker.get_id();
      q.worker_pid = getpid();
      std::atexit(stop_worker);
    }
    if (!q.stop && q.worker_pid == getpid()) {
      q.items.push_back({fd, tmp_path, target, alias ? alias : target});
      q.work.notify_one();
      return;
    }
  }
  // Handed over while the program ends, or in a child without the worker:
  // finished here.
  commit_item c{fd, tmp_path, target, alias ? alias : target};
  finish(c);
}

// Whether a pending replacement of `file` concerns path: the file itself, or
// a file below the folder path.
static bool concerns(const std::string &file, const char *path, size_t n) {
  if (file.compare(0, n, path) != 0) return false;
  return file.size() == n || file[n] == '/' || (n > 0 && path[n - 1] == '/');
}

static bool pending(const commit_item &c, const char *path, size_t n) {
  return concerns(c.target, path, n) || concerns(c.alias, path, n);
}

void host_commit_wait(const char *path) {
  if (!path) return;
  size_t n = std::strlen(path);
  commit_queue &q = queue();
  std::unique_lock<std::mutex> hold(q.lock);
  if (q.worker_pid != getpid()) return;
  q.finished.wait(hold, [&] {
    if (q.busy && pending(*q.busy, path, n)) return false;
    for (const commit_item &c : q.items)
      if (pending(c, path, n)) return false;
    return true;
  });
}

void host_commit_drain() {
  commit_queue &q = queue();
  std::unique_lock<std::mutex> hold(q.lock);
  if (q.worker_pid != getpid()) return;
  q.finished.wait(hold, [&] { return q.items.empty() && !q.busy; });
}
