// The file history as processes see it: host writes, deletions and new
// folders over several fake days recorded in day logs, blobs and deltas, then
// listed and fetched back through the file API.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/config.h"
#include "base/host_commit.h"
#include "base/host_io.h"
#include "pod/murmur3.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/mount.h"
#include "pdisk/pfile.h"
#include "anywhen/anywhen.h"
#include "anywhen/anywhen_query.h"
#include "anywhen/anywhen_state.h"
#include "anywhen/anywhen_store.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/reference.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_log.h"

namespace fs = std::filesystem;

namespace {

// Deterministic bytes: text-like when mod is small, noise when it is 256.
std::string bytes(size_t n, uint32_t seed, int mod = 256) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = (char)(mod == 256 ? seed >> 16 : 'a' + (seed >> 16) % mod);
  }
  return s;
}

std::string hash_of(const std::string &s) {
  uint64_t h[2];
  murmurhash3_x64_128(s.data(), (int)s.size(), 0, h);
  char out[33];
  for (int i = 0; i < 16; i++)
    snprintf(out + 2 * i, 3, "%02x", (unsigned)(uint8_t)(h[i / 8] >> (8 * (i % 8))));
  return out;
}

// Lines that begin with start (or equal it, when exact).
int count_lines(const std::string &log, const std::string &start, bool exact = false) {
  int n = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    n += exact ? line == start : line.rfind(start, 0) == 0;
  return n;
}

struct History : kernel_fixture {
  static inline uint64_t now_ms = 0;
  static uint64_t fake_clock() { return now_ms; }
  temp_folder folder{"anywhen_test_"};
  std::string host = folder.path;

  static void SetUpTestSuite() { test_log_folder(); }

  void SetUp() override {
    kernel_fixture::SetUp();
    fs::create_directory(host + "/root");
    ASSERT_EQ(mount_host_path("/", (host + "/root").c_str()), 0);
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    snprintf(config.home, sizeof config.home, "%s/home", host.c_str());
    config.anywhen = 1;
    clock_test_source = fake_clock;
    at(2025, 3, 7, 0, 0, 0);
  }
  void TearDown() override {
    kernel_fixture::TearDown();
    clock_test_source = nullptr;
    config.anywhen = 0;
    config.home[0] = 0;
  }

  static void at(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    now_ms = (uint64_t)timegm(&t) * 1000;
  }
  void write(const char *path, const std::string &data) {
    pfile_entry *f = pfopen(path, "w");
    ASSERT_NE(f, nullptr) << path;
    bwrite(data.data(), 1, data.size(), f->data);
    ASSERT_EQ(pfclose(f), 0);
  }
  std::string store(const std::string &rel) const { return host + "/home/anywhen/" + rel; }
  std::string root(const std::string &rel) const { return host + "/root/" + rel; }
  std::string day_log(const char *month, const char *day) const {
    return read_file(store(std::string(month) + "/" + day + ".log"));
  }
  static std::string log_text() { return test_log_text(); }
  static std::string fetched(const std::string &query) {
    pbuffer_owner b(anywhen_fetch(query.c_str()));
    return b ? std::string((const char *)b->data, b->length) : "<none>";
  }
  // A history query's table as its entries joined by blanks, or "<nothing>".
  std::string listed(const char *fn, const std::string &arg) {
    return root_eval("local t = " + std::string(fn) + "('" + arg +
                     "') if t == nil then return '<nothing>' end return table.concat(t, ' ')");
  }
};

