// Cartridge mounting, write-back of dirty mounts, and pruning of mounts.
#include "pdisk/cart_mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/host_io.h"
#include "base/klog.h"
#include "machine/app.h"
#include "machine/message.h"
#include "pdisk/cart_limits.h"
#include "pdisk/cart_shared.h"
#include "pdisk/fileops.h"
#include "pdisk/hooks.h"
#include "pdisk/host_file.h"
#include "pdisk/kvd_text.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "pdisk/png_cart.h"
#include "pdisk/rom.h"

void cart_mount_reset() {
  pdisk.prune_slots_threshold = prune_slots_floor;
  pdisk.cart_unpacked_bound = CART_UNPACKED_BOUND;
  pdisk.cart_records_walked = 0;
  pdisk.cart_room_making_held = 0;
  pdisk.cart_unpacks = 0;
}

static bool ends_with(const char *p, size_t n, const char *suffix) {
  size_t k = strlen(suffix);
  return n > k && memcmp(p + n - k, suffix, k) == 0;
}

int kvd_path_kind(const char *path) {
  return path ? kvd_path_kind_n(path, strlen(path)) : KVD_NONE;
}

int kvd_path_kind_n(const char *path, size_t n) {
  if (!path) return KVD_NONE;
  if (ends_with(path, n, ".kvd")) return KVD_TEXT;
  if (ends_with(path, n, ".kvd.rom")) return KVD_ROM;
  if (ends_with(path, n, ".kvd.png")) return KVD_PNG;
  return KVD_NONE;
}

bool cart_system_is_held() { return app.exclusive_process != 0; }

int populate_ram_folder_from_kvd_buffer(const char *dest, pbuffer *b) {
  if (!b || b->cursor >= b->length) return 0;  // an empty file: a new cartridge
  pbuffer *line = breadln(b, nullptr);         // header line, not checked
  breadln(b, line);
  int version = 0;
  if (sscanf(to_cstr(line), "version %d", &version) != 1) version = 0;
  destroy_buffer(line);
  // Cartridge files inside are stored as files, not mounted on the way.
  int was_blocked = pdisk.block_automounting;
  pdisk.block_automounting = 1;
  int result = -1;  // an unknown version unpacks nothing
  if (version == 1) result = populate_ram_folder_from_kvd_hex_lines(dest, b);
  if (version == 2) result = populate_ram_folder_from_kvd_entries(dest, b);
  pdisk.block_automounting = was_blocked;
  if (version != 1 && version != 2) klog("** unknown text cartridge version: %s\n", dest);
  return result;
}

int populate_ram_folder_from_kvd_png_buffer(const char *dest, pbuffer *b) {
  pbuffer_owner rom(read_kvd_rom_from_png(b));
  if (!rom) {
    printf("can not populate %s\n", dest);
    klog("not a readable kvd.png cartridge: %s\n", dest);
    return -1;
  }
  int result = populate_ram_folder_from_kvd_rom_buffer(dest, rom.get());
  if (!png_cart_label_fits(dest)) result = -1;
  // The label travels in the picture, not in the ROM: kept as "label.qoi" so
  // that writing the cartridge back shows it again.
  std::string label = std::string(dest) + "/label.qoi";
  if (pdisk_file_exists((std::string(dest) + "/label.png").c_str()) ||
      pdisk_file_exists(label.c_str()))
    return result;
  pbuffer_owner qoi(read_kvd_png_label(b));
  pfile_entry *f = qoi ? pfopen(label.c_str(), PFOPEN_WRITE) : nullptr;
  if (f) {
    bwrite(qoi->data, 1, uint64_t(qoi->length), f->data);
    pfclose(f);
  }
  return result;
}

// True when a mount stands for the RAM folder at or below ram_path.
static bool mount_refers_to(const char *ram_path) {
  for (int i = 0; i < pdisk.mount_count; i++)
    if (pdisk.mounts[i].kind == MOUNT_RAM &&
        path_is_at_or_below(to_cstr(pdisk.mounts[i].origin), ram_path))
      return true;
  return false;
}

