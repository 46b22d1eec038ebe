// The frame rule: a sandboxed child loops a call of each family of the
// census while the root stamps its frames. Nine frames in ten of the
// root's take under 100 ms of CPU, and none takes more than a second: a
// call is paid for (as debt when it takes longer than a frame) or refused,
// so no loop of calls holds the workstation.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/alloc.h"
#include "pdisk/mount.h"
#include "tests/kernel/census_rows.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/cpu_clock.h"

namespace {

// The bounds on a frame of the root, in milliseconds of CPU of the release
// build: nine in ten end under the first, none past the second.
constexpr double FRAME_MS = 100, LONGEST_FRAME_MS = 1000;
// Frames stamped a row: a call paid as ten frames of debt shows in one
// frame of eleven (the sanitizers' builds stamp that one period).
constexpr int FRAMES = CPU_SLOWDOWN > 1 ? 11 : 20;

// Starts a new frame for the slices a setup runs.
int census_frame(lua_State *) {
  cpu_budget.frame_cycles = 0;
  return 0;
}

// A global integer of p's state (0 when it is not one).
int64_t global_int(proc *p, const char *name) {
  lua_getglobal(p->L, name);
  int64_t v = lua_tointeger(p->L, -1);
  lua_pop(p->L, 1);
  return v;
}

struct census_frames_test : kernel_fixture {
  // Processes 2 and 3 stand in for the system's (a failure in slot 1 ends
  // the program); the looping child comes after them.
  void SetUp() override {
    kernel_fixture::SetUp();
    alloc_keep_freed_memory();
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    spawn("while true do flip() end", "two");
    spawn("while true do flip() end", "three");
  }

  // The CPU of each frame of the root while a sandboxed child loops `fn` as
  // row r calls it; how many calls ended.
  std::vector<double> loop_frames(const std::string &fn, const census_row &r, int64_t *calls) {
    cpu_slice_begin(CPU_OUTSIDE_SLICE);
    // The loop gives up its frame after a thousand calls, so that calls
    // charged nothing show as long frames rather than hold the test.
    proc *child = create_process_from_code(
        "while not F do flip() end "
        "while true do for i = 1, 1024 do pcall(F) calls = calls + 1 end flip() end",
        "loop", "/loop.lua", "sandbox");
    EXPECT_NE(child, nullptr);
    if (!child) return {};
    int64_t id = child->id;
    std::string call = r.call;
    std::string callee = fn[0] == ':' ? "(MI." + fn.substr(1) + " or M." + fn.substr(1) + ")" : fn;
    for (size_t at; (at = call.find('$')) != std::string::npos;) call.replace(at, 1, callee);
    lua_register(child->L, "census_frame", census_frame);
    cpu_slice_begin(CPU_UNBUDGETED);
    EXPECT_EQ(eval_in(child, std::string(r.setup) +
                                 " local M = getmetatable(userdata('u8', 1)); "
                                 "local MI = type(M.__index) == 'table' and M.__index or M; "
                                 "calls = 0 F = function() " +
                                 call + " end"),
              "nil")
        << fn << " setup";
    cpu_slice_begin(CPU_OUTSIDE_SLICE);
    lua_gc(child->L, LUA_GCCOLLECT);
    std::vector<double> frames;
    testing::internal::CaptureStdout();
    // The root stamps every frame, whether the child is still there or
    // was removed (for memory, say) by a call that ended it.
    for (int frame = 0; frame < FRAMES; frame++) {
      prepare_processes_for_frame();
      double start = thread_cpu_ms();
      if (proc *looping = get_process(id)) run_process_slice(looping, 1.0);
      update_processes_after_frame();
      set_current_process(root);
      frames.push_back(thread_cpu_ms() - start);
      if (frames.back() > LONGEST_FRAME_MS * CPU_SLOWDOWN) break;  // the rule is broken already
    }
    testing::internal::GetCapturedStdout();
    *calls = get_process(id) ? global_int(get_process(id), "calls") : -1;
    // The child's own children go with it.
    for (int32_t i = procs.count - 1; i > 2; i--) kill_process_by_index(i);
    return frames;
  }
};

// Whether a row's frames keep the rule: nine in ten short, none long.
std::string frame_fault(const std::vector<double> &frames) {
  int64_t long_frames = std::count_if(frames.begin(), frames.end(),
                                      [](double ms) { return ms > FRAME_MS * CPU_SLOWDOWN; });
  double longest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  if (long_frames * 10 <= int64_t(frames.size()) && longest <= LONGEST_FRAME_MS * CPU_SLOWDOWN)
    return "";
  char text[160];
  std::snprintf(text, sizeof text, "%lld of %zu frames over %.0f ms, the longest %.1f ms",
                (long long)long_frames, frames.size(), FRAME_MS * CPU_SLOWDOWN, longest);
  return text;
}

TEST_F(census_frames_test, LoopedCallsKeepTheRootsFramesShort) {
  int rows = 0;
  for (const census_row &r : census_rows) {
    if (!r.looped) continue;
    std::string names = r.names;
    std::string fn = names.substr(0, names.find(' '));
    SCOPED_TRACE(fn + ": " + r.call);
    int64_t calls = 0;
    std::vector<double> frames = loop_frames(fn, r, &calls);
    // A busy host stretches a frame now and then: a row that falls short
    // is stamped again, up to twice, and judged by its best run (a call
    // charged too little falls short every time).
    for (int tries = 0; tries < 2 && !frame_fault(frames).empty(); tries++) {
      std::vector<double> again = loop_frames(fn, r, &calls);
      if (frame_fault(again).empty()) frames = again;
    }
    EXPECT_EQ(frame_fault(frames), "");
    double longest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    std::printf("%-28s %2zu frames, the longest %6.1f ms, %lld calls\n", fn.c_str(), frames.size(),
                longest, (long long)calls);
    rows++;
  }
  EXPECT_GT(rows, 20);
}

}  // namespace