TEST_F(History, ScriptedDaysAreListedAndEveryVersionFetchedBack) {
  const std::string v1 = bytes(3000, 1, 20), v3 = bytes(5000, 3, 26);
  std::string v2 = v1;
  v2.replace(1000, 5, "HELLO");

  at(2025, 3, 7, 9, 0, 0);
  ASSERT_EQ(pmkdir("/docs"), 0);  // the day's first event: its log and branch
  write("/docs/a.txt", v1);
  at(2025, 3, 7, 9, 10, 0);
  write("/docs/a.txt", v2);
  at(2025, 3, 7, 9, 20, 0);
  ASSERT_EQ(pmkdir("/docs/sub"), 0);
  write("/docs/sub/b.lua", "print('b')");
  at(2025, 3, 7, 9, 30, 0);
  write("/docs/new.txt", "n1");
  at(2025, 3, 7, 9, 31, 0);
  write("/docs/new.txt", "n2");
  at(2025, 3, 8, 7, 0, 0);
  anywhen_open();  // a new session on the next day: its branch holds v2
  at(2025, 3, 8, 8, 0, 0);
  write("/docs/a.txt", v3);
  at(2025, 3, 8, 8, 30, 0);
  ASSERT_EQ(delete_path("/docs/sub/b.lua"), 0);
  at(2026, 1, 2, 10, 0, 0);
  write("/docs/c.txt", "c");

  std::string day1 = day_log("2025-03", "07");
  EXPECT_EQ(count_lines(day1, "$ " + hash_of(v1) + " /docs/a.txt"), 1);
  EXPECT_EQ(count_lines(day1, "+ " + hash_of(v1) + " /docs/a.txt"), 1);  // v2 as a delta
  EXPECT_EQ(count_lines(day1, "> /docs/sub"), 1);
  std::string day2 = day_log("2025-03", "08");
  EXPECT_EQ(count_lines(day2, ": " + hash_of(v2) + " /docs/a.txt"), 1);
  EXPECT_EQ(count_lines(day2, "^ /docs/sub/"), 1);
  EXPECT_EQ(count_lines(day2, "- /docs/sub/b.lua"), 1);
  EXPECT_EQ(count_lines(day2, "@ 2025-03-08_07:00:00 __start_session"), 1);

  // By location: every year from the first recorded one to today's, 2026
  // included. A folder counts on days a file new to that day was written in it.
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/docs/a.txt"), "2025-03-07 2025-03-08");
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/docs/c.txt"), "2026-01-02");
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/docs/"), "2025-03-07 2026-01-02");
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/docs/sub/"), "2025-03-07 2025-03-08");
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/nothing.txt"), "");

  // By day: a file's moments; a folder's new files, each once.
  EXPECT_EQ(listed("_list_anywhen_by_day", "/docs/a.txt @ 2025-03-07"), "09:00:00 09:10:00");
  EXPECT_EQ(listed("_list_anywhen_by_day", "/docs/new.txt @ 2025-03-07"), "09:30:00 09:31:00");
  EXPECT_EQ(listed("_list_anywhen_by_day", "/docs @ 2025-03-07"), "09:00:00 09:30:00");
  EXPECT_EQ(listed("_list_anywhen_by_day", "/docs @ 2025-03-08"), "");  // a.txt was in the branch
  EXPECT_EQ(listed("_list_anywhen_by_day", "/docs/a.txt @ 2025-03-09"), "");

  // By folder moment, folders first; a day without a log uses the last one.
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 2025-03-07_09:15:00"), "a.txt");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 2025-03-07_23:00:00"),
            "sub a.txt new.txt");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs/sub @ 2025-03-08_07:30:00"), "b.lua");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs/sub @ 2025-03-08_08:29:59"), "b.lua");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs/sub @ 2025-03-08_09:00:00"), "");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 2025-03-20_12:00:00"),
            "sub a.txt new.txt");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/ @ 2025-03-07_09:00:00"), "docs");
  // A far-off year starts from the newest log rather than walking back to it.
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 4050-01-01_00:00:00"),
            "sub a.txt c.txt new.txt");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 2024-01-01_00:00:00"), "");

  // Every version, byte for byte.
  struct {
    const char *query;
    std::string bytes;
  } versions[] = {
      {"/docs/a.txt @ 2025-03-07_08:59:59", "<none>"},  // before every line of that day
      {"/docs/a.txt @ 2025-03-07_09:00:00", v1},
      {"/docs/a.txt @ 2025-03-07_09:09:59", v1},
      {"/docs/a.txt @ 2025-03-07_09:10:00", v2},
      {"/docs/a.txt @ 2025-03-08_07:30:00", v2},  // through the day's branch
      {"/docs/a.txt @ 2025-03-08_08:00:00", v3},
      {"/docs/a.txt @ 2025-03-15_00:00:00", v3},        // the last log before that day
      {"/docs/a.txt @ 2025-03-31_23:59:60", v3},        // the last day and second of a month
      {"/docs/a.txt @ 2025-03-07_24:00:00", "<none>"},  // past the day's last hour
      {"/docs/a.txt|@|2025-03-07_09:10:00", v2},        // any separator bytes
      {"/docs/new.txt @ 2025-03-07_09:30:00", "n1"},
      {"/docs/new.txt @ 2025-03-07_09:31:00", "n2"},
      {"/docs/c.txt @ 2026-01-02_10:00:00", "c"},
      {"/docs/c.txt @ 2026-01-02_09:59:59", "<none>"},  // not there at the day's start
      {"/docs/c.txt @ 2099-06-01_00:00:00", "c"},       // far future: the newest log
      {"/docs/gone.txt @ 2025-03-07_12:00:00", "<none>"},
  };
  for (auto &v : versions) EXPECT_EQ(fetched(v.query), v.bytes) << v.query;
  // Through the file API: a Lua file's bytes come back as a plain string.
  EXPECT_EQ(root_eval("return _fetch_anywhen('/docs/sub/b.lua @ 2025-03-07_09:20:00')"),
            "print('b')");
  EXPECT_EQ(root_eval("return #_fetch_anywhen('/docs/a.txt @ 2025-03-07_09:10:00')"),
            std::to_string(v2.size()));
  EXPECT_EQ(root_eval("return fullpath('anywhen://docs/a.txt')"), "anywhen://docs/a.txt");

  // An independent LZ4 decodes every blob to a version named by its hash,
  // and every delta to the length of the version it makes.
  const std::string py = reference_python();
  const char *src = getenv("KVD_SOURCE_DIR");
  KVD_NEED_REFERENCE(reference_present(py), "Python (KVD_PYTHON)");
  KVD_NEED_REFERENCE(src, "the source tree (KVD_SOURCE_DIR)");
  std::string out = host + "/decoded";
  std::string cmd = py + " " + src + "/tests/anywhen/check_store.py " + store("") + " " + out;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, p)) report += line;
  ASSERT_EQ(pclose(p), 0) << report;
  // v2 and n2 are stored whole by the next day's branch.
  for (const std::string &v : {v1, v2, v3, std::string("print('b')"), std::string("n1"),
                               std::string("n2"), std::string("c")})
    EXPECT_EQ(read_file(out + "/" + hash_of(v)), v) << hash_of(v);
  EXPECT_EQ(count_lines(report, "blob "), 7) << report;
  EXPECT_EQ(count_lines(report, "delta /docs/a.txt " + std::to_string(v2.size())), 1) << report;
  EXPECT_EQ(count_lines(report, "delta /docs/new.txt 2 "), 1) << report;
}