// Picks and creates a fresh, empty folder under "/ram/mount"; its path in
// out. A folder that is taken, or that some mount already stands for, is
// passed over; records left below the new one are released.
static void make_mount_folder(char *out, size_t size) {
  pdisk.folder_being_filled = CART_ROOT;
  pdisk_path root(CART_ROOT, pdisk_canonical_text{});
  if (!pdisk_directory_exists(root, true)) pmkdir(root);
  for (;;) {
    for (int i = 0; i < 12; i++) (void)rand();
    snprintf(out, size, "/ram/mount/m%lld", (long long)pdisk.mount_index++);
    pdisk_path taken(out, pdisk_canonical_text{});
    if (!pdisk_directory_exists(taken, true) && !mount_refers_to(out)) break;
    klog("mount folder %s taken; picking another\n", out);
  }
  delete_ram_files_in_path(out);
  pdisk.folder_being_filled = out;
  pdisk_path folder(out, pdisk_canonical_text{});
  pmkdir(folder);
}

// The origin of the cartridge file at canonical path p itself (past a mount
// at p), with automounting blocked; null when it resolves to nothing. A host
// file has one origin however it is reached (through a symbolic link too), so
// that every way to it shares one mounted folder.
static pbuffer *cartridge_file_origin(const char *p, uint32_t *kind) {
  int was_blocked = pdisk.block_automounting;
  pdisk.block_automounting = 1;
  *kind = 0;
  pbuffer *origin = resolve_canonical_path(std::string(p).data(), kind, 1);
  pdisk.block_automounting = was_blocked;
  if (origin->length > 0 && *kind == MOUNT_HOST) {
    pbuffer *real = host_real_path(to_cstr(origin));
    destroy_buffer(origin);
    return real;
  }
  if (origin->length > 0) return origin;
  destroy_buffer(origin);
  return nullptr;
}

// The cartridge mount (at any point) of the file with that origin, or null.
static pmount_entry *mount_of_cartridge_file(const pbuffer *file) {
  for (int i = 0; file && i < pdisk.mount_count; i++) {
    const pbuffer *c = pdisk.mounts[i].cart_file;
    if (c && c->length == file->length && memcmp(c->data, file->data, (size_t)c->length) == 0)
      return &pdisk.mounts[i];
  }
  return nullptr;
}

// One cartridge file reached through a second mount point shares the first
// point's folder: both see every change and one write-back saves them all.
// The new point takes the folder's state too: changes not yet saved, and
// write-backs that failed, are the cartridge's, whichever point it is seen by.
static pmount_entry *mount_alias(const char *p, pbuffer *file, const pmount_entry *first) {
  pbuffer *folder = create_buffer_from_buffer_2(first->origin, 'c');
  const pmount_entry state = *first;  // first may move while the point mounts
  int was_blocked = pdisk.block_automounting;
  pdisk.block_automounting = 1;
  pdisk_path point(p, pdisk_canonical_text{}), target(to_cstr(folder), pdisk_canonical_text{});
  pmount_entry *m = mount_p_path(point, target);
  pdisk.block_automounting = was_blocked;
  destroy_buffer(folder);
  if (!m) {
    destroy_buffer(file);
    return nullptr;
  }
  m->cart_file = file;
  m->cart_file_kind = state.cart_file_kind;
  m->read_only = state.read_only;
  m->dirty = state.dirty;
  m->flush_time = state.flush_time;
  m->write_failures = state.write_failures;
  m->refusal_told = state.refusal_told;
  return m;
}

bool cart_begins_with(const pbuffer *b, const char *prefix) {
  size_t n = strlen(prefix);
  return b && (size_t)b->length >= n && memcmp(b->data, prefix, n) == 0;
}

int cart_remove_mount_and_files(int i);

