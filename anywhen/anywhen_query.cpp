// The file history's queries: which days a path was touched, the moments of
// one day, a folder's entries at a moment, and a file's bytes at a moment.
#include "anywhen/anywhen_query.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/debug_log.h"
#include "base/host_io.h"
#include "lang/lua_api.h"
#include "pod/delta.h"
#include "pdisk/listing.h"
#include "pdisk/path.h"
#include "anywhen/anywhen.h"
#include "anywhen/anywhen_state.h"
#include "anywhen/anywhen_store.h"
#include "anywhen/day_log_lines.h"
#include "anywhen/htable.h"

#if !KVD_HAVE_BLOOM_INIT2
// The library before version 2 calls it bloom_init.
static int bloom_init2(struct bloom *b, unsigned int entries, double error) {
  return bloom_init(b, (int)entries, error);
}
#endif

int anywhen_month_index(int year, int month) {
  if (month < 1 || month > 12) return -1;
  int64_t i = (int64_t)year * 12 + month - (ANYWHEN_FIRST_YEAR * 12 + 1);
  return i >= 0 && i < ANYWHEN_MONTHS ? (int)i : -1;
}

static int add_month(int year, int month, struct bloom *b, anywhen_month_filter *m);
static bool extend_month(int year, int month, anywhen_month_filter *m);

struct bloom *get_bloom_by_month(int year, int month) {
  int i = anywhen_month_index(year, month);
  if (i < 0) return nullptr;
  INVARIANT(i < ANYWHEN_MONTHS);
  anywhen_month_filter &m = anywhen.monthly_bloom[i];
  if (!m.built) {
    bool empty = false;  // a filter just made holds nothing
    if (!m.initialised) {
      if (bloom_init2(&m.filter, ANYWHEN_BLOOM_ENTRIES, ANYWHEN_BLOOM_ERROR) != 0) return nullptr;
      m.initialised = true;
      anywhen.filters_set_up = true;
      m.days.clear();
      empty = true;
    }
    if (m.days.empty() || !extend_month(year, month, &m)) {
      if (!empty) bloom_reset(&m.filter);
      // a filter built from logs that were not read whole would hide their
      // versions: it is built again at the next question
      if (add_month(year, month, &m.filter, &m) < 0) {
        bloom_reset(&m.filter);
        m.days.clear();
        return nullptr;
      }
    }
    m.built = true;
  }
  return &m.filter;
}

void invalidate_bloom_by_month(int year, int month) {
  int i = anywhen_month_index(year, month);
  if (i < 0) return;
  anywhen.monthly_bloom[i].built = false;  // keeps its bits and marks: appends are added to them
}

void anywhen_free_filters() {
  if (!anywhen.filters_set_up) return;
  anywhen.filters_set_up = false;
  for (int i = 0; i < ANYWHEN_MONTHS; i++) {
    anywhen_month_filter &m = anywhen.monthly_bloom[i];
    // A month never asked about holds nothing: left as it is, unwritten.
    if (!m.initialised && !m.branch && m.days.capacity() == 0) continue;
    if (m.initialised) bloom_free(&m.filter);
    destroy_htable(m.branch);
    m = anywhen_month_filter{};
  }
}

static std::string day_key(const std::string &path, int day) {
  return path + "@@" + std::to_string(day);
}

static int check(struct bloom *b, const std::string &key) {
  return b && bloom_check(b, key.data(), (int)key.size()) == 1;
}

int anywhen_check_location_by_month(const char *path, int year, int month) {
  return check(get_bloom_by_month(year, month), path);
}

int anywhen_check_location_by_day(const char *path, int year, int month, int day) {
  if (day < 1 || day > 31) return 0;
  return check(get_bloom_by_month(year, month), day_key(path, day));
}

// The path of a log line: from byte 35 of "$", "+" and ":" lines, from byte 2
// of "-", ">" and "^" lines; empty for other lines and for damaged ones.
static std::string_view line_path(std::string_view line) {
  switch (line[0]) {
    case '$':
    case '+':
    case ':':
      if (line.size() > ANYWHEN_PATH_AT && anywhen_is_hash(line.data() + 2))
        return line.substr(ANYWHEN_PATH_AT);
      return {};
    case '-':
    case '>':
    case '^':
      return line.size() > 2 ? line.substr(2) : std::string_view{};
    default:
      return {};
  }
}

