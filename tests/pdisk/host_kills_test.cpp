// A child process writes a cartridge back and saves a file with the history
// on, step after step, and is killed (SIGKILL): before each host call of one
// step that can change a file, in turn (halfway through it when it is a
// write), or at a random moment the parent chooses. Afterwards every host file holds the bytes of its last
// reported save or of the step after, no temporary file outlives the next
// start, and every moment the history lists is a step the file reached and
// fetches that step's bytes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/config.h"
#include "base/host_commit.h"
#include "base/host_io.h"
#include "lang/lua_api.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "anywhen/anywhen.h"
#include "pdisk_fixture.h"

namespace fs = std::filesystem;

namespace {

uint64_t now_ms;
uint64_t fake_clock() { return now_ms; }

// Each run has a day of its own, counted from 2025-04-01.
uint64_t day_start_ms(int day) {
  struct tm t {};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 3;
  t.tm_mday = 1 + day;
  return uint64_t(timegm(&t)) * 1000;
}
std::string day_text(int day) {
  time_t s = time_t(day_start_ms(day) / 1000);
  struct tm t {};
  gmtime_r(&s, &t);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &t);
  return text;
}

// A step's bytes of a file: its name and step first, then letters of a
// length that differs from step to step (a file cut short shows).
std::string step_bytes(char what, int step) {
  std::string s = std::string(1, what) + " " + std::to_string(step) + "\n";
  uint32_t seed = uint32_t(step) * 7919u + uint32_t(what);
  for (int i = 3000 + step * 1237 % 9000; i > 0; i--) {
    seed = seed * 1103515245u + 12345u;
    s += char('a' + (seed >> 16) % 26);
  }
  return s;
}

constexpr int steps = 4;

struct HostKills : PdiskTest {
  lua_State *L = nullptr;
  std::optional<temp_folder> home_folder;
  std::string home;
  std::string c_saved = "first", f_saved = "first";  // what each file holds
  std::vector<int64_t> calls_after;  // changing host calls made by the end of each step
  int killed = 0, left_temporaries = 0;

  void SetUp() override {
    set_up_in_memory();  // many runs that force their files to disk
    // beside the drive: the history's own files are not in it
    home = home_folder.emplace("host_kills_home_", fs::path(host).parent_path()).path;
    snprintf(config.home, sizeof config.home, "%s", home.c_str());
    config.anywhen = 1;
    clock_test_source = fake_clock;
    L = luaL_newstate();
    ASSERT_EQ(pmkdir("/c.kvd"), 0);
    ASSERT_TRUE(put("/c.kvd/main.lua", "first"));
    ASSERT_EQ(flush_dirty_mounts_at_exit(), 0);
    delete_mount_point("/c.kvd");
    ASSERT_TRUE(put("/f.txt", "first"));
  }
  void TearDown() override {
    lua_close(L);
    clock_test_source = nullptr;
    config.anywhen = 0;
    config.home[0] = 0;
    PdiskTest::TearDown();
    home_folder.reset();
  }

  static void say(int out, char what, int64_t number) {
    char line[32];
    int n = snprintf(line, sizeof line, "%c %lld\n", what, (long long)number);
    if (write(out, line, size_t(n)) != n) _exit(1);
  }
  // The calls that can change what the files hold (a file made, written,
  // renamed or cut): a kill before any other call leaves what a kill after
  // the last of these left.
  static constexpr unsigned changing_calls =
      1u << HIO_OPEN | 1u << HIO_WRITE | 1u << HIO_RENAME | 1u << HIO_FTRUNCATE;
  static int64_t calls_so_far() {
    int64_t calls = 0;
    for (int c = 0; c < HIO_CALLS; c++)
      if (changing_calls >> c & 1u) calls += hio_count(hio_call(c));
    return calls;
  }

  // The child: one run of steps, each a write-back of the cartridge and a
  // save of the file, each reported save written to `out` as "c K" or
  // "f K", and the host calls made by the end of each step as "n CALLS".
  [[noreturn]] void child(int out, int day, int64_t kill_nth) {
    hio_reset();
    if (kill_nth > 0) hio_kill_at(changing_calls, kill_nth, true);
    now_ms = day_start_ms(day) + 8 * 3600 * 1000;
    anywhen_open();  // a new run: the last one's leftovers go first
    for (int k = 1; k <= steps; k++) {
      now_ms += 1000;
      if (put("/c.kvd/main.lua", step_bytes('c', k)) && flush_dirty_mounts_at_exit() == 0)
        say(out, 'c', k);
      if (put("/f.txt", step_bytes('f', k))) say(out, 'f', k);
      say(out, 'n', calls_so_far());
    }
    _exit(0);
  }