// The cartridge folder ("/ram/mount/m<n>") that a RAM path lies in, or "".
std::string cart_folder_of(const pbuffer *ram_path) {
  if (!cart_begins_with(ram_path, CART_FOLDERS)) return "";
  const char *o = (const char *)ram_path->data;
  size_t n = strlen(CART_FOLDERS);
  const void *slash = memchr(o + n, '/', size_t(ram_path->length) - n);
  return std::string(o, slash ? size_t((const char *)slash - o) : size_t(ram_path->length));
}

// What the RAM files of one cartridge folder hold, and how its mounts use it.
struct cart_folder_use {
  int64_t bytes = 0;
  bool open = false;      // a file of it is open (between pfopen and pfclose)
  bool kept = false;      // dirty, or another mount depends on the folder
  bool mounted = false;   // a cartridge mount has it as its folder
  uint64_t last_use = 0;  // latest use of any of its mount points
};

static int64_t record_bytes(const pfile_entry *f) {
  int64_t n = int64_t(sizeof *f) + (f->origin ? int64_t(f->origin->capacity) : 0);
  return n + (f->data ? int64_t(f->data->capacity) : 0);
}

static std::unordered_map<std::string, cart_folder_use> cart_folders_in_use() {
  std::unordered_map<std::string, cart_folder_use> use;
  pdisk.cart_records_walked += pdisk.file_count + pdisk.mount_count;
  for (int i = 0; i < pdisk.file_count; i++) {
    const pfile_entry *f = pdisk.files[i];
    if (!f || f->kind != PFILE_RAM) continue;
    std::string folder = cart_folder_of(f->origin);
    if (folder.empty()) continue;
    cart_folder_use &u = use[folder];
    u.bytes += record_bytes(f);
    u.open |= f->mode[0] != 0;
  }
  for (int i = 0; i < pdisk.mount_count; i++) {
    const pmount_entry *m = &pdisk.mounts[i];
    std::string folder = cart_folder_of(m->origin);
    if (!folder.empty()) {
      cart_folder_use &u = use[folder];
      bool own_point = m->cart_file && folder.size() == size_t(m->origin->length);
      u.mounted |= own_point;
      u.kept |= !own_point || m->dirty;
      u.last_use = std::max(u.last_use, m->last_use);
    }
    // a cartridge mounted from a file inside another keeps the outer one
    std::string outer = cart_folder_of(m->cart_file);
    if (!outer.empty()) use[outer].kept = true;
  }
  return use;
}

int64_t cart_unpacked_bytes() {
  int64_t total = 0;
  for (const auto &[folder, u] : cart_folders_in_use()) total += u.bytes;
  return total;
}

// An upper bound of what cartridge folders hold, at no cost: every buffer
// there is, and a record for every slot of the file table.
static bool cartridges_surely_fit() {
  uint64_t most = get_total_buffer_allocation() + uint64_t(pdisk.file_count) * sizeof(pfile_entry);
  return most <= uint64_t(pdisk.cart_unpacked_bound);
}

// Removes the victims' cartridge mounts (every point of each) and their RAM
// records, each table walked once.
static void remove_cartridge_folders(const std::unordered_map<std::string, int64_t> &victims) {
  const size_t prefix = strlen(CART_FOLDERS);
  pdisk.cart_records_walked += pdisk.file_count + pdisk.mount_count;
  for (int i = 0; i < pdisk.file_count; i++) {
    pfile_entry *f = pdisk.files[i];
    if (!f || f->kind != PFILE_RAM || !cart_begins_with(f->origin, CART_FOLDERS)) continue;
    const char *o = (const char *)f->origin->data;
    const char *slash = (const char *)memchr(o + prefix, '/', size_t(f->origin->length) - prefix);
    std::string folder(o, slash ? size_t(slash - o) : size_t(f->origin->length));
    if (victims.count(folder)) pfile_release(f);
  }
  int kept = 0;
  for (int i = 0; i < pdisk.mount_count; i++) {
    pmount_entry *m = &pdisk.mounts[i];
    if (m->cart_file && victims.count(to_cstr(m->origin))) {
      release_mount(m);
      continue;
    }
    if (kept != i) {
      pdisk.mounts[kept] = *m;
      *m = pmount_entry{};
    }
    kept++;
  }
  pdisk.mount_count = kept;
}