// The folder holding path, ending in "/" (a trailing "/" of path ignored);
// empty when path holds no "/".
static std::string_view parent_folder(std::string_view path) {
  size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 1 : path.size();
  const char *slash = end > 0 ? (const char *)memrchr(path.data(), '/', end) : nullptr;
  return slash ? path.substr(0, size_t(slash - path.data()) + 1) : std::string_view{};
}

// The moment of an "@" line, or empty.
static std::string_view mark_moment(std::string_view line) {
  return line[0] == '@' && line.size() >= 2 + ANYWHEN_MOMENT_LENGTH
             ? line.substr(2, ANYWHEN_MOMENT_LENGTH)
             : std::string_view{};
}

// A zero-terminated copy of s for the tables, in a buffer that is reused.
static const char *key_text(std::string &buffer, std::string_view s) {
  buffer.assign(s.data(), s.size());
  return buffer.c_str();
}

// A set of texts looked up by string_view, with no copy made to look.
struct text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using text_set = std::unordered_set<std::string, text_hash, std::equal_to<>>;

// The bytes of s before its first 0 byte.
static std::string_view up_to_nul(std::string_view s) {
  return s.substr(0, strnlen(s.data(), s.size()));
}

// Adds the keys of one day log to b, from its line end at `from` on (0: the
// whole log), with branch holding the day's branch paths read so far (null
// for none: it is made at the first). Notes in mark how far the log was read;
// the number of additions, -1 when a read of the log failed (logged).
static int add_day_to_bloom(const std::string &log_path, int day, int64_t from, htable **branch,
                            struct bloom *b, anywhen_day_mark *mark, int64_t *bytes_read) {
  day_log_lines r;
  if (!day_log_open(&r, log_path.c_str(), from)) return 0;
  struct stat st;
  if (fstat(r.fd, &st) == 0) {
    mark->dev = st.st_dev;
    mark->ino = st.st_ino;
  }
  int added = 0;
  // The keys this pass has put into b: a path written many times a day is
  // hashed into the filter once (adding it again would change nothing).
  text_set done;
  const std::string day_suffix = "@@" + std::to_string(day);
  std::string key, text;
  std::string last_folder;  // the folder added last: mostly the next line's too
  auto add = [&](std::string_view k) {
    added += 2;
    if (done.contains(k)) return;
    done.emplace(k);
    bloom_add(b, k.data(), (int)k.size());
    key.assign(k);
    key += day_suffix;
    bloom_add(b, key.data(), (int)key.size());
  };
  // Whether the path is among the day's branch paths (none: no look-up).
  auto in_branch = [&](std::string_view path) {
    return *branch && (*branch)->entries > 0 && htable_get(*branch, key_text(text, path));
  };
  std::string_view line;
  while (day_log_next(&r, &line)) {
    char kind = line[0];
    std::string_view path = line_path(line);
    if (path.empty()) continue;
    if (kind == ':') {
      if (!*branch) *branch = create_htable(ANYWHEN_TABLE_SLOTS);
      htable_insert(*branch, key_text(text, path), nullptr, 0);
      continue;
    }
    bool version = kind == '$' || kind == '+';
    if (version || kind == '>') add(path);
    bool parent = kind == '-' || kind == '>' || (version && !in_branch(path));
    std::string_view folder = parent_folder(path);
    if (parent && !folder.empty()) {
      if (folder == last_folder) {
        added += 2;
      } else {
        add(folder);
        last_folder.assign(folder);
      }
    }
  }
  mark->present = true;
  mark->size = r.window_offset + (int64_t)r.end;
  *bytes_read += mark->size - from;
  // Appends resume after the last line read, unless a later cut of a torn
  // tail could reach back before it (no LF after its end).
  mark->resume = r.last_newline >= r.line_end ? r.line_end : -1;
  return day_log_close(&r) ? added : -1;
}

// Keeps branch (a table just made, or null for none) as the month's table of
// branch paths when its day is the latest read, else frees it.
static void keep_branch(anywhen_month_filter *m, int day, htable *branch) {
  if (day >= m->branch_day) {
    if (m->branch != branch) destroy_htable(m->branch);
    m->branch = branch;
    m->branch_day = day;
  } else {
    destroy_htable(branch);
  }
}

