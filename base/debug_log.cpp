// The debug log: lines timed in milliseconds and tagged with the current
// process id, flushed one by one. Lines written before the log may be opened
// wait in memory.
#include "base/debug_log.h"

#include <cinttypes>
#include <cstring>
#include <mutex>
#include <string>

#include "base/hooks.h"
#include "base/os_time.h"
#include "base/paths.h"

char debug_log_text[16384];

int64_t debug_log_limit = DEBUG_LOG_LIMIT;

// The log's state, kept from start-up to exit: a reboot goes on writing the
// same log.
struct debug_log_state {
  FILE *file = nullptr;
  std::string path;           // of the open log
  int64_t bytes = 0;          // written into the open log
  bool open_allowed = false;  // start-up has decided the log's folder
  std::string pending;        // lines written before the log could open
  std::mutex mutex;           // worker threads may log too
};
static debug_log_state dlog;

// Lines kept before the log opens are bounded; a run that logs this much
// before start-up has decided its folder is already broken.
static constexpr size_t pending_limit = 1 << 20;

// "log.old.txt" beside the log.
static std::string older_log_path() {
  return dlog.path.substr(0, dlog.path.size() - strlen("log.txt")) + "log.old.txt";
}

// Once the log has passed its limit it becomes the older file (replacing
// the one before) and a new log is begun.
static void keep_log_bounded() {
  if (dlog.bytes <= debug_log_limit) return;
  fclose(dlog.file);
  rename(dlog.path.c_str(), older_log_path().c_str());
  dlog.file = fopen(dlog.path.c_str(), "wb");
  dlog.bytes = 0;
}

static bool open_debug_file() {
  if (dlog.file) return true;
  if (!dlog.open_allowed) return false;
  std::string path(2048 + 8, '\0');
  paths_prefix_appdata("log.txt", path.data());
  path.resize(strlen(path.c_str()));
  dlog.file = fopen(path.c_str(), "wb");
  if (!dlog.file) return false;
  if (dlog.path.empty()) {
    dlog.path = path;
    remove(older_log_path().c_str());  // an older file is one of this run's
  }
  fwrite(dlog.pending.data(), 1, dlog.pending.size(), dlog.file);
  fflush(dlog.file);
  dlog.bytes = int64_t(dlog.pending.size());
  dlog.pending.clear();
  dlog.pending.shrink_to_fit();
  return true;
}

void debug_log(const char *text) {
  if (!text) return;
  if (*text == '>') text++;
  if (*text == '<') text++;
  long long pid = base_hook.current_process_id ? (long long)base_hook.current_process_id() : 0;
  char head[64];
  snprintf(head, sizeof head, "[%06lld %03lld] ", (long long)os_get_time(), pid);
  std::lock_guard<std::mutex> lock(dlog.mutex);
  if (open_debug_file()) {
    fputs(head, dlog.file);
    fputs(text, dlog.file);
    fflush(dlog.file);
    dlog.bytes += int64_t(strlen(head) + strlen(text));
    keep_log_bounded();
  } else if (!dlog.open_allowed && dlog.pending.size() < pending_limit) {
    dlog.pending += head;
    dlog.pending += text;
  }
}

void debug_log_open_allowed() {
  std::lock_guard<std::mutex> lock(dlog.mutex);
  dlog.open_allowed = true;
  if (!dlog.pending.empty()) open_debug_file();
}

void debug_log_assert_failed(const char *expr, const char *file, int line, const char *func) {
  // The source name without folder or extension.
  const char *base = strrchr(file, '/');
  base = base ? base + 1 : file;
  const char *dot = strrchr(base, '.');
  int len = dot ? int(dot - base) : int(strlen(base));
  printf("\n** ASSERT failed: %s :: %.*s:%d in %s()\n\n", expr, len, base, line, func);
  fflush(stdout);
  exit(1);
}
