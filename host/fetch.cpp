// Remote fetch jobs over libcurl's easy interface.
#include "host/fetch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <strings.h>

#include "base/cpu_budget.h"
#include "base/klog.h"
#include "base/late_library.h"
#include "base/sanitizer.h"
#include "machine/memory_room.h"
#include "machine/process.h"

gurl_record gurl;

// The pages that hold a mapped buffer of that capacity.
static uint64_t gurl_mapped_length(uint64_t capacity) {
  static const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  return (capacity + page - 1) / page * page;
}

// The thread sanitizer does not follow mremap: pages it moves keep the old
// place's history, and a later mapping there by another worker reads as a
// race. Built with that sanitizer, a mapped buffer grows by a new mapping, a
// copy and an unmapping of the old one, which it follows.
#ifdef KVD_UNDER_TSAN
#define KVD_GROW_BY_COPY 1
#endif

// The pages of old (old_len bytes) grown to new_len, moved where need be;
// MAP_FAILED, with old untouched, when the host refuses.
static void *gurl_remap(void *old, uint64_t old_len, uint64_t new_len) {
#ifdef KVD_GROW_BY_COPY
  void *data = mmap(nullptr, new_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return data;
  std::memcpy(data, old, old_len);
  munmap(old, old_len);
  return data;
#else
  return mremap(old, old_len, new_len, MREMAP_MAYMOVE);
#endif
}

// Maps or grows a mapped buffer's pages to hold cap bytes (new pages read
// as zeros); false, with the buffer unchanged, past GURL_HELD_MAX or when
// the host refuses.
static bool gurl_grow_mapped(gurl_buffer *b, uint64_t cap) {
  uint64_t old_len = b->data ? gurl_mapped_length(b->capacity) : 0;
  uint64_t new_len = gurl_mapped_length(cap);
  uint64_t more = new_len - old_len;
  if (gurl.held_bytes.fetch_add(more, std::memory_order_relaxed) + more > GURL_HELD_MAX) {
    gurl.held_bytes.fetch_sub(more, std::memory_order_relaxed);
    return false;
  }
  void *data =
      b->data ? gurl_remap(b->data, old_len, new_len)
              : mmap(nullptr, new_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) {
    gurl.held_bytes.fetch_sub(more, std::memory_order_relaxed);
    return false;
  }
  b->data = static_cast<uint8_t *>(data);
  b->capacity = cap;
  return true;
}

void gurl_buffer_free(gurl_buffer *b) {
  if (b->data && b->mapped) {
    uint64_t len = gurl_mapped_length(b->capacity);
    munmap(b->data, len);
    gurl.held_bytes.fetch_sub(len, std::memory_order_relaxed);
  } else {
    std::free(b->data);
  }
  b->data = nullptr;
  b->length = b->position = b->capacity = 0;
}

bool gurl_buffer_write(gurl_buffer *b, const void *bytes, uint64_t n) {
  uint64_t needed = b->position + n + 1;
  if (needed < n || needed > (UINT64_MAX >> 2)) return false;
  if (b->capacity < needed) {
    uint64_t cap = b->capacity < 256 ? 256 : b->capacity;
    while (cap < needed) cap *= 2;
    if (b->mapped) {
      if (!gurl_grow_mapped(b, cap)) return false;
    } else {
      auto *data = static_cast<uint8_t *>(std::realloc(b->data, cap));
      if (!data) return false;
      std::memset(data + b->capacity, 0, cap - b->capacity);
      b->data = data;
      b->capacity = cap;
    }
  }
  if (n) std::memcpy(b->data + b->position, bytes, n);
  b->position += n;
  b->length = b->position;
  b->data[b->length] = 0;
  return true;
}

static void gurl_finish(gurl_job *job, uint32_t status) {
  // What arrived of a failed download is of no use: let it go.
  if (status == GURL_FAILED) {
    gurl_buffer_free(&job->response);
    if (job->owner_bytes) job->owner_bytes->fetch_sub(job->counted, std::memory_order_relaxed);
    job->counted = 0;
  }
  // A response always ends with a 0, an empty one too (when it can be had).
  if (!job->response.data) gurl_buffer_write(&job->response, "", 0);
  job->status.store(status, std::memory_order_release);
  if (job->callback) job->callback(job);
}

size_t gurl_curl_write(char *bytes, size_t size, size_t count, void *data) {
  auto *job = static_cast<gurl_job *>(data);
  size_t n = size * count;
  if (job->cancelled.load(std::memory_order_relaxed) ||
      job->response.length + n > job->limits.response_max)
    return 0;
  // The owner's jobs together stay within its room too.
  if (job->owner_bytes &&
      job->owner_bytes->fetch_add(n, std::memory_order_relaxed) + n > job->owner_room) {
    job->owner_bytes->fetch_sub(n, std::memory_order_relaxed);
    return 0;
  }
  if (!gurl_buffer_write(&job->response, bytes, n)) {
    if (job->owner_bytes) job->owner_bytes->fetch_sub(n, std::memory_order_relaxed);
    return 0;
  }
  job->counted += n;
  job->last_chunk = n;
  job->status.store(GURL_RECEIVING, std::memory_order_release);
  if (job->callback) job->callback(job);
  return n;
}

// libcurl's progress function: a cancelled job ends its transfer, also while
// it waits for a connection or for bytes.
static int gurl_curl_progress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<gurl_job *>(data)->cancelled.load(std::memory_order_relaxed) ? 1 : 0;
}

