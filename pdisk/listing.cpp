// Natural order, the listing container and folder listings.
#include "pdisk/listing.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/host_io.h"
#include "pdisk/cart_mount.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"

static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

static unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Compares the digit runs at *a and *b by value and moves both past them.
static int compare_digit_runs(const unsigned char **a, const unsigned char **b) {
  const unsigned char *pa = *a, *pb = *b;
  while (*pa == '0' && is_digit(pa[1])) pa++;
  while (*pb == '0' && is_digit(pb[1])) pb++;
  size_t na = 0, nb = 0;
  while (is_digit(pa[na])) na++;
  while (is_digit(pb[nb])) nb++;
  *a = pa + na;
  *b = pb + nb;
  if (na != nb) return na < nb ? -1 : 1;
  int c = memcmp(pa, pb, na);
  return c < 0 ? -1 : c > 0;
}

// A digit against another character: "." and "/" come before digits, and
// digits before every other character.
static int digit_against(unsigned char other) { return (other == '.' || other == '/') ? 1 : -1; }

static int natural_walk(const unsigned char *a, const unsigned char *b) {
  // Equal bytes decide nothing: the walk starts where the texts part, or at
  // the start of the digit run that holds that place (its value counts).
  size_t same = 0;
  while (a[same] && a[same] == b[same]) same++;
  while (same > 0 && is_digit(a[same - 1])) same--;
  a += same;
  b += same;
  for (;;) {
    if (!*b) return *a ? 1 : 0;
    if (!*a) return -1;
    bool da = is_digit(*a), db = is_digit(*b);
    if (da && db) {
      int c = compare_digit_runs(&a, &b);
      if (c) return c;
      continue;
    }
    if (da) return digit_against(*b);
    if (db) return -digit_against(*a);
    // two other characters: by their codes, letters without regard to case
    if (upper(*a) != upper(*b)) return upper(*a) < upper(*b) ? -1 : 1;
    a++;
    b++;
  }
}

static bool names_folder(const char *text) {
  size_t n = strlen(text);
  return n > 0 && text[n - 1] == '/';
}

// natural_compare with each text's folder mark known.
static int natural_compare_marked(const char *a, bool fa, const char *b, bool fb) {
  if (fa != fb) return fa ? -1 : 1;
  int c = natural_walk((const unsigned char *)a, (const unsigned char *)b);
  if (c) return c;
  c = strcmp(a, b);
  return c < 0 ? -1 : c > 0;
}

int natural_compare(const char *a, const char *b) {
  return natural_compare_marked(a, names_folder(a), b, names_folder(b));
}

int compare_str_item(const void *a, const void *b) {
  return natural_compare(*(const char *const *)a, *(const char *const *)b);
}

int compare_listing_item(const void *a, const void *b) {
  return natural_compare(to_cstr(*(pbuffer *const *)a), to_cstr(*(pbuffer *const *)b));
}

listing *create_listing() { return (listing *)calloc(1, sizeof(listing)); }

void destroy_listing(listing *l) {
  if (!l) return;
  for (int i = 0; i < l->count; i++) destroy_buffer(l->entries[i]);
  free(l);
}

int listing_index_for_key(const listing *l, const char *key) {
  if (!l || !key) return -1;
  size_t n = strlen(key);
  for (int i = 0; i < l->count; i++) {
    const pbuffer *e = l->entries[i];
    if ((size_t)e->length == n && memcmp(e->data, key, n) == 0) return i;
  }
  return -1;
}

bool listing_add(listing *l, pbuffer *b) {
  if (!l || !b || l->count >= LISTING_CAPACITY) return false;
  l->entries[l->count++] = b;
  return true;
}

bool listing_del(listing *l, const char *key) {
  int i = listing_index_for_key(l, key);
  if (i < 0) return false;
  destroy_buffer(l->entries[i]);
  memmove(&l->entries[i], &l->entries[i + 1], sizeof(l->entries[0]) * (l->count - i - 1));
  l->entries[--l->count] = nullptr;
  return true;
}

// The natural order as bytes: writes at `key` (room for 1 + 4 bytes a
// character of text) a text whose byte order (memcmp, a shorter text first)
// is the natural order of `text` against any other text that has a key, up
// to the tie of texts that differ only in case or leading zeros; returns its
// length. Its first byte is the folder mark; then a byte for each character
// other than a digit (letters upper-cased), and for each run of digits the
// byte '0', the run's length without its leading zeros (two bytes, high
// first) and those digits. -1 when the text holds a byte below "." other
// than a digit, which can put three names in a ring and so has no place in
// one byte order, or a run too long to measure.
static int64_t natural_key(const char *text, bool folder, unsigned char *key) {
  unsigned char *out = key;
  *out++ = folder ? 1 : 2;
  for (const unsigned char *c = (const unsigned char *)text; *c;) {
    if (!is_digit(*c)) {
      if (*c < '.') return -1;
      *out++ = upper(*c++);
      continue;
    }
    while (*c == '0' && is_digit(c[1])) c++;
    const unsigned char *run = c;
    while (is_digit(*c)) c++;
    size_t length = size_t(c - run);
    if (length > 0xffff) return -1;
    *out++ = '0';
    *out++ = (unsigned char)(length >> 8);
    *out++ = (unsigned char)(length & 0xff);
    memcpy(out, run, length);
    out += length;
  }
  return out - key;
}