  // One run of the child, killed before its host call kill_nth (0: never),
  // or by this process once it has read kill_after reports (0: never);
  // then the checks.
  void run(int day, int64_t kill_nth, unsigned kill_after) {
    anywhen_reset();
    host_commit_drain();  // the worker idle: the child finds no lock held
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipe_fd[0]);
      child(pipe_fd[1], day, kill_nth);
    }
    close(pipe_fd[1]);
    int c_step = 0, f_step = 0;
    unsigned reports = 0;
    std::vector<int64_t> calls;
    std::string text;
    for (;;) {
      pollfd p{pipe_fd[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 60000), 1) << "the child neither reports nor ends";
      char buf[256];
      ssize_t n = read(pipe_fd[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
      for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
        int64_t number = std::stoll(text.substr(2, end - 2));
        if (text[0] == 'n') calls.push_back(number);
        if (text[0] == 'c') c_step = int(number);
        if (text[0] == 'f') f_step = int(number);
        if (text[0] != 'n' && ++reports == kill_after) kill(pid, SIGKILL);
      }
    }
    close(pipe_fd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      killed++;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      calls_after = calls;
    }

    // Each file: its last reported save, or the step after it.
    if (c_step > 0) c_saved = step_bytes('c', c_step);
    if (f_step > 0) f_saved = step_bytes('f', f_step);
    const std::string c_now = cart_main("/c.kvd"), f_now = read_host("f.txt");
    const std::string c_next = step_bytes('c', c_step + 1), f_next = step_bytes('f', f_step + 1);
    EXPECT_TRUE(c_now == c_saved || c_now == c_next) << c_now.substr(0, 8) << " " << c_step;
    EXPECT_TRUE(f_now == f_saved || f_now == f_next) << f_now.substr(0, 8) << " " << f_step;
    const int c_held = c_now == c_next ? c_step + 1 : c_step;  // the step each holds
    const int f_held = f_now == f_next ? f_step + 1 : f_step;
    c_saved = c_now;
    f_saved = f_now;

    // The next run's start removes what a killed writer left.
    left_temporaries += temporaries() > 0;
    now_ms = day_start_ms(day) + 9 * 3600 * 1000;
    host_remove_stale_temp_files(host.c_str());
    anywhen_open();
    EXPECT_EQ(temporaries(), 0);

    // Every moment listed is a step the file reached, and fetches that
    // step's bytes: of the file, and of the cartridge (read back as one).
    for (const std::string &m : listed_moments("/f.txt", day)) {
      int k = std::stoi(m.substr(6));
      EXPECT_LE(k, f_held) << m;
      EXPECT_TRUE(fetched("/f.txt", day, m) == step_bytes('f', k)) << m;
    }
    for (const std::string &m : listed_moments("/c.kvd", day)) {
      int k = std::stoi(m.substr(6));
      EXPECT_LE(k, c_held) << m;
      write_host("seen.kvd", fetched("/c.kvd", day, m));
      EXPECT_TRUE(cart_main("/seen.kvd") == step_bytes('c', k)) << m;
    }
  }

  // The moments of one day the history lists for path.
  std::vector<std::string> listed_moments(const std::string &path, int day) {
    std::string query = path + " @ " + day_text(day);
    std::vector<std::string> out;
    if (anywhen_list_by_day(L, query.c_str()) != 1) return out;
    for (lua_Integer i = 1, n = luaL_len(L, -1); i <= n; i++) {
      lua_rawgeti(L, -1, i);
      out.push_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_settop(L, 0);
    return out;
  }
  std::string fetched(const std::string &path, int day, const std::string &moment) {
    std::string query = path + " @ " + day_text(day) + "_" + moment;
    pbuffer_owner b(anywhen_fetch(query.c_str()));
    return b ? buffer_text(b.get()) : "<none>";
  }
  // The cartridge's main.lua as a fresh mount reads it from its host file.
  std::string cart_main(const char *cart) {
    std::string got = get((std::string(cart) + "/main.lua").c_str());
    delete_mount_point(cart);
    return got;
  }
  int temporaries() {
    int n = 0;
    for (const std::string &folder : {host, home})
      for (auto &e : fs::recursive_directory_iterator(folder))
        n += e.path().filename().string().find("~kvdtmp~") != std::string::npos;
    return n;
  }
};

// Every host call of the third step that can change a file, in turn: the
// cartridge's write-back (its temporary file, its write, its rename, its
// record in the history) and the file's save.
TEST_F(HostKills, AKillAtEachCallOfAStepLeavesOldOrNewFiles) {
  run(0, 0, 0);  // not killed: where each step's calls lie
  ASSERT_EQ(calls_after.size(), size_t(steps));
  int day = 1;
  for (int64_t nth = calls_after[1] + 1; nth <= calls_after[2]; nth++, day++) {
    SCOPED_TRACE("killed at call " + std::to_string(nth));
    run(day, nth, 0);
  }
  printf("%d calls in the step, %d runs left temporary files\n", day - 1, left_temporaries);
  EXPECT_EQ(killed, day - 1);
  EXPECT_GT(left_temporaries, 0);
}

// The parent kills the child at random moments, after a few reports.
TEST_F(HostKills, AKillAtARandomMomentLeavesOldOrNewFiles) {
  std::mt19937 rng(51);
  for (int day = 0; day < 10; day++) {
    unsigned after = 1 + rng() % steps;  // in the first half: the child is still busy
    SCOPED_TRACE("killed after report " + std::to_string(after));
    run(day, 0, after);
  }
  EXPECT_GE(killed, 3);  // most, however quickly a child runs
}

}  // namespace
