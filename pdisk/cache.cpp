// The cache of downloaded data on the host.
#include "pdisk/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/paths.h"
#include "pdisk/host_file.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"

bool cache_name_is_safe(const char *text, bool allow_version) {
  if (!text || !text[0] || text[0] == '/' || strstr(text, "..")) return false;
  int versions = 0;
  for (const char *c = text; *c; c++) {
    if (allow_version && c[0] == '%' && c[1] == 'd') {
      versions++;
      c++;
      continue;
    }
    if (!is_path_char((unsigned char)*c)) return false;
  }
  return versions <= 1;
}

static std::string appdata_path(const std::string &rel) {
  std::string out(1024 + rel.size() + 1, '\0');
  paths_prefix_appdata(rel.c_str(), out.data());
  out.resize(strlen(out.c_str()));
  return out;
}

std::string cache_host_path(const char *folder, const char *name, bool versioned) {
  if (!cache_name_is_safe(folder, false) || !cache_name_is_safe(name, versioned)) return "";
  std::string path = appdata_path(std::string("cache/") + folder + "/" + name);
  // Paths longer than 1023 characters give "", just as an unsafe folder or name does, so callers
  // have one failure value to test.
  return path.size() > 1023 ? "" : path;
}

// Writes n bytes over host_path in one piece; 0, or -1.
int write_host_file(const std::string &host_path, const void *data, int64_t n) {
  // host_write_begin returns the open temporary file and fills tmp_path; tmp_path is destroyed on
  // both the failure and the success path.
  pbuffer *tmp_path = nullptr;
  FILE *tmp = host_write_begin(host_path.c_str(), &tmp_path);
  if (!tmp) {
    destroy_buffer(tmp_path);
    return -1;
  }
  pbuffer *bytes = create_empty_buffer((int32_t)n, 'p');
  bwrite(data, 1, (uint64_t)n, bytes);
  int r = host_write_finish_later(tmp, tmp_path, host_path.c_str(), bytes, 0);
  destroy_buffer(bytes);
  destroy_buffer(tmp_path);
  return r;
}