// Adds every day log of the month to b, noting in m what was read.
static int add_month(int year, int month, struct bloom *b, anywhen_month_filter *m) {
  destroy_htable(m->branch);
  m->branch = nullptr;
  m->branch_day = 0;
  m->days.assign(32, anywhen_day_mark{});
  std::string store = anywhen_host_path("anywhen/");
  int added = 0;
  bool whole = true;
  for (int day = 1; day <= 31; day++) {
    htable *branch = nullptr;
    int n = add_day_to_bloom(anywhen_day_log_path(year, month, day, &store), day, 0, &branch, b,
                             &m->days[day], &m->bytes_read);
    whole = whole && n >= 0;
    added += n > 0 ? n : 0;
    if (m->days[day].present)
      keep_branch(m, day, branch);
    else
      destroy_htable(branch);
  }
  return whole ? added : -1;
}

// Adds to the month's filter what was appended to its logs since they were
// read; false when a log changed otherwise, and the filter needs rebuilding.
static bool extend_month(int year, int month, anywhen_month_filter *m) {
  std::string store = anywhen_host_path("anywhen/");
  for (int day = 1; day <= 31; day++) {
    anywhen_day_mark &d = m->days[day];
    std::string log_path = anywhen_day_log_path(year, month, day, &store);
    struct stat st;
    if (stat(log_path.c_str(), &st) != 0) {
      if (d.present) return false;
      continue;
    }
    if (d.present && ((uint64_t)st.st_dev != d.dev || (uint64_t)st.st_ino != d.ino ||
                      st.st_size < d.size || (st.st_size > d.size && d.resume < 0)))
      return false;
    if (d.present && st.st_size == d.size) continue;
    if (d.present && day == m->branch_day) {
      if (add_day_to_bloom(log_path, day, d.resume, &m->branch, &m->filter, &d, &m->bytes_read) < 0)
        return false;
      continue;
    }
    // A new log, or one whose branch table is not kept: read whole again
    // (adding a key twice changes nothing).
    htable *branch = nullptr;
    if (add_day_to_bloom(log_path, day, 0, &branch, &m->filter, &d, &m->bytes_read) < 0) {
      destroy_htable(branch);
      return false;
    }
    if (d.present)
      keep_branch(m, day, branch);
    else
      destroy_htable(branch);
  }
  return true;
}

int anywhen_add_month_to_bloom(int year, int month, struct bloom *b) {
  anywhen_month_filter scratch{};
  int added = add_month(year, month, b, &scratch);
  destroy_htable(scratch.branch);
  return added;
}

// Splits a query: the path before the byte ahead of the first "@", and what
// follows the byte after it. False without "@".
static bool split_query(const char *query, std::string &path, std::string &when) {
  const char *at = query ? strchr(query, '@') : nullptr;
  if (!at) return false;
  path.assign(query, at > query ? at - query - 1 : 0);
  when = at[1] ? at + 2 : "";
  return true;
}

static bool digits(const std::string &s, size_t at, size_t n, int *out) {
  *out = 0;
  for (size_t i = at; i < at + n; i++) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    *out = *out * 10 + (s[i] - '0');
  }
  return true;
}

struct anywhen_day {
  int year, month, day;
};

// "YYYY-MM-DD" at the start of s, with a month 1..12 and a day 1..31.
static bool parse_date(const std::string &s, anywhen_day *d) {
  return digits(s, 0, 4, &d->year) && s.size() > 4 && s[4] == '-' && digits(s, 5, 2, &d->month) &&
         s.size() > 7 && s[7] == '-' && digits(s, 8, 2, &d->day) && d->month >= 1 &&
         d->month <= 12 && d->day >= 1 && d->day <= 31;
}

// A moment: its first 19 bytes with the separators at 10, 13 and 16 taken as
// "_", ":" and ":"; false unless date and time are digits in range.
static bool parse_moment(std::string &s, anywhen_day *d) {
  if (s.size() < (size_t)ANYWHEN_MOMENT_LENGTH) return false;
  s.resize(ANYWHEN_MOMENT_LENGTH);
  s[10] = '_';
  s[13] = s[16] = ':';
  int h, m, sec;
  return parse_date(s, d) && digits(s, 11, 2, &h) && digits(s, 14, 2, &m) &&
         digits(s, 17, 2, &sec) && h < 24 && m < 60 && sec < 61;
}

static std::string date_text(const anywhen_day &d) {
  char s[32];
  snprintf(s, sizeof s, "%04d-%02d-%02d", d.year, d.month, d.day);
  return s;
}