// The library's name; a test build names one that is missing or incomplete.
#ifndef KVD_CURL_LIBRARY
#define KVD_CURL_LIBRARY "libcurl.so.4"
#endif

// libcurl and the many libraries it needs (TLS, name lookup, compression)
// are loaded at the first download, not at start-up: a workstation that never
// fetches pays neither their loading time nor their memory.
//
// Loads libcurl once a run and sets it up; false when it cannot be had, and
// every download then fails. The one log line says why: the library is not
// there, lacks a call, or its set-up failed. Main thread, before the first
// worker starts: libcurl's global set-up is not thread-safe.
static bool gurl_load_curl() {
  if (gurl.curl_tried) return gurl.curl.easy_init != nullptr;
  gurl.curl_tried = true;
  void *lib = late_library_open("downloads", KVD_CURL_LIBRARY);
  if (!lib) return false;
  gurl_curl_calls c;
  const char *missing = nullptr;
  late_library_find(lib, "curl_global_init", &c.global_init, &missing);
  late_library_find(lib, "curl_easy_init", &c.easy_init, &missing);
  late_library_find(lib, "curl_easy_setopt", &c.easy_setopt, &missing);
  late_library_find(lib, "curl_easy_perform", &c.easy_perform, &missing);
  late_library_find(lib, "curl_easy_cleanup", &c.easy_cleanup, &missing);
  late_library_find(lib, "curl_easy_getinfo", &c.easy_getinfo, &missing);
  if (missing) {
    late_library_incomplete("downloads", KVD_CURL_LIBRARY, lib, missing);
    return false;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    klog("** downloads unavailable: %s could not be set up\n", KVD_CURL_LIBRARY);
    return false;
  }
  gurl.curl = c;
  return true;
}

bool gurl_scheme_allowed(const char *url, bool https_only) {
  return url && (strncasecmp(url, "https://", 8) == 0 ||
                 (!https_only && strncasecmp(url, "http://", 7) == 0));
}

// Lets go of what a redirect's answer brought: the body that counts is the
// last one's.
static void gurl_drop_response(gurl_job *job) {
  gurl_buffer_free(&job->response);
  if (job->owner_bytes) job->owner_bytes->fetch_sub(job->counted, std::memory_order_relaxed);
  job->counted = 0;
}

// Runs the transfer one request at a time, testing every address a redirect
// names before it is asked for: for a libcurl that cannot hold redirects to
// the allowed schemes itself.
static CURLcode gurl_follow_by_hand(gurl_job *job, CURL *curl) {
  const gurl_limits_record &limits = job->limits;
  std::string next(reinterpret_cast<const char *>(job->url.data));
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.total_timeout_ms);
  gurl.curl.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  for (long hops = 0;; hops++) {
    long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return CURLE_OPERATION_TIMEDOUT;
    gurl.curl.easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
    gurl.curl.easy_setopt(curl, CURLOPT_URL, next.c_str());
    CURLcode rc = gurl.curl.easy_perform(curl);
    if (rc != CURLE_OK) return rc;
    long code = 0;
    char *location = nullptr;
    if (gurl.curl.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        gurl.curl.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK)
      return CURLE_FAILED_INIT;
    if (code < 300 || code > 399 || !location) return CURLE_OK;  // the final answer
    if (hops >= limits.redirects_max) return CURLE_TOO_MANY_REDIRECTS;
    if (!gurl_scheme_allowed(location, job->https_redirects_only))
      return CURLE_UNSUPPORTED_PROTOCOL;
    next = location;
    gurl_drop_response(job);
  }
}

