// The file history's queries on a busy day: a day log of many versions of
// the files of one folder, each query timed steady and as the first after a
// write (when the month's filter has to take in the new lines). Beside them,
// in the same run, the yardstick: reading the same log in chunks and
// counting its lines, the least any query that replays it can cost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/config.h"
#include "lang/lua_api.h"
#include "pdisk/mount.h"
#include "anywhen/anywhen.h"
#include "anywhen/anywhen_query.h"
#include "anywhen/anywhen_store.h"
#include "kernel/startup.h"
#include "tests/support/temp_folder.h"
#include "tools/bench/bench_ratio.h"

namespace {

namespace fs = std::filesystem;

// The sizes: versions in the day's log, the files of the folder they are of.
const int64_t versions = bench_size(50000, 50);
constexpr int files = 1000;

uint64_t fake_now_ms;
uint64_t fake_clock() { return fake_now_ms; }

void at_time(int h, int m, int s) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  fake_now_ms = (uint64_t)timegm(&t) * 1000;
}

void by_loc(lua_State *L);

struct history_store {
  std::string folder, root, log;
  lua_State *L = nullptr;
  int writes = 0;
};

history_store &store() {
  static history_store s = [] {
    history_store h;
    static temp_folder made("bench_history_");
    h.folder = made.path;
    h.root = h.folder + "/root";
    fs::create_directories(h.root + "/f");
    config.headless = 1;
    reset_subsystems();
    snprintf(config.home, sizeof config.home, "%s/home", h.folder.c_str());
    config.anywhen = 1;
    clock_test_source = fake_clock;
    mount_host_path("/", h.root.c_str());
    // The day log, written as the store writes it: a time mark and a whole
    // version a line, one second apart.
    fs::create_directories(h.folder + "/home/anywhen/2026-03");
    h.log = h.folder + "/home/anywhen/2026-03/07.log";
    {
      std::ofstream out(h.log, std::ios::binary);
      for (int64_t i = 0; i < versions; i++) {
        char line[160];
        snprintf(line, sizeof line, "@ 2026-03-07_%02d:%02d:%02d\n$ %032llx /f/file%d.txt\n",
                 int(i / 3600 % 24), int(i / 60 % 60), int(i % 60), (unsigned long long)i,
                 int(i % files));
        out << line;
      }
    }
    at_time(23, 0, 0);
    std::ofstream(h.root + "/f/file7.txt") << "the version fetched";
    anywhen_event(ANYWHEN_WRITE, "/f/file7.txt", (h.root + "/f/file7.txt").c_str());
    h.L = luaL_newstate();
    by_loc(h.L);  // the filters built: the steady figures leave that out
    lua_settop(h.L, 0);
    return h;
  }();
  return s;
}

// Writes a version of a file of the folder (not timed).
void write_version(history_store &h) {
  std::string host = h.root + "/f/written.txt";
  std::ofstream(host) << "version " << h.writes++;
  anywhen_event(ANYWHEN_WRITE, "/f/written.txt", host.c_str());
}

using query_fn = void (*)(lua_State *L);

void by_loc(lua_State *L) { anywhen_list_by_loc(L, "/f/"); }
void by_day(lua_State *L) { anywhen_list_by_day(L, "/f @ 2026-03-07"); }
void folder_moment(lua_State *L) { anywhen_list_by_folder_moment(L, "/f @ 2026-03-07_23:59:59"); }
void fetch(lua_State *) {
  pbuffer_owner b(anywhen_fetch("/f/file7.txt @ 2026-03-07_23:59:59"));
  benchmark::DoNotOptimize(b.get());
}

void run_query(benchmark::State &st, query_fn q, bool after_write) {
  history_store &h = store();
  for (auto _ : st) {
    if (after_write) {
      st.PauseTiming();
      write_version(h);
      st.ResumeTiming();
    }
    int top = lua_gettop(h.L);
    q(h.L);
    lua_settop(h.L, top);
  }
}

void BM_history_query(benchmark::State &st, query_fn q) { run_query(st, q, false); }

// The first query of a session: every month's filter built from the logs.
void BM_history_first_of_session(benchmark::State &st) {
  history_store &h = store();
  for (auto _ : st) {
    st.PauseTiming();
    anywhen_free_filters();
    st.ResumeTiming();
    by_loc(h.L);
    lua_settop(h.L, 0);
  }
}
void BM_history_after_write(benchmark::State &st, query_fn q) { run_query(st, q, true); }

// The yardstick: the log read in 32 KiB chunks, its line ends counted.
void BM_history_read_log(benchmark::State &st) {
  history_store &h = store();
  static char chunk[32768];
  for (auto _ : st) {
    int fd = open(h.log.c_str(), O_RDONLY);
    int64_t lines = 0;
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
      for (const char *p = chunk; (p = (const char *)memchr(p, '\n', chunk + n - p)); p++) lines++;
    close(fd);
    benchmark::DoNotOptimize(lines);
  }
}

const char *const query_names[] = {"by_loc", "by_day", "folder_moment", "fetch"};
const query_fn queries[] = {by_loc, by_day, folder_moment, fetch};

}  // namespace

int main(int argc, char **argv) {
  bench_initialize(&argc, argv);
  benchmark::RegisterBenchmark("history/read_log", BM_history_read_log)
      ->Unit(benchmark::kMillisecond);
  for (int i = 0; i < 4; i++) {
    benchmark::RegisterBenchmark((std::string("history/") + query_names[i]).c_str(),
                                 BM_history_query, queries[i])
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("history/after_write/") + query_names[i]).c_str(),
                                 BM_history_after_write, queries[i])
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench_iterations(20));
  }
  benchmark::RegisterBenchmark("history/first_of_session", BM_history_first_of_session)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(bench_iterations(5));
  wall_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto &s = reporter.seconds;
  double yard = s["history/read_log"];
  bench_print_goal_header("history, 50,000 versions");
  for (const char *q : query_names) {
    for (std::string name :
         {std::string("history/") + q, std::string("history/after_write/") + q}) {
      double t = s.count(name) ? s[name] : std::nan("");
      bench_print_goal((name.substr(8) + ", ms").c_str(), t * 1e3, bench_goal::at_most, 10,
                       "wall time");
      bench_print_goal((name.substr(8) + " / read").c_str(), bench_ratio(t, yard), bench_goal::none,
                       0, "reading the log");
    }
  }
  double first = s.count("history/first_of_session") ? s["history/first_of_session"] : std::nan("");
  bench_print_goal("first of a session, ms", first * 1e3, bench_goal::at_most, 10, "wall time");
  bench_print_goal("first of a session / read", bench_ratio(first, yard), bench_goal::none, 0,
                   "reading the log");
  if (store().L) lua_close(store().L);
  clock_test_source = nullptr;
  benchmark::Shutdown();
  return bench_exit_code();
}
