// The worker that forces replaced host files, and their folders, to disk.
#include "base/host_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/host_io.h"
#include "base/klog.h"

host_commit_counts host_commits;

namespace {
struct commit_item {
  int fd;
  std::string folder, name;
};

// The queue, the batch the worker holds, and the worker.
struct commit_queue {
  std::mutex lock;
  std::condition_variable work, finished;
  std::deque<commit_item> items;
  bool busy = false;
  bool held = false;
  std::thread worker;
  pid_t worker_pid = 0;  // a child made by fork has no worker: it works inline
  bool stop = false;
};
commit_queue &queue() {
  static commit_queue *q = new commit_queue;  // outlives the exit handler's join
  return *q;
}
}  // namespace

static void warn(const char *what, const std::string &name, int err) {
  kwarn("could not force %s %s to the disk: %s\n", what, name.c_str(), std::strerror(err));
}

// Each file of the batch, then each folder that holds one of them once: the
// new names reach the disk with the bytes they name.
static void force(std::vector<commit_item> &batch) {
  std::vector<std::string> folders;
  for (commit_item &c : batch) {
    host_commits.files_forced++;
    if (hio_fsync(c.fd) != 0) {
      host_commits.failed++;
      warn("the file", c.name, errno);
    }
    close(c.fd);
    if (std::find(folders.begin(), folders.end(), c.folder) == folders.end())
      folders.push_back(c.folder);
  }
  for (const std::string &folder : folders) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // gone since: nothing of it is left to keep
    host_commits.folders_forced++;
    if (hio_fsync(fd) != 0) {
      host_commits.failed++;
      warn("the folder", folder, errno);
    }
    close(fd);
  }
}

static void work() {
  commit_queue &q = queue();
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    q.work.wait(hold, [&] { return q.stop || (!q.held && !q.items.empty()); });
    if (q.items.empty()) return;  // stopped with nothing left
    std::vector<commit_item> batch(std::make_move_iterator(q.items.begin()),
                                   std::make_move_iterator(q.items.end()));
    q.items.clear();
    q.busy = true;
    hold.unlock();
    force(batch);
    hold.lock();
    q.busy = false;
    q.finished.notify_all();
  }
}

// At exit every file handed over reaches the disk.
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

void host_commit_later(int fd, const char *folder, const char *name) {
  commit_queue &q = queue();
  commit_item c{fd, folder, name ? name : folder};
  {
    std::lock_guard<std::mutex> hold(q.lock);
    if (!q.worker.joinable() && !q.stop) {
      q.worker = std::thread(work);
      q.worker_pid = getpid();
      std::atexit(stop_worker);
    }
    if (!q.stop && q.worker_pid == getpid()) {
      q.items.push_back(std::move(c));
      q.work.notify_one();
      return;
    }
  }
  // Handed over while the program ends, or in a child without the worker:
  // forced here.
  std::vector<commit_item> batch;
  batch.push_back(std::move(c));
  force(batch);
}

void host_commit_drain() {
  commit_queue &q = queue();
  std::unique_lock<std::mutex> hold(q.lock);
  if (q.worker_pid != getpid()) return;
  q.held = false;
  q.work.notify_one();
  q.finished.wait(hold, [&] { return q.items.empty() && !q.busy; });
}

void host_commit_hold(bool held) {
  commit_queue &q = queue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.held = held;
  if (!held) q.work.notify_one();
}