static void gurl_run_transfer(gurl_job *job) {
  CURL *curl = gurl.curl.easy_init ? gurl.curl.easy_init() : nullptr;
  if (!curl) {
    gurl_finish(job, GURL_FAILED);
    return;
  }
  job->curl = curl;
  const char *url = reinterpret_cast<const char *>(job->url.data);
  gurl.curl.easy_setopt(curl, CURLOPT_URL, url);
  gurl.curl.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  gurl.curl.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, gurl_curl_progress);
  gurl.curl.easy_setopt(curl, CURLOPT_XFERINFODATA, job);
  gurl.curl.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals, on any thread
  gurl.curl.easy_setopt(curl, CURLOPT_WRITEFUNCTION, gurl_curl_write);
  gurl.curl.easy_setopt(curl, CURLOPT_WRITEDATA, job);
  const gurl_limits_record &limits = job->limits;
  gurl.curl.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  gurl.curl.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  gurl.curl.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  gurl.curl.easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
  gurl.curl.easy_setopt(curl, CURLOPT_MAXREDIRS, limits.redirects_max);
  gurl.curl.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)limits.response_max);
  // Remote files only: other schemes (file: among them) would read the
  // host's own files past the workstation's file system, or speak other
  // protocols to any port. A libcurl too old for these options gets every
  // address tested here instead, the first and each a redirect names.
  bool schemes_held =
      gurl.curl.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      gurl.curl.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                            job->https_redirects_only ? "https" : "http,https") == CURLE_OK;
  CURLcode rc = CURLE_UNSUPPORTED_PROTOCOL;
  if (schemes_held) {
    gurl.curl.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    rc = gurl.curl.easy_perform(curl);
  } else if (gurl_scheme_allowed(url, false)) {
    rc = gurl_follow_by_hand(job, curl);
  }
  gurl_finish(job, rc == CURLE_OK ? GURL_DONE : GURL_FAILED);
  gurl.curl.easy_cleanup(curl);
  job->curl = nullptr;
}