// The day's log, or the nearest earlier one: day 1 steps to day 31 of the
// month before. Gives up (false) after day 1 of a month up to April of a year
// up to the first year of the history. A year past the latest one that can
// hold a log (2030, or the current year once later) is taken as that year,
// so that no query walks back through centuries.
static bool find_day_log(anywhen_day *d, std::string *log_path) {
  int latest = std::max(ANYWHEN_LATEST_YEAR, anywhen_now().year);
  if (d->year > latest) d->year = latest;
  std::string store = anywhen_host_path("anywhen/");
  for (;;) {
    *log_path = anywhen_day_log_path(d->year, d->month, d->day, &store);
    if (anywhen_host_file_exists(*log_path)) return true;
    if (d->day == 1 && d->month <= 4 && d->year <= ANYWHEN_FIRST_YEAR) return false;
    if (--d->day == 0) {
      d->day = 31;
      if (--d->month == 0) {
        d->month = 12;
        d->year--;
      }
    }
  }
}

// The first year with a month folder in the store, or 0 when there is none.
static int first_recorded_year() {
  int first = 0;
  if (DIR *dir = hio_opendir(anywhen_host_path("anywhen").c_str())) {
    while (struct dirent *e = readdir(dir)) {
      int year, month;
      std::string name = e->d_name;
      if (name.size() == 7 && digits(name, 0, 4, &year) && name[4] == '-' &&
          digits(name, 5, 2, &month) && (first == 0 || year < first))
        first = year;
    }
    closedir(dir);
  }
  return first;
}

static void push_entry(lua_State *L, int *n, const std::string &s) {
  lua_pushlstring(L, s.data(), s.size());
  lua_rawseti(L, -2, ++*n);
}

int anywhen_list_by_loc(lua_State *L, const char *path) {
  lua_newtable(L);
  int first = first_recorded_year();
  if (!path || first == 0) return 1;
  if (first < ANYWHEN_FIRST_YEAR) first = ANYWHEN_FIRST_YEAR;
  int n = 0;
  for (int year = first; year <= anywhen_now().year; year++) {
    for (int month = 1; month <= 12; month++) {
      if (!anywhen_check_location_by_month(path, year, month)) continue;
      for (int day = 1; day <= 31; day++)
        if (anywhen_check_location_by_day(path, year, month, day))
          push_entry(L, &n, date_text({year, month, day}));
    }
  }
  return 1;
}

int anywhen_list_by_day(lua_State *L, const char *query) {
  std::string path, date;
  anywhen_day d;
  if (!split_query(query, path, date) || path.empty() ||
      date.size() != (size_t)ANYWHEN_DATE_LENGTH || !parse_date(date, &d))
    return 0;
  bool file = get_ext(path.c_str())[0] != 0;
  if (!file && (path.empty() || path.back() != '/')) path += '/';
  lua_newtable(L);
  if (!anywhen_check_location_by_day(path.c_str(), d.year, d.month, d.day)) return 1;
  day_log_lines r;
  if (!day_log_open(&r, anywhen_day_log_path(d.year, d.month, d.day).c_str())) return 1;

  text_set seen;  // paths up to a first 0 byte, as a zero-terminated key ends
  std::string moment = date + "_00:00:00", last;
  const std::string_view info = "/.info.pod";
  std::string_view line;
  int n = 0;
  while (n < ANYWHEN_MAX_MOMENTS && day_log_next(&r, &line)) {
    char kind = line[0];
    if (kind == '@') {
      std::string_view m = mark_moment(line);
      if (!m.empty()) moment.assign(m);
      continue;
    }
    std::string_view p = line_path(line);
    if (p.empty()) continue;
    bool report = false;
    if (file) {
      report = (kind == '+' || kind == '$') && p == path;
    } else if (kind == '-') {
      if (auto at = seen.find(up_to_nul(p)); at != seen.end()) seen.erase(at);
    } else if (kind == ':') {
      seen.emplace(up_to_nul(p));
    } else if ((kind == '+' || kind == '$') && !seen.contains(up_to_nul(p))) {
      seen.emplace(up_to_nul(p));
      std::string_view holder = parent_folder(p);
      bool info_pod = p.size() > info.size() && p.ends_with(info);
      report = holder == path || (info_pod && parent_folder(holder) == path);
    }
    if (report && moment != last) {
      push_entry(L, &n, moment.substr(11));
      last = moment;
    }
  }
  // moments found before a read failed are not all there are
  if (!day_log_close(&r)) {
    lua_pop(L, 1);
    lua_newtable(L);
  }
  return 1;
}