// Whole version or delta: a delta is kept when at most 512 bytes, or at most
// 8192 bytes and a sixteenth of the file.
TEST_F(History, DeltasAreKeptOnlyWhenSmall) {
  const std::string big = bytes(100 * 1024, 7);
  std::string small_change = big, large_change = big;
  small_change.replace(50000, 3000, bytes(3000, 8));  // about 3000 bytes: under 6400
  large_change.replace(50000, 7000, bytes(7000, 9));  // about 7000 bytes: over 6400
  ASSERT_EQ(pmkdir("/start"), 0);                     // the day's log and branch
  write("/big.dat", big);
  write("/big.dat", small_change);
  write("/big.dat", large_change);
  write("/big.dat", large_change);  // unchanged: a delta of a few dozen bytes
  std::string log = day_log("2025-03", "07");
  EXPECT_EQ(count_lines(log, "$ " + hash_of(big) + " /big.dat"), 1);
  EXPECT_EQ(count_lines(log, "+ " + hash_of(big) + " /big.dat"), 1);
  EXPECT_EQ(count_lines(log, "$ " + hash_of(large_change) + " /big.dat"), 1);
  EXPECT_EQ(count_lines(log, "+ " + hash_of(large_change) + " /big.dat"), 1);
  EXPECT_EQ(fetched("/big.dat @ 2025-03-07_00:00:00"), large_change);
  // Four versions within one second: that moment is listed once.
  EXPECT_EQ(listed("_list_anywhen_by_day", "/big.dat @ 2025-03-07"), "00:00:00");

  // Equal contents share one blob.
  write("/one.txt", "same bytes");
  write("/two.txt", "same bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(store("blob")), fs::directory_iterator{}), 3);
  EXPECT_EQ(count_lines(day_log("2025-03", "07"), "$ " + hash_of("same bytes")), 2);

  // Files of 16 MiB or more are not kept; nothing under a *.bin folder is.
  // (Written on the host and reported as a write would be, skipping the
  // file layer's flush to disk.)
  for (auto [name, size] :
       {std::pair{"huge.dat", ANYWHEN_MAX_FILE}, {"almost.dat", ANYWHEN_MAX_FILE - 1}}) {
    std::ofstream(root(name), std::ios::binary) << std::string(size, 'z');
    anywhen_event(ANYWHEN_WRITE, (std::string("/") + name).c_str(), root(name).c_str());
  }
  ASSERT_EQ(pmkdir("/tools.bin"), 0);
  write("/tools.bin/x.txt", "x");
  log = day_log("2025-03", "07");
  EXPECT_EQ(count_lines(log, "$ " + hash_of(std::string(ANYWHEN_MAX_FILE - 1, 'z'))), 1);
  EXPECT_EQ(log.find("/huge.dat"), std::string::npos);
  EXPECT_EQ(log.find("/tools.bin/x.txt"), std::string::npos);
}

// A version is only named in the log once its bytes are on disk, and a delta
// only against a base that loads.
TEST_F(History, FailedBlobsAndMissingBasesLeaveNoDanglingRecords) {
  ASSERT_EQ(pmkdir("/d"), 0);  // creates the store
  fs::remove_all(store("blob"));
  std::ofstream(store("blob")) << "not a folder";
  write("/d/f.txt", "first");
  EXPECT_EQ(day_log("2025-03", "07").find("/d/f.txt"), std::string::npos);
  EXPECT_NE(log_text().find("[anywhen] couldn't write blob"), std::string::npos);

  fs::remove(store("blob"));
  write("/d/f.txt", "second");  // no base recorded: stored whole
  EXPECT_EQ(count_lines(day_log("2025-03", "07"), "$ " + hash_of("second") + " /d/f.txt"), 1);

  fs::remove(store("blob/" + hash_of("second") + ".lz4"));
  write("/d/f.txt", "third");  // the base is gone: stored whole again
  EXPECT_EQ(count_lines(day_log("2025-03", "07"), "$ " + hash_of("third") + " /d/f.txt"), 1);
  EXPECT_EQ(count_lines(day_log("2025-03", "07"), "+ "), 0);
  EXPECT_EQ(fetched("/d/f.txt @ 2025-03-07_01:00:00"), "third");

  // Damaged blobs give nothing.
  std::string blob = store("blob/" + hash_of("third") + ".lz4");
  std::string good = read_file(blob);
  for (std::string damaged :
       {good.substr(0, 6), good.substr(0, good.size() - 2),
        good.substr(0, 4) + std::string("\x10\x00\x00\x00", 4) + good.substr(8),
        good.substr(0, 4) + std::string("\xff\xff\xff\x7f", 4) + good.substr(8)}) {
    std::ofstream(blob, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_EQ(fetched("/d/f.txt @ 2025-03-07_01:00:00"), "<none>");
  }

  // A path with a line ending would forge records: it is not recorded.
  anywhen_event(ANYWHEN_DELETE, "/d/x\n$ 0123 /forged", nullptr);
  EXPECT_EQ(day_log("2025-03", "07").find("forged"), std::string::npos);
}

TEST_F(History, MalformedQueriesGiveNothing) {
  write("/q.txt", "q");
  for (const char *q : {"", "@", "/q.txt", "/q.txt @", "/q.txt @ 2025-03-0", "/q.txt @ 2025-13-07",
                        "/q.txt @ 2025-03-32", "/q.txt @ 2025-00-07", "/q.txt @ 20x5-03-07",
                        "/q.txt @ 2025-03-07_25:00:00", "/q.txt @ 2025-03-07_12:61:00",
                        "@ 2025-03-07_12:00:00", "/q.txt @ -025-03-07_12:00:00"}) {
    EXPECT_EQ(fetched(q), "<none>") << q;
    EXPECT_EQ(listed("_list_anywhen_folder_moment", q), "<nothing>") << q;
    std::string day = listed("_list_anywhen_by_day", q);
    EXPECT_TRUE(day == "<nothing>" || day == "") << q << ": " << day;
  }
  // The separators of a moment may be any byte; a day needs exactly 10 bytes.
  EXPECT_EQ(fetched("/q.txt @ 2025-03-07 00.00.00"), "q");
  EXPECT_EQ(listed("_list_anywhen_by_day", "/q.txt @ 2025-03-07x"), "<nothing>");
  EXPECT_EQ(listed("_list_anywhen_by_day", "/q.txt @ 2025-03-07"), "00:00:00");
  for (auto [year, month] : {std::pair{2023, 12}, {2025, 0}, {2025, 13}, {2124, 1}})
    EXPECT_EQ(anywhen_month_index(year, month), -1) << year << "-" << month;
  EXPECT_EQ(anywhen_check_location_by_day("/q.txt", 2025, 3, 0), 0);
  EXPECT_EQ(anywhen_check_location_by_day("/q.txt", 2025, 3, 7), 1);
}

// The month's filter is rebuilt after writes, deletions and new folders.
TEST_F(History, FiltersFollowEveryKindOfChange) {
  fs::create_directories(root("r"));
  std::ofstream(root("r/z.txt")) << "z";
  write("/w.txt", "w");  // the day's branch holds /r/z.txt
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/r/"), "");
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/m"), "");
  ASSERT_EQ(delete_path("/r/z.txt"), 0);
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/r/"), "2025-03-07");
  ASSERT_EQ(pmkdir("/m"), 0);
  EXPECT_EQ(listed("_list_anywhen_by_loc", "/m"), "2025-03-07");
  for (int i = 0; i < 3; i++) {
    write("/w.txt", "w" + std::to_string(i));
    EXPECT_EQ(anywhen_check_location_by_month("/w.txt", 2025, 3), 1);
  }
  EXPECT_TRUE(anywhen.monthly_bloom[anywhen_month_index(2025, 3)].built);
  EXPECT_FALSE(anywhen.monthly_bloom[anywhen_month_index(2026, 1)].initialised);
}

// After a change the month's filter reads only what was appended to its
// logs (a torn tail is read again once ended); a log cut short or replaced
// has it rebuilt, so that keys of lines gone are gone.
TEST_F(History, FiltersReadOnlyWhatWasAppended) {
  const anywhen_month_filter &m = anywhen.monthly_bloom[anywhen_month_index(2025, 3)];
  for (int i = 0; i < 200; i++) write(("/a" + std::to_string(i) + ".txt").c_str(), "a");
  EXPECT_EQ(anywhen_check_location_by_day("/a7.txt", 2025, 3, 7), 1);
  std::string log = store("2025-03/07.log");
  int64_t size = (int64_t)fs::file_size(log), read = m.bytes_read;
  EXPECT_EQ(read, size);
  std::ofstream(log, std::ios::binary | std::ios::app) << "$ " << hash_of("t") << " /tor";
  write("/late.txt", "late");  // cuts the torn line, then appends
  EXPECT_EQ(anywhen_check_location_by_day("/late.txt", 2025, 3, 7), 1);
  EXPECT_EQ(anywhen_check_location_by_day("/a7.txt", 2025, 3, 7), 1);
  EXPECT_EQ(anywhen_check_location_by_day("/tor", 2025, 3, 7), 0);
  // read again from the end of the last whole line
  EXPECT_EQ(m.bytes_read - read, (int64_t)fs::file_size(log) - size + 1);
  // cut short: the lines of /late.txt and of the a's from the 100th go
  std::string text = day_log("2025-03", "07");
  fs::resize_file(log, text.rfind('\n', text.find("/a100.txt")) + 1);
  int64_t before = m.bytes_read;
  write("/b.txt", "b");
  EXPECT_EQ(anywhen_check_location_by_day("/b.txt", 2025, 3, 7), 1);
  EXPECT_EQ(anywhen_check_location_by_day("/a99.txt", 2025, 3, 7), 1);
  EXPECT_EQ(anywhen_check_location_by_day("/late.txt", 2025, 3, 7), 0);
  EXPECT_EQ(anywhen_check_location_by_day("/a150.txt", 2025, 3, 7), 0);
  EXPECT_EQ(m.bytes_read - before, (int64_t)fs::file_size(log));
}

// A hash is 32 lower-case hex digits: every byte value in every place.
TEST(HistoryHash, IsThirtyTwoLowerCaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(anywhen_is_hash(good.c_str()));
  EXPECT_TRUE(anywhen_is_hash((good + "ZZ").c_str()));
  for (int at = 0; at < 32; at++) {
    for (int c = 0; c < 256; c++) {
      std::string s = good;
      s[at] = (char)c;
      bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      ASSERT_EQ(anywhen_is_hash(s.c_str()), digit) << "byte " << c << " at " << at;
    }
  }
}

// A path's keys go into the month's filter once a day however often it is
// written, and a folder's key as soon as any line of the day calls for it,
// also after lines that did not; a day's keys are its own, and the lines
// appended later are taken in the same way.
TEST_F(History, FiltersHoldEveryKeyOfEveryDayOnceWrittenOften) {
  std::string h = hash_of("x");
  auto version = [&](const std::string &path) { return "$ " + h + " " + path + "\n"; };
  std::string day7 = ": " + h + " /r/z.txt\n@ 2025-03-07_10:00:00\n" + version("/r/z.txt") +
                     version("/a/x.txt") + version("/a/x.txt") + "+ " + h + " /r/z.txt\n| 00\n" +
                     "- /b/y.txt\n> /m\n";
  std::string day8 = "@ 2025-03-08_10:00:00\n" + version("/a/x.txt");
  for (int i = 0; i < 3000; i++) day7 += version("/many/f" + std::to_string(i % 1500) + ".txt");
  fs::create_directories(store("2025-03"));
  std::ofstream(store("2025-03/07.log"), std::ios::binary) << day7;
  std::ofstream(store("2025-03/08.log"), std::ios::binary) << day8;
  struct key {
    const char *path;
    int day, held;
  };
  auto check = [&](std::initializer_list<key> keys) {
    for (const key &k : keys)
      EXPECT_EQ(anywhen_check_location_by_day(k.path, 2025, 3, k.day), k.held)
          << k.path << " on " << k.day;
  };
  check({{"/r/z.txt", 7, 1},
         {"/r/", 7, 0},
         {"/a/x.txt", 7, 1},
         {"/a/", 7, 1},
         {"/b/", 7, 1},
         {"/b/y.txt", 7, 0},
         {"/m", 7, 1},
         {"/", 7, 1},
         {"/a/x.txt", 8, 1},
         {"/a/", 8, 1},
         {"/r/z.txt", 8, 0},
         {"/many/", 8, 0}});
  for (int i = 0; i < 1500; i++)
    ASSERT_EQ(
        anywhen_check_location_by_day(("/many/f" + std::to_string(i) + ".txt").c_str(), 2025, 3, 7),
        1)
        << i;
  // appended: a branch path written again still leaves its folder out, a
  // new file of that folder puts it in
  std::ofstream(store("2025-03/07.log"), std::ios::binary | std::ios::app)
      << version("/r/z.txt") << version("/r/new.txt");
  invalidate_bloom_by_month(2025, 3);
  check({{"/r/new.txt", 7, 1}, {"/r/", 7, 1}, {"/r/", 8, 0}, {"/a/", 7, 1}});
  // a whole build gives the same answers
  anywhen_free_filters();
  check({{"/r/new.txt", 7, 1}, {"/r/", 7, 1}, {"/r/z.txt", 7, 1}, {"/a/", 8, 1}, {"/r/", 8, 0}});
  struct bloom b {};
  ASSERT_EQ(bloom_init(&b, ANYWHEN_BLOOM_ENTRIES, ANYWHEN_BLOOM_ERROR), 0);
  // every key taken in is counted, whether it was new to the filter or not:
  // on day 7 the versions' paths and their folders (not for the branch path
  // /r/z.txt, written three times), the deletion's folder, the new folder
  // and its parent; on day 8 a path and its folder; two keys each
  int paths = 6 + 3000, folders = paths - 3;
  EXPECT_EQ(anywhen_add_month_to_bloom(2025, 3, &b), 2 * (paths + folders + 1 + 2 + 2));
  bloom_free(&b);
}

// The daily branch takes what a path can name on host folders: no hidden
// names, names a path cannot hold, *.bin folders or links to folders.
TEST_F(History, DailyBranchWalksHostFoldersSafely) {
  fs::create_directories(root("sub/inner"));
  fs::create_directories(root("tools.bin"));
  for (const char *f : {"keep.txt", ".hidden.txt", "bad name.txt", "sub/s.txt", "sub/inner/i.txt",
                        "tools.bin/t.txt"})
    std::ofstream(root(f)) << f;
  fs::create_directory_symlink(root("sub"), root("linkdir"));
  fs::create_symlink(root("keep.txt"), root("linkfile.txt"));
  ASSERT_EQ(pmkdir("/made"), 0);
  std::string log = day_log("2025-03", "07");
  for (const char *line :
       {": HASH /keep.txt", ": HASH /linkfile.txt", "^ /sub/", ": HASH /sub/s.txt", "^ /sub/inner/",
        ": HASH /sub/inner/i.txt", "> /made"}) {
    std::string l = line;
    if (l.find("HASH") != std::string::npos) {
      std::string rel = l.substr(7);
      l = ": " + hash_of(read_file(root(rel.substr(1)))) + " " + rel;
    }
    EXPECT_EQ(count_lines(log, l, true), 1) << line;
  }
  for (const char *absent : {"hidden", "bad name", "tools.bin", "linkdir"})
    EXPECT_EQ(log.find(absent), std::string::npos) << absent;
  EXPECT_EQ(fetched("/sub/inner/i.txt @ 2025-03-07_12:00:00"), "sub/inner/i.txt");
}

TEST_F(History, TooDeepABranchStopsTheWalkNotTheProgram) {
  std::string deep = root("deep");
  fs::create_directory(deep);
  for (int i = 0; i < ANYWHEN_MAX_DEPTH + 5; i++) fs::create_directory(deep += "/d");
  ASSERT_EQ(pmkdir("/after"), 0);
  std::string log = day_log("2025-03", "07");
  EXPECT_EQ(count_lines(log, "^ /deep"), ANYWHEN_MAX_DEPTH);
  EXPECT_EQ(count_lines(log, "> /after"), 1);
  EXPECT_NE(log_text().find("** anywhen exceeded maximum depth (1024). circular mount?"),
            std::string::npos);
}

TEST_F(History, NothingIsRecordedWhileTheSettingIsOff) {
  config.anywhen = 0;
  write("/off.txt", "x");
  anywhen_open();
  EXPECT_FALSE(fs::exists(store("")));
  config.anywhen = 1;
  anywhen_event(ANYWHEN_OPEN_LOG, nullptr, nullptr);  // the log and its branch only
  std::string log = day_log("2025-03", "07");
  EXPECT_EQ(log, ": " + hash_of("x") + " /off.txt\n");
}

}  // namespace

namespace {

TEST_F(History, TornLastLineDoesNotSwallowTheNextRecord) {
  at(2025, 6, 10, 10, 30, 0);
  write("/big.txt", "first");
  // a kill in the middle of the next append leaves half a line
  std::string log = store("2025-06/10.log");
  std::ofstream(log, std::ios::binary | std::ios::app) << "@ 2025-06-10_10:4";
  EXPECT_EQ(fetched("/big.txt @ 2025-06-10_10:45:00"), "first");
  at(2025, 6, 10, 11, 0, 0);
  anywhen_open();  // the next run's time mark
  write("/big.txt", std::string(2000, 'x'));
  EXPECT_EQ(fetched("/big.txt @ 2025-06-10_10:45:00"), "first");
  EXPECT_EQ(fetched("/big.txt @ 2025-06-10_11:00:00"), std::string(2000, 'x'));
  EXPECT_EQ(count_lines(day_log("2025-06", "10"), "@ 2025-06-10_11:00:00 __start_session", true), 1)
      << day_log("2025-06", "10");
}

// A record cut short (a full disk mid-append) is cut off before the next
// one: its text never becomes a line, so the path cut to "/docs/quarte"
// names no file in listings or fetches.
TEST_F(History, TornRecordIsCutBeforeTheNextAppend) {
  at(2025, 6, 10, 10, 30, 0);
  ASSERT_EQ(pmkdir("/docs"), 0);
  write("/docs/quarter.txt", "q1");
  std::string log = store("2025-06/10.log");
  std::ofstream(log, std::ios::binary | std::ios::app)
      << "@ 2025-06-10_10:40:00\n$ " << hash_of("q1") << " /docs/quarte";
  at(2025, 6, 10, 11, 0, 0);
  write("/docs/other.txt", "o");
  std::string day = day_log("2025-06", "10");
  EXPECT_EQ(day.find("/docs/quarte\n"), std::string::npos) << day;
  EXPECT_EQ(count_lines(day, "@ 2025-06-10_11:00:00", true), 1);
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/docs @ 2025-06-10_12:00:00"),
            "other.txt quarter.txt");
  EXPECT_EQ(fetched("/docs/quarte @ 2025-06-10_12:00:00"), "<none>");
  EXPECT_EQ(fetched("/docs/other.txt @ 2025-06-10_12:00:00"), "o");
  // a log that is one torn line only is emptied, not removed
  std::ofstream(store("2025-06/11.log"), std::ios::binary) << "$ " << hash_of("q1") << " /x";
  at(2025, 6, 11, 9, 0, 0);
  write("/docs/other.txt", "o2");
  EXPECT_EQ(day_log("2025-06", "11").find(" /x"), std::string::npos);
  EXPECT_EQ(fetched("/docs/other.txt @ 2025-06-11_10:00:00"), "o2");
}

TEST_F(History, DamagedButDecodableVersionsGiveNothing) {
  write("/v.txt", "original text");
  std::string blob = store("blob/" + hash_of("original text") + ".lz4");
  std::string bytes = read_file(blob);
  // the last literal byte changed: the block still decodes to 13 bytes
  bytes.back() = char(bytes.back() ^ 1);
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(fetched("/v.txt @ 2025-03-07_01:00:00"), "<none>");
  EXPECT_NE(log_text().find("[anywhen] damaged version " + hash_of("original text")),
            std::string::npos);
}

TEST_F(History, DeletionsAreRecordedOnlyWhenTheyHappen) {
  at(2025, 3, 7, 9, 0, 0);
  ASSERT_EQ(pmkdir("/full"), 0);
  write("/full/f.txt", "kept");
  write("/gone.txt", "short-lived");
  at(2025, 3, 7, 10, 0, 0);
  delete_path("/full");         // refused: the folder has contents
  delete_path("/missing.txt");  // nothing there
  delete_path("/gone.txt");
  std::string day = day_log("2025-03", "07");
  EXPECT_EQ(count_lines(day, "- /full", true), 0);
  EXPECT_EQ(count_lines(day, "- /missing.txt", true), 0);
  EXPECT_EQ(count_lines(day, "- /gone.txt", true), 1);
  EXPECT_EQ(fetched("/gone.txt @ 2025-03-07_09:30:00"), "short-lived");
  EXPECT_EQ(fetched("/gone.txt @ 2025-03-07_10:30:00"), "<none>");
  EXPECT_EQ(listed("_list_anywhen_folder_moment", "/ @ 2025-03-07_10:30:00"), "full");
  at(2025, 3, 7, 11, 0, 0);
  write("/gone.txt", "back");
  EXPECT_EQ(fetched("/gone.txt @ 2025-03-07_11:30:00"), "back");
}

TEST_F(History, NewFoldersAreRecordedOnlyWhenMade) {
  at(2025, 3, 7, 9, 0, 0);
  write("/f.txt", "in the way");
  ASSERT_EQ(pmkdir("/there"), 0);
  ASSERT_EQ(pmkdir("/locked"), 0);
  fs::permissions(root("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // a parent that refuses only refuses where permissions hold (not for root)
  const bool locked_refuses = access(root("locked").c_str(), W_OK) != 0;
  at(2025, 3, 7, 10, 0, 0);
  for (const char *path : {"/there", "/f.txt", "/f.txt/sub", "/no/sub", "/locked/sub"}) {
    if (std::string(path) == "/locked/sub" && !locked_refuses) continue;
    EXPECT_NE(pmkdir(path), 0) << path;
  }
  ASSERT_EQ(pmkdir("/made"), 0);
  fs::permissions(root("locked"), fs::perms::owner_all);
  std::string day = day_log("2025-03", "07");
  for (const char *path : {"/there", "/locked", "/made"})
    EXPECT_EQ(count_lines(day, std::string("> ") + path, true), 1) << path;
  for (const char *path : {"/f.txt", "/f.txt/sub", "/no/sub", "/locked/sub"})
    EXPECT_EQ(count_lines(day, std::string("> ") + path, true), 0) << path;
  EXPECT_TRUE(fs::is_regular_file(root("f.txt")));
  EXPECT_FALSE(fs::exists(root("no")));
}

}  // namespace

namespace {

// One host call fails at each step of a file's life (the file's own write,
// the version's blob, the day log's record, the renames, the read of the
// new version): the file holds what its close reported, and the history
// gives at every step's moment what the file held then, or what it gave
// the moment before.
TEST_F(History, FailedCallsLeaveEveryMomentFetchingWhatTheFileHeld) {
  ASSERT_EQ(pmkdir("/d"), 0);
  std::string held = bytes(3000, 1, 20);
  write("/d/f.txt", held);
  std::vector<std::pair<std::string, std::string>> moments;  // moment, bytes held then
  int step = 0;
  for (hio_call fail : {HIO_WRITE, HIO_RENAME, HIO_READ, HIO_FSYNC, HIO_OPEN})
    for (int nth = 1; nth <= 3; nth++, step++) {
      SCOPED_TRACE("call " + std::to_string(fail) + " failing at " + std::to_string(nth));
      std::string next = held;
      if (step % 2)  // a small change is kept as a delta, a large one whole
        next.replace(size_t(step * 50), 5, "CHANG");
      else
        next = bytes(3000, uint32_t(100 + step), 20);
      at(2025, 3, 7, 10, step, 0);
      hio_fail(fail, nth, fail == HIO_WRITE ? ENOSPC : EIO);
      pfile_entry *f = pfopen("/d/f.txt", "w");
      bool saved = false;
      if (f) {
        bwrite(next.data(), 1, next.size(), f->data);
        saved = pfclose(f) == 0;
      }
      hio_reset();
      if (saved) held = next;
      EXPECT_TRUE(read_file(root("d/f.txt")) == held);
      char moment[32];
      snprintf(moment, sizeof moment, "2025-03-07_10:%02d:00", step);
      moments.push_back({moment, held});
    }
  // A step whose version the history could not take (its read, its blob or
  // its record failed) leaves the moment before in force: never nothing,
  // never bytes the file did not hold.
  at(2025, 3, 7, 12, 0, 0);
  std::string before = fetched("/d/f.txt @ 2025-03-07_09:59:59");
  EXPECT_EQ(before.size(), 3000u);
  for (auto &[moment, bytes_then] : moments) {
    std::string got = fetched("/d/f.txt @ " + moment);
    EXPECT_TRUE(got == bytes_then || got == before) << moment;
    before = got;
  }
  // every listed moment is one of them: none gives nothing
  std::string listed_moments = listed("_list_anywhen_by_day", "/d/f.txt @ 2025-03-07");
  std::istringstream in(listed_moments);
  for (std::string m; in >> m;) EXPECT_NE(fetched("/d/f.txt @ 2025-03-07_" + m), "<none>") << m;
  // no line of the log is a piece of a record
  std::istringstream log(day_log("2025-03", "07"));
  for (std::string line; std::getline(log, line);)
    EXPECT_NE(std::string("@$:^+|->").find(line.substr(0, 1)), std::string::npos) << line;
}

// A cartridge's write-back that is the day's first event: the day's branch
// holds the cartridge as the day began, the write-back its new bytes.
TEST_F(History, ACartridgeWrittenBackFirstInADayKeepsTheDaysStart) {
  EXPECT_EQ(root_eval("mkdir('/c.kvd') return store('/c.kvd/main.lua', 'old')"), "nil");
  flush_dirty_mounts_immediately();
  const std::string old = read_file(root("c.kvd"));
  at(2025, 3, 8, 10, 0, 0);
  EXPECT_EQ(root_eval("return store('/c.kvd/main.lua', 'new')"), "nil");
  flush_dirty_mounts_immediately();
  const std::string now = read_file(root("c.kvd"));
  ASSERT_NE(now, old);
  EXPECT_TRUE(fetched("/c.kvd @ 2025-03-08_09:00:00") == old);
  EXPECT_TRUE(fetched("/c.kvd @ 2025-03-08_10:00:00") == now);
}

// Seeded runs of writes with host calls of every kind failing at random:
// each file holds what its last reported save wrote, every moment the
// history lists for it fetches exactly what the file held then, and every
// other moment fetches something it held, or nothing.
TEST_F(History, RandomFailuresLeaveEveryListedMomentExact) {
  ASSERT_EQ(pmkdir("/d"), 0);
  const char *names[] = {"/d/a.txt", "/d/b.txt", "/d/c.txt"};
  std::map<std::string, std::string> now;  // what each file's last reported save wrote
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // each file's moments of the day, and what it held at each (first, what
    // it held when the day began)
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> held;
    for (const char *name : names) held[name].push_back({"00:00:00", read_file(root(name + 1))});
    uint32_t r = seed;
    auto pick = [&](uint32_t n) { return ((r = r * 1103515245u + 12345u) >> 16 & 0x7fff) % n; };
    int second = 0;
    // the commit worker forces each step's files while this thread waits,
    // so that its fsyncs draw their failures in one order
    host_commit_drain();
    hio_fail_randomly(~0u, seed, 8);
    for (int step = 0; step < 150; step++, host_commit_drain()) {
      host_commit_hold(true);
      at(2025, 3, 7 + int(seed), 1 + second / 3600, second / 60 % 60, second % 60);
      second++;
      if (pick(25) == 0) anywhen_open();  // a new session
      std::string name = names[pick(3)];
      std::string next = now.count(name) ? now[name] : "";
      if (next.empty() || pick(3) == 0)
        next = bytes(500 + pick(3000), seed * 1000 + uint32_t(step), 20);
      else
        next.replace(pick(uint32_t(next.size() - 8)), 8, bytes(8, uint32_t(step), 20));
      if (pfile_entry *f = pfopen(name.c_str(), "w")) {
        bwrite(next.data(), 1, next.size(), f->data);
        if (pfclose(f) == 0) now[name] = next;
      }
      std::string there = read_file(root(name.substr(1)));
      EXPECT_TRUE(there == (now.count(name) ? now[name] : "<none>")) << name;
      char moment[32];
      snprintf(moment, sizeof moment, "%02d:%02d:%02d", 1 + (second - 1) / 3600,
               (second - 1) / 60 % 60, (second - 1) % 60);
      held[name].push_back({moment, there});
    }
    EXPECT_GT(hio_injected(), 40);
    hio_reset();
    char day[32];
    snprintf(day, sizeof day, "2025-03-%02d", 7 + int(seed));
    for (auto &[name, moments] : held) {
      SCOPED_TRACE(name);
      std::string listed_moments = listed("_list_anywhen_by_day", name + " @ " + day);
      std::set<std::string> listed_set;
      std::istringstream in(listed_moments);
      for (std::string m; in >> m;) listed_set.insert(m);
      EXPECT_FALSE(listed_set.empty());
      for (auto &[moment, bytes_then] : moments) {
        std::string got = fetched(name + " @ " + day + "_" + moment);
        if (listed_set.count(moment)) {
          EXPECT_TRUE(got == bytes_then) << moment;
        } else {
          bool some = got == "<none>";
          for (auto &[m2, b2] : moments) some = some || (m2 <= moment && got == b2);
          EXPECT_TRUE(some) << moment;
        }
      }
    }
  }
}

// A new file whose rename fails is not listed at all, and a version that
// could not be read is not recorded: no moment gives nothing or an empty
// file.
TEST_F(History, UnsavedNewFilesAndUnreadVersionsAreNotListed) {
  ASSERT_EQ(pmkdir("/d"), 0);
  hio_fail(HIO_RENAME, 1, EIO);
  pfile_entry *f = pfopen("/d/new.txt", "w");
  ASSERT_NE(f, nullptr);
  bwrite("new", 1, 3, f->data);
  EXPECT_NE(pfclose(f), 0);
  EXPECT_EQ(listed("_list_anywhen_by_day", "/d/new.txt @ 2025-03-07"), "");
  EXPECT_EQ(read_file(root("d/new.txt")), "<none>");

  write("/d/r.txt", "first");
  at(2025, 3, 7, 1, 0, 0);
  hio_fail(HIO_READ, 1, EIO);
  write("/d/r.txt", "second, saved but not read back");
  EXPECT_EQ(read_file(root("d/r.txt")), "second, saved but not read back");
  EXPECT_EQ(day_log("2025-03", "07").find(hash_of("")), std::string::npos);
  EXPECT_EQ(fetched("/d/r.txt @ 2025-03-07_01:00:00"), "first");
}

// A record whose write fails leaves no piece of it in the log (here a delta
// of several lines, half of it written), and the failure is logged.
TEST_F(History, AFailedRecordWriteLeavesNoPieceOfIt) {
  std::string v1 = bytes(3000, 7, 20), v2 = v1;
  v2.replace(1000, 200, bytes(200, 8, 20));
  write("/p.txt", v1);
  const std::string before = day_log("2025-03", "07");
  at(2025, 3, 7, 0, 5, 0);
  hio_fail(HIO_WRITE, 2, ENOSPC);  // the file's own write succeeds, its record's fails
  write("/p.txt", v2);
  EXPECT_TRUE(day_log("2025-03", "07") == before);
  EXPECT_NE(log_text().find("could not write a record"), std::string::npos);
  at(2025, 3, 7, 0, 6, 0);
  write("/q.txt", "q");
  EXPECT_TRUE(fetched("/p.txt @ 2025-03-07_00:05:00") == v1);
  EXPECT_EQ(fetched("/q.txt @ 2025-03-07_00:06:00"), "q");
}

// A record whose write fails and whose cut-back fails too: no later record
// is ever joined to its piece. Nothing more is appended to the log until the
// piece is cut off; what was written whole before stays fetchable.
TEST_F(History, AFailedCutBackHoldsTheLogUntilItIsCut) {
  std::string v1 = bytes(3000, 7, 20), v2 = v1;
  v2.replace(1000, 200, bytes(200, 8, 20));
  write("/p.txt", v1);
  const std::string whole = day_log("2025-03", "07");
  size_t mark = test_log_end();
  at(2025, 3, 7, 0, 5, 0);
  hio_fail(HIO_WRITE, 2, ENOSPC);  // the file's own write succeeds, its record's fails
  hio_fail(HIO_FTRUNCATE, 1, EIO);
  write("/p.txt", v2);
  hio_reset();
  std::string torn = day_log("2025-03", "07");
  ASSERT_GT(torn.size(), whole.size());  // half of the record stays
  EXPECT_NE(test_log_since(mark).find("nothing more is written to it until its torn end is cut"),
            std::string::npos);
  // the cut fails again: the next record is not written at all
  at(2025, 3, 7, 0, 6, 0);
  hio_fail(HIO_FTRUNCATE, 1, EIO);
  write("/q.txt", "q");
  hio_reset();
  EXPECT_EQ(day_log("2025-03", "07"), torn);
  EXPECT_NE(test_log_since(mark).find("keeps a torn record that could not be cut"),
            std::string::npos);
  // once cut, records follow the whole ones
  at(2025, 3, 7, 0, 7, 0);
  write("/q.txt", "q2");
  std::string after = day_log("2025-03", "07");
  EXPECT_EQ(after.substr(0, whole.size()), whole);
  EXPECT_EQ(after.substr(whole.size()).rfind("@ 2025-03-07_00:07:00\n", 0), 0u) << after;
  EXPECT_TRUE(fetched("/p.txt @ 2025-03-07_00:05:00") == v1);
  EXPECT_EQ(fetched("/q.txt @ 2025-03-07_00:07:00"), "q2");
}

// Files closed, versions stored, cartridges written back and downloads
// cached: none forces the disk on this thread. Each is in place when its
// call returns; the commit worker (held here until the end) forces them
// afterwards.
TEST_F(History, NoWriterForcesTheDiskOnTheMainThread) {
  ASSERT_EQ(pmkdir("/d"), 0);  // the day's log and branch
  host_commit_drain();
  const int64_t fsyncs = hio_count_this_thread(HIO_FSYNC), forced = host_commits.files_forced;
  host_commit_hold(true);
  const int files = 4;
  for (int i = 0; i < files; i++) {  // each a new version: a blob of its own
    std::string name = "/d/f" + std::to_string(i) + ".txt";
    write(name.c_str(), bytes(3000, uint32_t(60 + i)));
    EXPECT_TRUE(fs::exists(store("blob/" + hash_of(bytes(3000, uint32_t(60 + i))) + ".lz4")));
  }
  EXPECT_EQ(root_eval("mkdir('/c.kvd') return store('/c.kvd/main.lua', 'print(1)')"), "nil");
  flush_dirty_mounts_immediately();
  EXPECT_GT(fs::file_size(root("c.kvd")), 0u);
  root_eval("_cache_store('g', 'item', string.rep('i', 600))");
  EXPECT_EQ(read_file(host + "/home/cache/g/item"), std::string(600, 'i'));
  EXPECT_EQ(host_commits.files_forced - forced, 0);  // the worker has not run
  host_commit_drain();
  // the files, their blobs, the cartridge (and its blob) and the cached item
  EXPECT_GE(host_commits.files_forced - forced, 2 * files + 2 + 1);
  EXPECT_EQ(hio_count_this_thread(HIO_FSYNC) - fsyncs, 0);
}

// A stray delta line after a finished delta (a piece of a record that
// never got its head) is not joined to the record before it; a delta whose
// bytes still decode but no longer rebuild the version it was made for
// (here one letter of its literal text changed) gives nothing.
TEST_F(History, StrayOrDamagedDeltaLinesGiveNoOtherBytes) {
  std::string v1 = bytes(3000, 5, 20), v2 = v1;
  v2.replace(100, 5, "HELLO");
  write("/s.txt", v1);
  at(2025, 3, 7, 0, 1, 0);
  write("/s.txt", v2);
  ASSERT_EQ(count_lines(day_log("2025-03", "07"), "+ " + hash_of(v1) + " /s.txt"), 1);
  std::ofstream(store("2025-03/07.log"), std::ios::binary | std::ios::app) << "| 00ff00ff\n";
  EXPECT_TRUE(fetched("/s.txt @ 2025-03-07_00:01:00") == v2);

  std::string log = day_log("2025-03", "07");
  size_t hello = log.find("48454c4c4f");  // "HELLO", a literal of the delta
  ASSERT_NE(hello, std::string::npos);
  log[hello + 1] = 'a';  // "JELLO"
  std::ofstream(store("2025-03/07.log"), std::ios::binary | std::ios::trunc) << log;
  size_t mark = test_log_end();
  EXPECT_EQ(fetched("/s.txt @ 2025-03-07_00:01:00"), "<none>");
  EXPECT_NE(test_log_since(mark).find("the destination does not match its length and crc"),
            std::string::npos);
  EXPECT_TRUE(fetched("/s.txt @ 2025-03-07_00:00:30") == v1);
}

// A read of the day log that fails is no end of it: a fetch gives nothing
// rather than the version before the moment's, a list gives nothing rather
// than part of one, and a month's filter built meanwhile is built again.
TEST_F(History, AFailedLogReadGivesNothingRatherThanPartOfTheDay) {
  std::string v1 = bytes(3000, 11, 20), v2 = bytes(3000, 12, 20);
  write("/v.txt", v1);
  for (int i = 0; i < 140; i++)
    write(("/pad" + std::string(60, 'd') + std::to_string(i) + ".txt").c_str(), "pad");
  at(2025, 3, 7, 0, 5, 0);
  write("/v.txt", v2);
  write("/late.txt", "late");
  ASSERT_GT(day_log("2025-03", "07").size(), 2u * BUFSIZ);  // read in several pieces
  struct row {
    const char *what;
    std::function<std::string()> query;
    std::string whole;
  } rows[] = {
      {"fetch", [] { return fetched("/v.txt @ 2025-03-07_00:05:00"); }, v2},
      {"moments of a day", [&] { return listed("_list_anywhen_by_day", "/late.txt @ 2025-03-07"); },
       "00:05:00"},
      {"a folder at a moment",
       [&] {
         std::string l = listed("_list_anywhen_folder_moment", "/ @ 2025-03-07_00:05:00");
         return l.empty() ? l : std::to_string(std::count(l.begin(), l.end(), ' ') + 1);
       },
       "142"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    invalidate_bloom_by_month(2025, 3);
    hio_fail(HIO_READ, 2, EIO);
    std::string got = r.query();
    EXPECT_EQ(hio_injected(), 1);
    EXPECT_TRUE(got == "<none>" || got.empty()) << got.size();
    hio_reset();
    EXPECT_TRUE(r.query() == r.whole);
  }
}

}  // namespace