// Unmounts clean cartridges, least recently used first and never the one
// in `keep`, until unpacked cartridges fit the bound: one look at the
// tables picks every victim, one walk removes them. False (nothing removed)
// when they cannot be made to fit.
static bool make_room_for_cartridges(const std::string &keep) {
  if (cartridges_surely_fit()) return true;
  auto use = cart_folders_in_use();
  int64_t total = 0;
  for (const auto &[folder, u] : use) total += u.bytes;
  if (total <= pdisk.cart_unpacked_bound) return true;
  if (pdisk.cart_room_making_held) return false;
  std::vector<std::pair<uint64_t, const std::string *>> candidates;
  for (const auto &[folder, u] : use)
    if (u.mounted && !u.open && !u.kept && folder != keep)
      candidates.push_back({u.last_use, &folder});
  std::sort(candidates.begin(), candidates.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  std::unordered_map<std::string, int64_t> victims;
  for (const auto &[last_use, folder] : candidates) {
    if (total <= pdisk.cart_unpacked_bound) break;
    victims[*folder] = use[*folder].bytes;
    total -= use[*folder].bytes;
  }
  if (total > pdisk.cart_unpacked_bound) return false;
  for (int i = 0; i < pdisk.mount_count; i++)
    if (pdisk.mounts[i].cart_file && victims.count(to_cstr(pdisk.mounts[i].origin)))
      klog("// cartridge %s unmounted to make room (%lld bytes unpacked)\n",
           to_cstr(pdisk.mounts[i].mount_point),
           (long long)victims[to_cstr(pdisk.mounts[i].origin)]);
  remove_cartridge_folders(victims);
  return true;
}

pmount_entry *mount_kvd_alias(const char *p) {
  if (!p) return nullptr;
  if (pmount_entry *m = get_mount_by_mount_point(p, 0)) return m;
  uint32_t file_kind = 0;
  pbuffer *file = cartridge_file_origin(p, &file_kind);
  if (const pmount_entry *first = mount_of_cartridge_file(file)) return mount_alias(p, file, first);
  destroy_buffer(file);
  return nullptr;
}

pmount_entry *mount_kvd_path(const char *p) {
  if (!p) return nullptr;
  if (pmount_entry *m = get_mount_by_mount_point(p, 0)) return m;
  uint32_t file_kind = 0;
  pbuffer *file = cartridge_file_origin(p, &file_kind);
  if (const pmount_entry *first = mount_of_cartridge_file(file)) return mount_alias(p, file, first);
  // The cartridge file is read through its parent mount: no path taken on
  // the way may mount it a second time.
  int was_blocked = pdisk.block_automounting;
  pdisk.block_automounting = 1;
  char folder[64];
  make_mount_folder(folder, sizeof folder);
  int status = 0;
  pdisk_path cart(p, pdisk_canonical_text{});
  if (pfile_entry *f = pfopen(cart, PFOPEN_READ)) {
    pdisk.cart_unpacks++;
    pfile_batch_begin();  // its files go into the table in one sorted pass
    f->data->cursor = 0;
    switch (kvd_path_kind(p)) {
      case KVD_TEXT:
        status = populate_ram_folder_from_kvd_buffer(folder, f->data);
        break;
      case KVD_ROM:
        status = populate_ram_folder_from_kvd_rom_buffer(folder, f->data);
        break;
      case KVD_PNG:
        status = populate_ram_folder_from_kvd_png_buffer(folder, f->data);
        break;
    }
    pfclose(f);
    pfile_batch_end();
  } else if (struct stat st; file && file_kind == MOUNT_HOST && stat(to_cstr(file), &st) == 0 &&
                             S_ISREG(st.st_mode)) {
    // a file that is there but could not be read is no new cartridge
    status = -1;
  }
  pdisk.folder_being_filled.clear();
  pdisk_path target(folder, pdisk_canonical_text{});
  pmount_entry *m = mount_p_path(cart, target);
  if (m) {
    m->folder_flag = 0;
    m->dirty = 0;
    m->flush_time = 0;
    m->read_only = uint32_t(status != 0);
    m->cart_file = file;
    m->cart_file_kind = file_kind;
    file = nullptr;
    if (status != 0)
      klog("** cartridge %s was not read whole: mounted read-only, its file is kept as it is\n", p);
    // Making room removes mounts and moves the table: m is found again.
    bool fits = make_room_for_cartridges(folder);
    int index = -1;
    for (int i = 0; i < pdisk.mount_count && index < 0; i++)
      if (pdisk.mounts[i].cart_file && strcmp(to_cstr(pdisk.mounts[i].origin), folder) == 0)
        index = i;
    m = index >= 0 ? &pdisk.mounts[index] : nullptr;
    if (m && !fits) {
      klog("** cartridge %s not mounted: unpacked cartridges would hold more than %lld MiB\n", p,
           (long long)(pdisk.cart_unpacked_bound >> 20));
      cart_remove_mount_and_files(index);
      m = nullptr;
    }
  } else {
    delete_ram_files_in_path(folder);
  }
  destroy_buffer(file);
  pdisk.block_automounting = was_blocked;
  return m;
}

// Why nothing changed below ram_path would be saved, or null when it would.
// The cartridge that holds the path decides, through whichever mount it
// came, and so does every cartridge that holds its file in turn. *holder
// gets the cartridge that refuses (null when none holds the path). A
// failed write-back refuses new writes (`writing`) until one succeeds.
const char *cart_change_blocked(const char *ram_path, bool writing, const pmount_entry **holder) {
  *holder = nullptr;
  if (!pdisk.folder_being_filled.empty() &&
      path_is_at_or_below(ram_path, pdisk.folder_being_filled.c_str()))
    return nullptr;
  std::string at = ram_path;
  for (int hops = 0; hops <= pdisk.mount_count; hops++) {
    const pmount_entry *m = cartridge_owning_ram_path(at.c_str());
    if (!m) return path_is_at_or_below(at.c_str(), CART_ROOT) ? "no cartridge holds it" : nullptr;
    *holder = m;
    if (m->read_only) return "it was not read whole: it is read-only";
    if (writing && m->write_failures > 0) return "it could not be saved";
    if (!m->cart_file || m->cart_file_kind != MOUNT_RAM) return nullptr;
    at = to_cstr(m->cart_file);
  }
  return "no cartridge holds it";
}

// Tells (log and notification) once per cartridge why it takes no change.
static void tell_refusal(const pmount_entry *m, const char *why) {
  if (!m || m->refusal_told || m->write_failures > 0) return;
  char text[1200];
  snprintf(text, sizeof text, "%s takes no change: %s", to_cstr(m->mount_point), why);
  klog("** %s\n", text);
  notify(text);
  for (int i = 0; i < pdisk.mount_count; i++)
    if (strcmp(to_cstr(pdisk.mounts[i].origin), to_cstr(m->origin)) == 0)
      pdisk.mounts[i].refusal_told = 1;
}

// The cartridge kind of the first n characters of p.
static int kvd_kind_n(const char *p, size_t n) {
  if (ends_with(p, n, ".kvd")) return KVD_TEXT;
  if (ends_with(p, n, ".kvd.rom")) return KVD_ROM;
  if (ends_with(p, n, ".kvd.png")) return KVD_PNG;
  return KVD_NONE;
}

// True when the canonical path goes through a cartridge name (a folder on
// the way, not the path itself) that is neither mounted nor a plain folder:
// a cartridge refused for room or not yet mounted again. The mount the path
// resolves through is found once; only the names after its point are
// looked up.
static bool passes_unmounted_cartridge(const char *canon) {
  bool any = false;  // most paths pass no cartridge name: no mount is looked at
  for (const char *slash = strchr(canon + 1, '/'); slash && !any; slash = strchr(slash + 1, '/'))
    any = kvd_kind_n(canon, size_t(slash - canon)) != KVD_NONE;
  if (!any) return false;
  int best = -1, best_depth = -1;
  for (int i = 0; i < pdisk.mount_count; i++) {
    int d = get_path_parent_match_depth(to_cstr(pdisk.mounts[i].mount_point), canon);
    if (d > best_depth) {
      best_depth = d;
      best = i;
    }
  }
  if (best < 0) return false;
  const pmount_entry *m = &pdisk.mounts[best];
  size_t skip = strcmp(to_cstr(m->mount_point), "/") == 0 ? 0 : size_t(m->mount_point->length);
  if (canon[skip] == 0) return false;  // the path is the mount point itself
  std::string folder;
  for (const char *slash = strchr(canon + skip + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    size_t n = size_t(slash - canon);
    if (kvd_kind_n(canon, n) == KVD_NONE) continue;
    folder.assign(to_cstr(m->origin));
    folder.append(canon + skip, n - skip);
    bool is_folder = m->kind == MOUNT_HOST ? host_directory_exists(folder.c_str()) : false;
    if (m->kind == MOUNT_RAM) {
      const pfile_entry *f = get_ram_file_by_name(folder.c_str());
      is_folder = f && (f->attributes & PFILE_ATTR_FOLDER);
    }
    if (!is_folder) return true;
  }
  return false;
}

bool cart_change_refused(const char *canon, const char *origin, uint32_t kind, bool deleting) {
  if (kind == MOUNT_RAM && !pdisk.folder_being_filled.empty() && origin &&
      path_is_at_or_below(origin, pdisk.folder_being_filled.c_str()))
    return false;
  if (canon && passes_unmounted_cartridge(canon)) return true;
  if (kind != MOUNT_RAM || !origin) return false;
  const pmount_entry *holder = nullptr;
  const char *why = cart_change_blocked(origin, !deleting, &holder);
  if (why) tell_refusal(holder, why);
  return why != nullptr;
}

void delete_mount_entry(int index) {
  if (index < 0 || index >= pdisk.mount_count) return;
  release_mount(&pdisk.mounts[index]);
  memmove(&pdisk.mounts[index], &pdisk.mounts[index + 1],
          sizeof(pdisk.mounts[0]) * (pdisk.mount_count - index - 1));
  pdisk.mount_count--;
  pdisk.mounts[pdisk.mount_count] = pmount_entry{};
}

// Removes mount i, with every other mount point of the same cartridge, and
// the RAM records under its origin; the number of removed records that
// stood before i. A plain mount into a mounted cartridge's folder goes
// alone: the files are the cartridge's.
int cart_remove_mount_and_files(int i) {
  std::string origin = to_cstr(pdisk.mounts[i].origin);
  bool cart = pdisk.mounts[i].cart_file != nullptr;
  const pmount_entry *holder = cart ? nullptr : cartridge_owning_ram_path(origin.c_str());
  if (!holder) delete_ram_files_in_path(origin.c_str());
  int before = 0;
  for (int j = pdisk.mount_count - 1; j >= 0; j--) {
    if (j != i &&
        (!cart || !pdisk.mounts[j].cart_file || origin != to_cstr(pdisk.mounts[j].origin)))
      continue;
    delete_mount_entry(j);
    if (j < i) before++;
  }
  return before;
}

// The index of the cartridge mount (its own point, not an alias made
// later) whose folder is `folder`, or -1.
static int cartridge_mount_of_folder(const std::string &folder) {
  for (int i = 0; i < pdisk.mount_count; i++)
    if (pdisk.mounts[i].cart_file && folder == to_cstr(pdisk.mounts[i].origin)) return i;
  return -1;
}

void cart_release_files_in(const char *ram_path, bool write_back) {
  for (;;) {
    int j = -1;
    for (int i = 0; i < pdisk.mount_count && j < 0; i++)
      if (pdisk.mounts[i].cart_file && pdisk.mounts[i].cart_file_kind == MOUNT_RAM &&
          path_is_at_or_below(to_cstr(pdisk.mounts[i].cart_file), ram_path))
        j = i;
    if (j < 0) return;
    std::string inner = to_cstr(pdisk.mounts[j].origin);
    // cartridges inside this one go first: their changes land in it
    cart_release_files_in(inner.c_str(), write_back);
    j = cartridge_mount_of_folder(inner);
    if (j < 0) continue;
    if (write_back) cart_save_before_release(&pdisk.mounts[j]);
    cart_remove_mount_and_files(j);
  }
}

void cart_release_mounts_below(const char *point) {
  std::unordered_set<std::string> unsaved_folders;
  for (;;) {
    int j = -1;
    for (int i = 0; i < pdisk.mount_count && j < 0; i++) {
      const char *p = to_cstr(pdisk.mounts[i].mount_point);
      if (pdisk.mounts[i].cart_file && strcmp(p, point) != 0 &&
          get_path_parent_match_depth(point, p) >= 0 &&
          !unsaved_folders.count(to_cstr(pdisk.mounts[i].origin)))
        j = i;
    }
    if (j < 0) return;
    std::string folder = to_cstr(pdisk.mounts[j].origin);
    cart_release_files_in(folder.c_str(), true);
    j = cartridge_mount_of_folder(folder);
    if (j < 0) continue;
    flush_dirty_mount(&pdisk.mounts[j], 0);
    // one that cannot be saved now stays, and is written to its own file
    if (pdisk.mounts[j].dirty)
      unsaved_folders.insert(folder);
    else
      cart_remove_mount_and_files(j);
  }
}

int delete_mount_point(const char *path) {
  pdisk_path p(path);
  return delete_mount_point(p);
}

int delete_mount_point(const pdisk_path &p) {
  if (!p.legal()) return 0;
  const char *canon = p.text();
  int found = 0;
  for (int i = 0; i < pdisk.mount_count && !found; i++) {
    if (strcmp(to_cstr(pdisk.mounts[i].mount_point), canon) != 0) continue;
    found = 1;
    bool cart_folder = cart_begins_with(pdisk.mounts[i].origin, CART_FOLDERS);
    if (cart_folder && pdisk.mounts[i].cart_file) {
      // the cartridges whose files lie in it are written into it first
      cart_release_files_in(to_cstr(pdisk.mounts[i].origin), true);
      i = -1;
      for (int k = 0; k < pdisk.mount_count && i < 0; k++)
        if (strcmp(to_cstr(pdisk.mounts[k].mount_point), canon) == 0) i = k;
      if (i < 0) break;
    }
    cart_save_before_release(&pdisk.mounts[i]);
    if (cart_folder)
      cart_remove_mount_and_files(i);
    else
      delete_mount_entry(i);
  }
  return found;
}

void cart_release_file(const char *path, bool keep_unsaved) {
  pdisk_path p(path);
  cart_release_file(p, keep_unsaved);
}

void cart_release_file(pdisk_path &p, bool keep_unsaved) {
  if (!p.legal()) return;
  const char *canon = p.text();
  uint32_t file_kind = 0;
  pbuffer *file =
      kvd_path_kind(canon) != KVD_NONE ? cartridge_file_origin(canon, &file_kind) : nullptr;
  for (;;) {
    pmount_entry *m = get_mount_by_mount_point(canon, 0);
    if (!m || !m->cart_file) m = mount_of_cartridge_file(file);
    if (!m) break;
    // a cartridge inside it is written into it, and dropped, first: it
    // would otherwise write its old contents into the new file
    std::string folder = to_cstr(m->origin);
    cart_release_files_in(folder.c_str(), true);
    int i = cartridge_mount_of_folder(folder);
    if (i < 0) continue;
    cart_save_before_release(&pdisk.mounts[i]);
    // its changes outlive a replacement that may yet fail
    if (keep_unsaved && pdisk.mounts[i].dirty) break;
    cart_remove_mount_and_files(i);
  }
  destroy_buffer(file);
}

int cart_hold_unsaved() {
  int failures = cart_flush_all_naming_failures("before the reboot");
  // the folders of the cartridges still dirty, and of those holding their files
  std::unordered_set<std::string> folders;
  for (int i = 0; i < pdisk.mount_count; i++)
    if (pdisk.mounts[i].dirty && pdisk.mounts[i].cart_file)
      folders.insert(to_cstr(pdisk.mounts[i].origin));
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < pdisk.mount_count; i++) {
      const pmount_entry *m = &pdisk.mounts[i];
      if (!m->cart_file || m->cart_file_kind != MOUNT_RAM || !folders.count(to_cstr(m->origin)))
        continue;
      const pmount_entry *outer = cartridge_owning_ram_path(to_cstr(m->cart_file));
      if (outer && folders.insert(to_cstr(outer->origin)).second) grew = true;
    }
  }
  for (int i = pdisk.mount_count - 1; i >= 0; i--) {
    pmount_entry *m = &pdisk.mounts[i];
    if (!m->cart_file || !folders.count(to_cstr(m->origin))) continue;
    pdisk.unsaved.mounts.insert(pdisk.unsaved.mounts.begin(), *m);
    *m = pmount_entry{};  // the texts go with the copy
    delete_mount_entry(i);
  }
  for (int i = 0; i < pdisk.file_count; i++) {
    pfile_entry *f = pdisk.files[i];
    if (!f || f->kind != PFILE_RAM) continue;
    std::string folder = cart_folder_of(f->origin);
    if (folder.empty() || !folders.count(folder)) continue;
    pdisk.unsaved.records.push_back(f);
    pdisk.files[i] = (pfile_entry *)calloc(1, sizeof(pfile_entry));
  }
  return failures;
}