// The first 8 bytes at p as a number whose order is theirs (0 past end).
static uint64_t key_word(const unsigned char *p, int64_t length) {
  unsigned char bytes[8] = {};
  memcpy(bytes, p, size_t(std::clamp<int64_t>(length, 0, 8)));
  uint64_t w = 0;
  for (unsigned char b : bytes) w = w << 8 | b;
  return w;
}

// Puts pdisk.listing_work.entries (texts[index] for each) in natural order. The
// order puts "-" before "." by their codes, "." before digits and digits
// before "-", so three names can compare in a ring: the texts are then first
// put in byte order and merged stably, which stays in bounds whatever the
// comparison says and gives one result for one set of names. Names without
// a byte that makes rings are in a total order, whose one result any sort
// finds: they are sorted by their keys (natural_key) and bytes, a key's
// first 16 bytes compared as two numbers.
static void natural_order(const char *const *texts, size_t n) {
  listing_work_record &w = pdisk.listing_work;
  w.entries.resize(n);
  size_t room = 0;
  for (size_t i = 0; i < n; i++) {
    const char *t = texts[i];
    w.entries[i] = sort_entry{{0, 0}, t, 0, 0, uint32_t(i), names_folder(t)};
    room += 1 + 4 * strlen(t);
  }
  w.keys.resize(room);
  bool keyed = room <= UINT32_MAX;
  for (size_t i = 0, at = 0; keyed && i < n; i++) {
    sort_entry &x = w.entries[i];
    int64_t length = natural_key(x.text, x.folder, w.keys.data() + at);
    keyed = length >= 0;
    if (!keyed) break;
    x.key = uint32_t(at);
    x.key_length = uint32_t(length);
    x.head[0] = key_word(w.keys.data() + at, length);
    x.head[1] = key_word(w.keys.data() + at + 8, length - 8);
    at += size_t(length);
  }
  if (keyed) {
    const unsigned char *k = w.keys.data();
    std::sort(w.entries.begin(), w.entries.end(), [k](const sort_entry &x, const sort_entry &y) {
      if (x.head[0] != y.head[0]) return x.head[0] < y.head[0];
      if (x.head[1] != y.head[1]) return x.head[1] < y.head[1];
      int c = memcmp(k + x.key, k + y.key, std::min(x.key_length, y.key_length));
      if (c == 0 && x.key_length != y.key_length) return x.key_length < y.key_length;
      return c != 0 ? c < 0 : strcmp(x.text, y.text) < 0;
    });
    return;
  }
  std::vector<sort_entry> &m = w.entries, &merged = w.merged;
  auto bytes_below = [](const sort_entry &x, const sort_entry &y) {
    return strcmp(x.text, y.text) < 0;
  };
  if (!std::is_sorted(m.begin(), m.end(), bytes_below))  // names from the file table already are
    std::sort(m.begin(), m.end(), bytes_below);
  merged.resize(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        merged[k++] = natural_compare_marked(m[j].text, m[j].folder, m[i].text, m[i].folder) < 0
                          ? m[j++]
                          : m[i++];
      while (i < mid) merged[k++] = m[i++];
      while (j < hi) merged[k++] = m[j++];
    }
    m.swap(merged);
  }
}

void listing_sort(listing *l) {
  if (!l || l->count < 2) return;
  size_t n = size_t(l->count);
  pdisk.listing_work.texts.resize(n);
  for (size_t i = 0; i < n; i++) pdisk.listing_work.texts[i] = to_cstr(l->entries[i]);
  natural_order(pdisk.listing_work.texts.data(), n);
  std::vector<pbuffer *> was(l->entries, l->entries + n);
  for (size_t i = 0; i < n; i++) l->entries[i] = was[pdisk.listing_work.entries[i].index];
}

namespace {
// The names of a folder, gathered into pdisk.listing_work (at most
// PFLIST_MAX_NAMES); a folder's with a "/" at its end.
struct name_gatherer {
  name_gatherer() {
    pdisk.listing_work.names.clear();
    pdisk.listing_work.name_at.clear();
  }
  void add(const char *name, size_t n, bool folder) {
    if (pdisk.listing_work.name_at.size() >= PFLIST_MAX_NAMES) return;
    pdisk.listing_work.name_at.push_back(uint32_t(pdisk.listing_work.names.size()));
    pdisk.listing_work.names.append(name, n);
    if (folder) pdisk.listing_work.names += '/';
    pdisk.listing_work.names += '\0';
  }
  void add(const char *name, bool folder) { add(name, strlen(name), folder); }
};
}  // namespace

