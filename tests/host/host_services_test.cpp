// Trimming, web-address encoding, the host viewer started without a shell,
// and the clipboard functions of the Lua API.
#include "host/host_services.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "lang/scan_cost.h"
#include "pdisk/mount.h"
#include "host/events.h"
#include "host/window.h"
#include "tests/host/host_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(host_services, TrimSkipsControlAndHighBytes) {
  struct {
    const char *in, *out;
  } cases[] = {{"  // c", "// c"}, {"x y  \r\n", "x y"}, {"\x01\x80 a\x85", " a"},
               {"", ""},           {"\t\t", ""},         {"abc", "abc"}};
  // A leading space after a high byte is skipped as well (skipping stops at other bytes).
  cases[2].out = "a";
  for (auto c : cases) EXPECT_STREQ(host_trim(c.in), c.out) << c.in;
  EXPECT_EQ(host_trim(nullptr), nullptr);
}

TEST(host_services, AddressesArePercentEncoded) {
  EXPECT_EQ(encode_host_address("https://x.org/a b?q=1&r=50%"), "https://x.org/a%20b?q=1&r=50%25");
  EXPECT_EQ(encode_host_address("http://e/\xE9\"$;"), "http://e/%e9%22%24%3b");
  EXPECT_EQ(encode_host_address(std::string(2000, 'a').c_str()).size(), 1014u);
}