int anywhen_list_by_folder_moment(lua_State *L, const char *query) {
  std::string folder, moment;
  anywhen_day d;
  if (!split_query(query, folder, moment) || folder.empty() ||
      moment.size() != (size_t)ANYWHEN_MOMENT_LENGTH || !parse_moment(moment, &d))
    return 0;
  lua_newtable(L);
  std::string log_path;
  if (!find_day_log(&d, &log_path)) return 1;
  day_log_lines r;
  if (!day_log_open(&r, log_path.c_str())) return 1;

  std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  listing *l = create_listing();
  std::unordered_set<std::string> listed;  // the listing's entries, to find them at once
  std::string child;
  std::string_view line;
  while (day_log_next(&r, &line)) {
    char kind = line[0];
    if (kind == '@') {
      if (mark_moment(line) > moment) break;
      continue;
    }
    std::string_view p = line_path(line);
    if (p.size() <= prefix.size() || !p.starts_with(prefix)) continue;
    child.assign(p.substr(prefix.size()));
    if (child.back() == '/') child.pop_back();
    if (child.empty() || child[0] == '.' || child.find('/') != std::string::npos) continue;
    if (get_ext(child.c_str())[0] == 0) child += '/';
    child.resize(strlen(child.c_str()));  // as the listing compares it
    auto at = listed.find(child);
    if (kind == '-') {
      if (at != listed.end()) {
        listing_del(l, child.c_str());
        listed.erase(at);
      }
    } else if (at == listed.end()) {
      pbuffer *b = create_buffer_from_str(child.c_str());
      if (listing_add(l, b))
        listed.insert(child);
      else
        destroy_buffer(b);
    }
  }
  // a listing read in part may name files that were gone at the moment
  if (!day_log_close(&r)) {
    destroy_listing(l);
    l = create_listing();
  }
  listing_sort(l);
  int n = 0;
  for (int i = 0; i < l->count; i++) {
    std::string name = to_cstr(l->entries[i]);
    if (name.back() == '/') name.pop_back();
    push_entry(L, &n, name);
  }
  destroy_listing(l);
  return 1;
}

// Hex text to bytes, two digits a byte; an odd last digit is ignored.
static pbuffer *hex_to_buffer(const std::string &hex) {
  pbuffer *b = create_empty_buffer((int32_t)(hex.size() / 2 + 1), 'p');
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bwrite_uint8(hex_digit_to_int[(uint8_t)hex[i]] * 16 + hex_digit_to_int[(uint8_t)hex[i + 1]], b);
  return b;
}

pbuffer *anywhen_fetch(const char *query) {
  std::string path, moment;
  anywhen_day d;
  if (!split_query(query, path, moment) || path.empty() || !parse_moment(moment, &d))
    return nullptr;
  std::string log_path;
  if (!find_day_log(&d, &log_path)) return nullptr;
  day_log_lines r;
  if (!day_log_open(&r, log_path.c_str())) return nullptr;

  std::string hash, delta_hex;
  bool collecting = false;
  std::string_view line;
  while (day_log_next(&r, &line)) {
    char kind = line[0];
    if (kind == '|') {
      // Every line of a delta but its last holds a whole line of bytes: a
      // line after a shorter one belongs to no record of this one.
      std::string_view hex = line.substr(std::min<size_t>(2, line.size()));
      if (collecting) delta_hex.append(hex);
      collecting = collecting && hex.size() == 2 * ANYWHEN_DELTA_LINE_BYTES;
      continue;
    }
    collecting = false;
    if (kind == '@') {
      if (mark_moment(line) > moment) break;
      continue;
    }
    if ((kind == '$' || kind == ':' || kind == '+') && line_path(line) == path) {
      hash.assign(line.substr(2, ANYWHEN_HASH_DIGITS));
      delta_hex.clear();
      collecting = kind == '+';
    } else if (kind == '-' && line_path(line) == path) {
      hash.clear();  // deleted: no version until the next write
      delta_hex.clear();
    }
  }
  // a version found before a read failed may not be the one of the moment
  if (!day_log_close(&r) || hash.empty()) return nullptr;
  pbuffer_owner version(anywhen_load_version(d.year, d.month, hash.c_str()));
  if (!version || delta_hex.empty()) return version.release();
  pbuffer_owner delta(hex_to_buffer(delta_hex));
  return apply_diff_checked(version->data, version->length, delta->data, delta->length);
}