static bool is_mount_point(const std::string &path) {
  return get_mount_by_mount_point(path.c_str(), 0) != nullptr;
}

// The root "/" counts as the empty text when names are joined to it.
static std::string folder_prefix(const char *path) {
  return strcmp(path, "/") == 0 ? std::string() : std::string(path);
}

static bool gather_host(name_gatherer &g, const char *host_folder, const std::string &canon) {
  DIR *d = hio_opendir(host_folder);
  if (!d) return false;
  while (const struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (is_mount_point(canon + "/" + e->d_name)) continue;
    g.add(e->d_name, host_entry_is_folder(host_folder, e) && kvd_path_kind(e->d_name) == KVD_NONE);
  }
  closedir(d);
  return true;
}

static void gather_ram(name_gatherer &g, const std::string &origin) {
  std::string prefix = origin + "/";
  std::set<std::string> subfolders;  // each looked at once, however many files it holds
  // The mount points under the folder, gathered once for all its files.
  std::unordered_set<std::string> points;
  for (int i = 0; i < pdisk.mount_count; i++) {
    const char *point = to_cstr(pdisk.mounts[i].mount_point);
    if (strncmp(point, prefix.c_str(), prefix.size()) == 0) points.insert(point);
  }
  auto is_point = [&](const char *path) { return !points.empty() && points.count(path) > 0; };
  // The table is in name order: the records under the folder lie together.
  for (int i = pfile_slot_from(prefix.c_str()); i < pdisk.file_count; i++) {
    const pfile_entry *f = pdisk.files[i];
    if (!f || f->kind == PFILE_EMPTY) continue;
    pdisk.file_work.scanned++;
    const pbuffer *n = f->name;
    if (size_t(n->length) < prefix.size() || memcmp(n->data, prefix.data(), prefix.size()) != 0)
      break;
    if (f->kind != PFILE_RAM) continue;
    const char *o = to_cstr(f->origin);
    size_t rest = size_t(f->origin->length) - std::min(prefix.size(), size_t(f->origin->length));
    const char *name = o + prefix.size();
    if (rest == 0 || name[0] == '.') continue;
    // A file deeper down shows the subfolder it lies in, also when the
    // subfolder has no record of its own (a cartridge that names only files).
    if (const char *slash = (const char *)memchr(name, '/', rest)) {
      std::string sub(o, size_t(slash - o));
      if (subfolders.insert(sub).second && !is_point(sub.c_str()))
        g.add(name, size_t(slash - name), true);
      continue;
    }
    if (is_point(o)) continue;
    g.add(name, (f->attributes & PFILE_ATTR_FOLDER) != 0);
  }
}

static void gather_mounts(name_gatherer &g, const std::string &canon) {
  std::string prefix = canon + "/";
  for (int i = 0; i < pdisk.mount_count; i++) {
    const char *point = to_cstr(pdisk.mounts[i].mount_point);
    if (strlen(point) < 2 || strncmp(point, prefix.c_str(), prefix.size()) != 0) continue;
    const char *rest = point + prefix.size();
    if (!rest[0] || strchr(rest, '/')) continue;
    g.add(rest, kvd_path_kind(rest) == KVD_NONE);
  }
}

int pflist(const char *path, lua_State *L) {
  pdisk_path p(path);
  return pflist(p, L);
}

int pflist(pdisk_path &p, lua_State *L) {
  flush_dirty_mounts_immediately();
  if (!p.legal()) return 0;
  uint32_t kind = 0;
  const pbuffer *origin_buf = pdisk_resolve(p, &kind, 0);
  std::string canon = folder_prefix(p.text());
  bool resolved = origin_buf->length > 0;
  std::string origin = resolved ? folder_prefix((const char *)origin_buf->data) : std::string();
  name_gatherer g;
  if (!resolved) return 0;
  if (kind == MOUNT_HOST && !gather_host(g, origin.empty() ? "/" : origin.c_str(), canon)) return 0;
  if (kind == MOUNT_RAM) gather_ram(g, origin);
  gather_mounts(g, canon);

  listing_work_record &w = pdisk.listing_work;
  size_t n = w.name_at.size();
  w.texts.resize(n);
  for (size_t i = 0; i < n; i++) w.texts[i] = w.names.data() + w.name_at[i];
  natural_order(w.texts.data(), n);
  lua_createtable(L, int(n), 0);
  int folders = 0, index = 0;
  const char *previous = nullptr;
  for (size_t i = 0; i < n; i++) {
    const char *name = w.entries[i].text;
    if (previous && strcmp(previous, name) == 0) continue;
    previous = name;
    size_t length = strlen(name);
    bool folder = w.entries[i].folder;
    folders += folder;
    lua_pushlstring(L, name, folder ? length - 1 : length);
    lua_rawseti(L, -2, ++index);
  }
  lua_pushinteger(L, folders);
  return 2;
}