void cart_restore_unsaved() {
  if (!pdisk.unsaved.records.empty() && !pdisk_directory_exists(CART_ROOT, true)) {
    pdisk.folder_being_filled = CART_ROOT;
    pmkdir(CART_ROOT);
    pdisk.folder_being_filled.clear();
  }
  for (pfile_entry *old : pdisk.unsaved.records) {
    pfile_entry *f = pfile_insert(old->origin, PFILE_RAM, old->origin);
    if (f) {
      f->data = old->data;
      f->attributes = old->attributes;
    } else {
      destroy_buffer(old->origin);
      destroy_buffer(old->data);
    }
    free(old);
  }
  for (pmount_entry &m : pdisk.unsaved.mounts) {
    if (pdisk.mount_count < PDISK_MAX_MOUNTS) {
      pdisk.mounts[pdisk.mount_count++] = m;
    } else {
      klog("** mount table full; changes to %s dropped\n", to_cstr(m.mount_point));
      release_mount(&m);
    }
  }
  pdisk.unsaved = unsaved_cartridges{};
}

bool cart_path_reserved(const char *path) { return cart_path_reserved(pdisk_path(path)); }

bool cart_path_reserved(const pdisk_path &p) {
  return p.legal() && path_is_at_or_below(p.text(), CART_ROOT);
}

const char *cart_program_mount_refused(const char *point, const char *target) {
  pbuffer_owner canon(point ? normalise_kavelund_path(point) : nullptr);
  if (!canon) return nullptr;  // an illegal point mounts nothing anyway
  const char *p = to_cstr(canon.get());
  if (strcmp(p, "/ram") == 0 || path_is_at_or_below(p, CART_ROOT) ||
      path_is_at_or_below(p, "/system"))
    return "mount: can not mount over a system folder";
  if (!target) return nullptr;
  uint32_t kind = 0;
  pbuffer_owner origin(resolve_to_origin(target, &kind, 0));
  const char *o = to_cstr(origin.get());
  if (kind == MOUNT_RAM && origin->length > 0 && path_is_at_or_below(o, CART_ROOT) &&
      !cartridge_owning_ram_path(o))
    return "mount: no cartridge is mounted there";
  return nullptr;
}