struct viewer_test : host_fixture {
  temp_folder folder{"kvd_viewer_"};
  std::string dir = folder.path;
  void SetUp() override {
    host_fixture::SetUp();
    std::ofstream(dir + "/viewer")
        << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n";
    chmod((dir + "/viewer").c_str(), 0755);
    setenv("KVD_OPEN_COMMAND", (dir + "/viewer").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KVD_OPEN_COMMAND");
    host_fixture::TearDown();
  }
  // A sandboxed process started by the root, and a descendant of it.
  void make_sandbox(proc **boxed, proc **kid) {
    *boxed = get_process(
        std::stoll(root_results("_create_process_from_code('flip()', 'boxed', '/b.lua', 'box')")));
    ASSERT_TRUE(*boxed && (*boxed)->env_given);
    *kid = get_process(
        std::stoll(results_in(*boxed, "_create_process_from_code('flip()', 'kid', '/k.lua')")));
    ASSERT_TRUE(*kid && (*kid)->env_given);
  }
  // The arguments the viewer was given (count, then the first), once it ran.
  std::string viewer_args() {
    for (int i = 0; i < 500; i++) {
      std::string args = read_file(dir + "/args");
      if (args.find('\n', args.find('\n') + 1) != std::string::npos) {
        std::remove((dir + "/args").c_str());
        return args;
      }
      usleep(10000);
    }
    return "";
  }
};

TEST_F(viewer_test, HostPathsReachTheViewerAsOneArgumentWithoutAShell) {
  std::string nasty = dir + "/a \"b\"; touch " + dir + "/pwned $(touch " + dir + "/pwned2)";
  ASSERT_GT(open_host_file(nasty.c_str()), 0);
  EXPECT_EQ(viewer_args(), "1\n" + nasty + "\n");
  struct stat st;
  EXPECT_NE(stat((dir + "/pwned").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/pwned2").c_str(), &st), 0);
  // From userland: a host mount is opened, a RAM path and http: are not, https: is.
  ASSERT_EQ(mount_host_path("/h", dir.c_str()), 0);
  root_eval("_open_host_path('/h/f.txt')");
  EXPECT_EQ(viewer_args(), "1\n" + dir + "/f.txt\n");
  root_eval("_open_host_path('/ram/nothing') _open_host_path('http://a/') _open_host_path(7)");
  root_eval("_open_host_path('https://a/b c')");
  EXPECT_EQ(viewer_args(), "1\nhttps://a/b%20c\n");
  setenv("KVD_OPEN_COMMAND", (dir + "/missing").c_str(), 1);
  EXPECT_EQ(open_host_file("/x"), -1);
}

// A sandboxed program starts nothing on the host, whatever it names; the
// same call from a process that is not sandboxed starts the viewer, and is
// charged for it.
TEST_F(viewer_test, ASandboxedProcessStartsNoHostProgram) {
  ASSERT_EQ(mount_host_path("/h", dir.c_str()), 0);
  proc *boxed = nullptr, *kid = nullptr;
  ASSERT_NO_FATAL_FAILURE(make_sandbox(&boxed, &kid));
  for (const char *call : {"_open_host_path('https://a/')", "_open_host_path('/h/f.txt')"}) {
    int64_t started = host_opens.started;
    eval_in(boxed, call);
    eval_in(kid, call);
    EXPECT_EQ(host_opens.started, started) << call;
    cpu_budget.cycles = 0;
    root_eval(call);
    EXPECT_GE(cpu_budget.cycles, HOST_OPEN_CYCLES) << call;
    EXPECT_NE(viewer_args(), "") << call;
  }
  EXPECT_EQ(host_opens.started, 2);
}

// The host's clipboard, pointer and window are out of a sandbox's reach, its
// descendants' too: the clipboard reads as empty and none of them changes.
// The same calls from a process that is not sandboxed reach them.
TEST_F(viewer_test, ASandboxedProcessReachesNoHostResource) {
  proc *boxed = nullptr, *kid = nullptr;
  ASSERT_NO_FATAL_FAILURE(make_sandbox(&boxed, &kid));
  SDL_SetClipboardText("host secret");
  for (proc *p : {boxed, kid}) EXPECT_EQ(results_in(p, "_get_host_clipboard_text()"), "");
  EXPECT_EQ(results_in(wm, "_get_host_clipboard_text()"), "host secret");
  const struct {
    const char *call;
    std::function<std::string()> state;  // the host's, as the call would change it
  } rows[] = {
      {"_set_host_clipboard_text('rm -rf ~')",
       [] {
         char *text = SDL_GetClipboardText();
         std::string out = text ? text : "";
         SDL_free(text);
         return out;
       }},
      {"_warp_mouse(100, 50)",
       [] { return std::to_string(host_events.virtual_mx + host_events.virtual_my); }},
      {"_set_host_window_title('a bank')",
       [] { return std::string(host_window.sdl_window_title); }},
      {"_set_host_window_icon(userdata('u8', 16, 16))",
       [] { return std::to_string(host_window.use_custom_window_icon); }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.call);
    const std::string before = row.state();
    for (proc *p : {boxed, kid}) {
      EXPECT_EQ(eval_in(p, row.call), "nil");
      EXPECT_EQ(row.state(), before);
    }
    eval_in(wm, row.call);
    EXPECT_NE(row.state(), before);
  }
}

// At most HOST_OPENS_PER_SECOND starts in any second: the rest are refused,
// not queued, and the turns come back as the second passes.
TEST(host_services, HostProgramStartsAreBoundedBySecond) {
  host_services_reset();
  const struct {
    int64_t now;
    bool granted;
  } steps[] = {{5000, true}, {5000, true},  {5200, true}, {5999, true}, {5999, false}, {6000, true},
               {6100, true}, {6150, false}, {6200, true}, {9000, true}, {9000, true},  {9000, true},
               {9000, true}, {9000, false}, {10, true}};  // a clock gone back
  for (const auto &step : steps) EXPECT_EQ(host_open_take_turn(step.now), step.granted) << step.now;
  host_services_reset();
}

uint64_t fixed_now;
uint64_t fixed_clock() { return fixed_now; }

// The bound holds for the starter itself: a fifth start within the second
// is refused and runs no viewer; the next second's start runs one.
TEST_F(viewer_test, AFifthHostProgramInOneSecondIsRefused) {
  std::ofstream(dir + "/viewer", std::ios::trunc)
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/log\"\n";
  fixed_now = 70000;
  clock_test_source = fixed_clock;
  for (int i = 1; i <= HOST_OPENS_PER_SECOND; i++)
    EXPECT_GT(open_host_file(("/t" + std::to_string(i)).c_str()), 0) << i;
  fixed_now += 999;
  EXPECT_EQ(open_host_file("/refused"), -1);
  EXPECT_EQ(host_opens.started, HOST_OPENS_PER_SECOND);
  fixed_now += 1;
  EXPECT_GT(open_host_file("/next"), 0);
  clock_test_source = nullptr;
  // Every viewer started has written its line once the last has.
  std::string log;
  for (int i = 0; i < 500 && std::count(log.begin(), log.end(), '\n') < 5; i++) {
    usleep(10000);
    log = read_file(dir + "/log");
  }
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"/next", "/t1", "/t2", "/t3", "/t4"}));
  EXPECT_EQ(host_opens.started, HOST_OPENS_PER_SECOND + 1);
}

TEST_F(viewer_test, ClipboardFunctionsAreRegisteredAndHarmless) {
  for (const char *name : {"_req_host_clipboard_text", "_get_host_clipboard_text",
                           "_set_host_clipboard_text", "_open_host_path"})
    EXPECT_EQ(root_eval(std::string("return type(") + name + ")"), "function") << name;
  // The dummy video driver keeps a clipboard of its own.
  root_eval("_set_host_clipboard_text('hello') _set_host_clipboard_text({})");
  EXPECT_EQ(root_eval("return _get_host_clipboard_text()"), "hello");
  EXPECT_EQ(root_eval("return _req_host_clipboard_text()"), "nil");
  // A long text is paid for by its bytes, read and then copied to the host.
  root_eval("S = ('x'):rep(1 << 20) f = function() _set_host_clipboard_text(S) end");
  cpu_budget.cycles = 0;
  root_eval("f()");
  EXPECT_GE(cpu_budget.cycles, int64_t(2 << 20) / int64_t(KVD_SCAN_BYTES_PER_CYCLE));
}

}  // namespace