namespace {

// The family of entries counted for no process family: files found by the scan, and an old file
// left where a failed write put it.
constexpr int64_t cache_no_family = -1;

// Rounds up to whole blocks, at least one: n = 0 gives 4096, n = 4097 gives 8192.
int64_t cache_blocks(int64_t n) {
  return std::max<int64_t>(1, (n + CACHE_BLOCK - 1) / CACHE_BLOCK) * CACHE_BLOCK;
}

// Undoes cache_count: lowers both totals and drops the entry from both maps, leaving the host
// file. Callers hold the lock.
void cache_forget(std::map<std::string, cache_entry>::iterator it) {
  pdisk.cache_index.bytes -= it->second.bytes;
  if (it->second.family != cache_no_family)
    pdisk.cache_index.family_bytes[it->second.family] -= it->second.bytes;
  pdisk.cache_index.by_age.erase(it->second.age);
  pdisk.cache_index.entries.erase(it);
}

// The count is dropped even when std::remove fails to delete the file.
void cache_remove(std::map<std::string, cache_entry>::iterator it) {
  std::remove(it->first.c_str());
  cache_forget(it);
}

// Each entry gets a fresh age, so by_age iterates oldest first. A path must be forgotten before it
// is counted again, or its old age and bytes would stay counted.
void cache_count(const std::string &host_path, int64_t bytes, int64_t family) {
  uint64_t age = pdisk.cache_index.next_age++;
  pdisk.cache_index.entries[host_path] = {bytes, age, family};
  pdisk.cache_index.by_age[age] = host_path;
  pdisk.cache_index.bytes += bytes;
  if (family != cache_no_family) pdisk.cache_index.family_bytes[family] += bytes;
}

// Counts the files an earlier run (or anything else) left in the folder,
// oldest first by their change time.
void cache_scan() {
  pdisk.cache_index.scanned = true;
  struct found {
    std::string path;
    int64_t bytes;
    int64_t changed;
  };
  std::vector<found> files;
  std::error_code ec;
  // An error ends the walk quietly: a missing cache folder counts as empty.
  std::filesystem::recursive_directory_iterator it(appdata_path("cache"), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st;
    // lstat keeps symbolic links and folders out of the count.
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({it->path().string(), cache_blocks(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  // Equal change times fall back to path order, so the resulting order does not depend on the
  // directory walk.
  std::sort(files.begin(), files.end(), [](const found &a, const found &b) {
    return a.changed != b.changed ? a.changed < b.changed : a.path < b.path;
  });
  for (const found &f : files) cache_count(f.path, f.bytes, cache_no_family);
}

// Removes the oldest entries (of one family, or of any when family is null)
// until `bytes` more fit under `bound`; held is what is counted against it.
void cache_make_room(const int64_t *family, const int64_t &held, int64_t bytes, int64_t bound) {
  // held is a reference to a running total that cache_remove lowers, so the loop sees each
  // removal. at is advanced before the removal because erasing that by_age element would
  // invalidate it.
  auto at = pdisk.cache_index.by_age.begin();
  while (held + bytes > bound && at != pdisk.cache_index.by_age.end()) {
    auto entry = pdisk.cache_index.entries.find(at->second);
    ++at;
    if (!family || entry->second.family == *family) cache_remove(entry);
  }
}

}  // namespace

void cache_reset() {
  std::lock_guard<std::mutex> hold(pdisk.cache_index.lock);
  pdisk.cache_index.scanned = false;
  pdisk.cache_index.entries.clear();
  pdisk.cache_index.by_age.clear();
  pdisk.cache_index.family_bytes.clear();
  pdisk.cache_index.next_age = 0;
  pdisk.cache_index.bytes = 0;
  pdisk.cache_limits = cache_limits_record{};
}

int64_t cache_bytes_held() {
  std::lock_guard<std::mutex> hold(pdisk.cache_index.lock);
  return pdisk.cache_index.bytes;
}

int cache_write_entry(const std::string &host_path, const void *data, int64_t n, int64_t family) {
  int64_t bytes = cache_blocks(n);
  std::lock_guard<std::mutex> hold(pdisk.cache_index.lock);
  // An entry larger than either bound fails before anything is removed. With the default bounds, a
  // 200 MiB entry fails on the 128 MiB family share.
  if (n < 0 || bytes > pdisk.cache_limits.bytes_max || bytes > pdisk.cache_limits.family_share)
    return -1;
  // The scan runs under the lock, at the first write after a reset.
  if (!pdisk.cache_index.scanned) cache_scan();
  // The entry it replaces goes first, the family's oldest next, then the
  // oldest of all.
  auto old = pdisk.cache_index.entries.find(host_path);
  // The replaced entry leaves the count first, so it cannot be picked as a victim. Its file is
  // overwritten by the write below.
  if (old != pdisk.cache_index.entries.end()) cache_forget(old);
  // operator[] starts a new family at 0. The family bound is applied before the folder bound.
  cache_make_room(&family, pdisk.cache_index.family_bytes[family], bytes,
                  pdisk.cache_limits.family_share);
  cache_make_room(nullptr, pdisk.cache_index.bytes, bytes, pdisk.cache_limits.bytes_max);
  if (write_host_file(host_path, data, n) != 0) {
    // The old file, where the write left it, is counted as nobody's.
    struct stat st;
    if (lstat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      cache_count(host_path, cache_blocks(st.st_size), cache_no_family);
    return -1;
  }
  cache_count(host_path, bytes, family);
  return 0;
}

int cache_store(const char *folder, const char *name, const void *data, int64_t n, int64_t family) {
  std::string path = cache_host_path(folder, name, false);
  // n is capped to the int32 range because write_host_file casts it to int32_t.
  if (path.empty() || n < 0 || n > 0x7fffffff) return -1;
  // The folders are made on every store. A failure here shows up as a failed write.
  paths_mkdir(appdata_path("cache").c_str());
  paths_mkdir(appdata_path(std::string("cache/") + folder).c_str());
  return cache_write_entry(path, data, n, family);
}

pbuffer *cache_fetch(const char *folder, const char *name, bool versioned) {
  std::string pattern = cache_host_path(folder, name, versioned);
  if (pattern.empty()) return nullptr;
  // Tries versions 32 down to 0, and the first file that loads wins: "d%d.bin" tries d32.bin first
  // and d0.bin last. A name with no "%d" is read as it stands.
  size_t at = versioned ? pattern.rfind("%d") : std::string::npos;
  if (at == std::string::npos) return create_buffer_from_file(pattern.c_str());
  for (int v = 32; v >= 0; v--) {
    std::string path = pattern.substr(0, at) + std::to_string(v) + pattern.substr(at + 2);
    if (pbuffer *b = create_buffer_from_file(path.c_str())) return b;
  }
  return nullptr;
}

bool cart_host_address(const char *url) {
  return url && strncmp(url, CART_HOST_PREFIX, strlen(CART_HOST_PREFIX)) == 0;
}

std::string cart_cache_name(const char *url) {
  if (!url) return "";
  size_t lookup = strlen(CART_LOOKUP_PREFIX), host = strlen(CART_HOST_PREFIX);
  std::string name;
  // The lookup prefix begins with the host prefix, so it must be tested first: "…&lid=abc" gives
  // "abc.kvd.png".
  if (strncmp(url, CART_LOOKUP_PREFIX, lookup) == 0)
    name = std::string(url + lookup) + ".kvd.png";
  else if (strncmp(url, CART_HOST_PREFIX, host) == 0)
    name = url + host;
  else
    return "";
  return cache_name_is_safe(name.c_str(), false) ? "carts/" + name : "";
}

std::string cart_cache_host_path(const char *url) {
  std::string name = cart_cache_name(url);
  if (name.empty()) return "";
  std::string path = appdata_path("cache/" + name);
  // The same length bound as cache_host_path. Folders are made only for a path that passed it.
  if (path.size() > 1023) return "";
  paths_mkdir(appdata_path("cache").c_str());
  paths_mkdir(appdata_path("cache/carts").c_str());
  return path;
}