int gurl_get_worker(void *data) {
  std::unique_ptr<std::shared_ptr<gurl_job>> hold(static_cast<std::shared_ptr<gurl_job> *>(data));
  gurl_run_transfer(hold->get());
  gurl.in_flight.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

void gurl_cancel_jobs_of(int64_t owner) {
  for (const std::weak_ptr<gurl_job> &w : gurl.running)
    if (std::shared_ptr<gurl_job> job = w.lock())
      if (job->owner == owner) job->cancelled.store(true, std::memory_order_relaxed);
  for (gurl_slot &slot : gurl.slots)
    if (slot.job && slot.job->owner == owner) slot.job.reset();
}

// Jobs that count in that family's share: those its slots hold, and for a
// sandboxed family those let go of (cancelled) whose workers still run, so
// closing and starting again keeps no more workers busy than a share.
static int32_t gurl_jobs_of_family(int64_t family, bool sandboxed) {
  int32_t n = 0;
  for (const gurl_slot &slot : gurl.slots)
    if (slot.job && slot.job->family == family) n++;
  if (!sandboxed) return n;
  for (const std::weak_ptr<gurl_job> &w : gurl.running)
    if (std::shared_ptr<gurl_job> job = w.lock())
      if (job->family == family && gurl_get_job(job->id) != job.get()) n++;
  return n;
}

// The count of bytes a new job shares: that of its owner's other jobs, or
// for a sandboxed family that of the whole family's, jobs let go of whose
// workers still run included (so the family holds one process's room).
static std::shared_ptr<std::atomic<uint64_t>> gurl_bytes_counter(int64_t owner, int64_t family,
                                                                 bool sandboxed) {
  auto shares = [&](const gurl_job &job) {
    return job.owner_bytes && (sandboxed ? job.family == family : job.owner == owner);
  };
  for (const gurl_slot &slot : gurl.slots)
    if (slot.job && shares(*slot.job)) return slot.job->owner_bytes;
  if (sandboxed)
    for (const std::weak_ptr<gurl_job> &w : gurl.running)
      if (std::shared_ptr<gurl_job> job = w.lock())
        if (shares(*job)) return job->owner_bytes;
  return std::make_shared<std::atomic<uint64_t>>(0);
}

// The next id whose slot is free (ids still only grow), or GURL_NO_JOB when
// every slot is held.
static uint32_t gurl_take_id() {
  for (uint32_t i = 0; i < GURL_SLOTS; i++) {
    uint32_t id = gurl.next_job_id++;
    if (id == GURL_NO_JOB) id = gurl.next_job_id++;
    if (!gurl.slots[id % GURL_SLOTS].job) return id;
  }
  return GURL_NO_JOB;
}

// Forgets the jobs whose workers have ended and whose records are gone.
static void gurl_prune_running() {
  size_t kept = 0;
  for (size_t i = 0; i < gurl.running.size(); i++) {
    std::shared_ptr<gurl_job> job = gurl.running[i].lock();
    if (job && job->status.load(std::memory_order_acquire) < GURL_DONE)
      gurl.running[kept++] = gurl.running[i];
  }
  gurl.running.resize(kept);
}

uint32_t gurl_get(const char *url, const char *extra, gurl_callback callback,
                  bool https_redirects_only) {
  if (!url) return GURL_NO_JOB;
  spend_cpu(GURL_START_CYCLES);
  int64_t owner = cproc ? cproc->id : 0, family = get_cproc_family();
  if (gurl_jobs_of_family(family, cproc_sandboxed()) >= GURL_PROCESS_SHARE) return GURL_NO_JOB;
  uint32_t id = gurl_take_id();
  if (id == GURL_NO_JOB) return GURL_NO_JOB;
  gurl_load_curl();
  gurl_slot &slot = gurl.slots[id % GURL_SLOTS];
  auto job = std::make_shared<gurl_job>();
  job->id = id;
  job->response.mapped = true;  // its storage is had by the worker
  gurl_buffer_write(&job->url, url, std::strlen(url));
  if (extra) gurl_buffer_write(&job->extra, extra, std::strlen(extra));
  job->callback = callback;
  job->https_redirects_only = https_redirects_only;
  job->owner = owner;
  job->family = family;
  job->owner_bytes = gurl_bytes_counter(owner, family, cproc_sandboxed());
  job->limits = gurl.limits;
  // A body the process could not take in is of no use to it.
  uint64_t room = (uint64_t)std::max<int64_t>(memory_room_left(), 0);
  job->owner_room = room;
  if (room < job->limits.response_max) job->limits.response_max = room;
  slot.job = job;
  if (gurl.in_flight.load(std::memory_order_acquire) >= GURL_IN_FLIGHT_MAX) {
    gurl_finish(job.get(), GURL_FAILED);
    return id;
  }
  gurl_prune_running();
  gurl.running.push_back(job);
  gurl.in_flight.fetch_add(1, std::memory_order_acq_rel);
  // The worker holds its record itself, so nothing ever waits for it: it is
  // detached at once and its thread's resources go when it ends.
  auto *hold = new std::shared_ptr<gurl_job>(job);
  host_thread *thread = host_create_thread(gurl_get_worker, hold);
  if (!thread) {
    delete hold;
    gurl.in_flight.fetch_sub(1, std::memory_order_acq_rel);
    gurl_finish(job.get(), GURL_FAILED);
  }
  host_destroy_thread(thread);
  return id;
}

gurl_job *gurl_get_job(uint32_t id) {
  gurl_job *job = gurl.slots[id % GURL_SLOTS].job.get();
  return job && job->id == id ? job : nullptr;
}

gurl_job *gurl_get_job_of(uint32_t id, int64_t owner) {
  gurl_job *job = gurl_get_job(id);
  return job && job->owner == owner ? job : nullptr;
}

void gurl_release_job(uint32_t id) {
  if (gurl_get_job(id)) gurl.slots[id % GURL_SLOTS].job.reset();
}

gurl_job *gurl_get_job_by_url(const char *text) {
  if (!text) return nullptr;
  for (gurl_slot &slot : gurl.slots) {
    gurl_job *job = slot.job.get();
    if (!job || !job->url.data) continue;
    uint32_t status = job->status.load(std::memory_order_acquire);
    if ((status == GURL_CREATED || status == GURL_RECEIVING) &&
        std::strstr(reinterpret_cast<const char *>(job->url.data), text))
      return job;
  }
  return nullptr;
}

void gurl_reset() {
  for (const std::weak_ptr<gurl_job> &w : gurl.running)
    if (std::shared_ptr<gurl_job> job = w.lock())
      job->cancelled.store(true, std::memory_order_relaxed);
  gurl.running.clear();
  for (gurl_slot &slot : gurl.slots) slot.job.reset();
  gurl.limits = gurl_limits_record{};
}
