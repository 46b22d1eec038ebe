// Every call pays for its work, and no debt is lost with a process: a
// sandboxed child loops a call while the frames are counted, a family of
// throwaway processes leaves its debt with the nearest ancestor below the
// root, and a value too large to write says so at once.
#include <string>

#include "machine/alloc.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "kernel/process_life.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/cpu_clock.h"

namespace {

// Processes 2 and 3 stand in for the system's (a failure in slot 1 ends
// the program); the processes under test come after them.
struct charge_test : kernel_fixture {
  void SetUp() override {
    kernel_fixture::SetUp();
    spawn("while true do flip() end", "two");
    ASSERT_EQ(spawn("while true do flip() end", "three"), PID_WINDOW_MANAGER);
  }
  // Removes every process but the first three.
  static void remove_test_processes() {
    for (int32_t i = procs.count - 1; i > 2; i--) kill_process_by_index(i);
  }
};

// A global integer of p's state (0 when it is not one).
int64_t global_int(proc *p, const char *name) {
  lua_getglobal(p->L, name);
  int64_t v = lua_tointeger(p->L, -1);
  lua_pop(p->L, 1);
  return v;
}

// What the frames of a child looping a call showed: the most calls that
// ended in one frame, the most CPU one frame took, the calls made in all.
struct loop_frames {
  int64_t most_calls = 0;
  double most_ms = 0;
  int64_t calls = 0;
};

// A sandboxed child of the root; its id.
int64_t spawn_sandboxed(const std::string &code) {
  proc *p = create_process_from_code(code.c_str(), "s", "/s.lua", "sandbox");
  return p ? p->id : 0;
}

// Runs the child's slices, a frame each, until it sets `done` (or the frames
// run out), counting the calls (global `calls`) that end in each frame and
// the CPU of each frame after the one in which it set `ready`.
loop_frames run_frames(int64_t id, int frames) {
  loop_frames out;
  for (int frame = 0; frame < frames; frame++) {
    proc *p = get_process(id);
    if (!p || global_int(p, "done")) break;
    int64_t before = global_int(p, "calls");
    bool ready = global_int(p, "ready");
    prepare_processes_for_frame();
    double start = thread_cpu_ms();
    run_process_slice(p, 1.0);
    if (ready) out.most_ms = std::max(out.most_ms, thread_cpu_ms() - start);
    if (!get_process(id)) break;
    out.calls = global_int(p, "calls");
    out.most_calls = std::max(out.most_calls, out.calls - before);
  }
  return out;
}

// A program's first large record takes fresh pages from the host, each
// faulted in and cleared (slow where the host is a virtual machine): it is
// charged at least its CPU, paid as debt, and ends within the most one call
// may take, and so does the next. First in this program, so that the host's
// heap is new.
TEST_F(charge_test, TheFirstLargeRecordPaysForItsFreshPages) {
  alloc_keep_freed_memory();
  proc *p = get_process(spawn_sandboxed(""));
  ASSERT_NE(p, nullptr);
  for (int record = 0; record < 2; record++) {
    SCOPED_TRACE(record);
    cpu_slice_begin(CPU_CYCLES_PER_FRAME);
    double start = thread_cpu_ms();
    EXPECT_EQ(eval_in(p, "local A = userdata('u8', 4096, 4096) return #A"), "16777216");
    double ms = thread_cpu_ms() - start;
    double charged_ms = cpu_budget.cycles * 1000.0 / 60.0 / CPU_CYCLES_PER_FRAME;
    EXPECT_LT(ms, cpu_bound_ms(250));
    if (ms > cpu_bound_ms(50)) {
      EXPECT_GE(charged_ms * CPU_SLOWDOWN, ms);
    }
    std::printf("record %d: %.1f ms of CPU, %.1f ms charged\n", record, ms, charged_ms);
    lua_gc(p->L, LUA_GCCOLLECT);
  }
  cpu_slice_begin(CPU_OUTSIDE_SLICE);
}

// Calls on long texts: a path past the longest one is refused before it is
// read (the loop stays cheap), and text and host work is paid for by its
// bytes (a frame holds one or two calls, however many the loop asks for).
TEST_F(charge_test, LoopedCallsOnLongTextsArePaidForOrRefusedAtOnce) {
  struct row {
    const char *setup;  // makes S
    const char *call;   // gives R
    int count;          // calls the loop asks for
    int most;           // calls one frame may hold; 0: refused (R is nil)
  };
  const row rows[] = {
      {"S = ('a/../'):rep(3000000)", "fullpath(S)", 30, 0},
      {"S = 'anywhen://' .. ('a/../'):rep(3000000)", "_fullpath(S)", 30, 0},
      {"S = ('a/../'):rep(3000000)", "_normalise_userland_path(S)", 30, 0},
      {"S = ('a/../'):rep(50000)", "norm(S)", 10, 0},
      {"S = '/' .. ('a'):rep(7500000)", "fetch(S)", 30, 0},
      {"S = '/' .. ('a'):rep(7500000)", "_fetch_local(S, 2)", 30, 0},
      {"S = '/' .. ('a'):rep(7500000)", "ls(S)", 30, 0},
      {"S = '/' .. ('a'):rep(7500000)", "fstat(S)", 30, 0},
      {"S = '/' .. ('a'):rep(7500000)", "_fetch_metadata_from_file(S)", 30, 0},
      {"S = ('x'):rep(8 << 20)", "print(S)", 4, 2},
      {"S = ('x'):rep(3 << 20)", "print(S, S, S)", 4, 2},
      {"S = ('x'):rep(16 << 20)", "_set_host_clipboard_text(S)", 30, 0},  // not a sandbox's
      {"S = ('a'):rep(16 << 20)", "_is_well_formed_bbs_path(S)", 4, 2},
      {"S = ('a'):rep(4 << 20) T = ('b'):rep(4 << 20)", "create_delta(S, T)", 4, 2},
      {"S = 'x'", "_cache_store('loop', 'entry', S)", 12, 4},
      {"S = ('a'):rep(12 << 20)", "_ext(S)", 4, 1},
      {"S = ('a'):rep(8 << 20)", "_path(S)", 4, 1},
      {"S = '#' .. ('a'):rep(8 << 20)", "_hloc(S)", 4, 1},
      {"S = ('a'):rep(4 << 20)", "_store_metadata_str_to_file('/ram/m.txt', S)", 4, 1},
  };
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.call);
    int64_t id = spawn_sandboxed(std::string(r.setup) + " ready = 1 flip() calls = 0 for i = 1, " +
                                 std::to_string(r.count) + " do R = " + r.call +
                                 " calls = i end done = 1 while true do flip() end");
    ASSERT_NE(id, 0);
    testing::internal::CaptureStdout();
    loop_frames f = run_frames(id, 400);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.calls, r.count);
    if (r.most == 0) {
      EXPECT_EQ(results_in(get_process(id), "R"), "nil");
      EXPECT_LT(f.most_ms, HOSTILE_CALL_MS);
    } else {
      EXPECT_LE(f.most_calls, r.most);
    }
    kill_process(get_process(id));
  }
}

// The longest path still works through every call that takes one, and the
// largest legal jobs under the new charges still finish.
TEST_F(charge_test, TheLongestPathAndTheLargestJobsStillWork) {
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
  std::string path = "/ram";
  while (path.size() + 201 <= size_t(PDISK_MAX_PATH)) {
    path += "/" + std::string(200, 'r');
    ASSERT_EQ(root_eval("return mkdir('" + path + "')"), "nil") << path.size();
  }
  path += "/" + std::string(size_t(PDISK_MAX_PATH) - path.size() - 1, 'f');
  ASSERT_EQ(path.size(), size_t(PDISK_MAX_PATH));
  const std::string p = "'" + path + "'";
  EXPECT_EQ(root_eval("return fullpath(" + p + ")"), path);
  EXPECT_EQ(root_eval("return _normalise_userland_path(" + p + ")"), path);
  EXPECT_EQ(root_eval("return store(" + p + ", 'deep')"), "nil");
  EXPECT_EQ(root_eval("return fetch(" + p + ")"), "deep");
  EXPECT_EQ(root_eval("return fstat(" + p + ")"), "file");
  // one character more: refused unread, with the answer of a path that fails
  const std::string over = p + " .. 'g'";
  struct {
    std::string call, want;
  } refused[] = {
      {"fullpath(" + over + ")", "nil"},
      {"store(" + over + ", 'x')", "could not open file for writing"},
      {"mkdir(" + over + ")", "mkdir failed"},
      {"cp(" + p + ", " + over + ")", "cp: could not write destination"},
      {"cp(" + over + ", " + p + ")", "cp: could not read source"},
      {"_fdelete(" + over + ")", "could not delete file"},
  };
  for (const auto &c : refused) EXPECT_EQ(root_eval("return " + c.call), c.want) << c.call;
  // Fresh at the start of a frame, in code that cannot yield: an 8 MiB
  // record makes its 16 MiB text, a 16 MiB string is read.
  struct {
    const char *call, *want;
  } large[] = {
      {"#pod(userdata('u8', 4096, 2048)) > (16 << 20)", "true"},
      {"_is_well_formed_bbs_path(('a'):rep(16 << 20))", "true"},
      {"#create_delta(('a'):rep(4 << 20), ('b'):rep(4 << 20)) > 0", "true"},
  };
  for (const auto &c : large) {
    cpu_slice_begin(CPU_CYCLES_PER_FRAME);
    EXPECT_EQ(root_eval(std::string("local r string.gsub('x', 'x', function() r = ") + c.call +
                        " end) return r"),
              c.want)
        << c.call;
    cpu_budget.cycles_max = CPU_OUTSIDE_SLICE;
  }
  // one host write is charged as a store's is
  int32_t before = cpu_budget.cycles;
  root_eval("_cache_store('one', 'entry', ('c'):rep(1024))");
  EXPECT_GE(cpu_budget.cycles - before, HOST_WRITE_CYCLES + 1024 / HOST_WRITE_BYTES_PER_CYCLE);
}

// A record whose text cannot fit in what the writer may hold is refused
// before its text is made, with the reason, in any of the wrapped forms.
TEST_F(charge_test, APodThatCannotFitFailsAtOnceAndSaysWhy) {
  int64_t id = spawn_sandboxed("");
  ASSERT_NE(id, 0);
  proc *p = get_process(id);
  ASSERT_EQ(eval_in(p, "U = userdata('u8', 4096, 4096) return 1"), "1");
  for (const char *flags : {"0", "2", "4"}) {
    SCOPED_TRACE(flags);
    double start = thread_cpu_ms();
    std::string got = results_in(p, std::string("pod(U, ") + flags + ")");
    EXPECT_LT(thread_cpu_ms() - start, HOSTILE_CALL_MS);
    EXPECT_EQ(got, "nil,pod: the text would not fit in memory");
  }
}

// A sandboxed child runs throwaway grandchildren at a sliver of a frame;
// each does a costly piece of work (at least a million cycles charged, in
// code that cannot yield: a charge, a sort of 2M scattered f64, a case
// change of 16 MiB, a failing load) and then is left, fails, removes
// itself, runs out of memory or simply ends. The cost comes back to the
// child at once: one grandchild a frame, not twenty.
TEST_F(charge_test, ThrowawayGrandchildrenLeaveTheirCostWithTheirParent) {
  const char *const jobs[] = {
      "burn(1000000)",
      // One job over two lines (the parentheses tell clang the joined
      // literals are meant).
      ("local A = userdata('f64', 2 << 20) A:add(1, true) A:add(A, true, 0, 1, (2 << 20) - 1) "
       "A:mul(7919, true) A:mod(1000003, true) A:div(3, true) A:sort()"),
      "local s = ('a'):rep(16 << 20) s = s:lower()",
      "assert(not load(('a = 1 '):rep(300000) .. '('))",
  };
  const char *const fates[] = {
      " end) while true do flip() end",
      " error('thrown away') end) while true do flip() end",
      " _kill_process(pid()) end) while true do flip() end",
      " local big = ('m'):rep(40 << 20) end) while true do flip() end",
      " end)",
  };
  for (const char *job : jobs) {
    for (const char *fate : fates) {
      SCOPED_TRACE(std::string(job) + fate);
      std::string grandchild = "string.gsub('x', 'x', function() " + std::string(job) + fate;
      int64_t id = spawn_sandboxed("G = [[" + grandchild +
                                   "]] for i = 1, 20 do calls = i "
                                   "local g = _create_process_from_code(G, 'g', '/g.lua') "
                                   "_run_process_slice(g, 0.001) end "
                                   "done = 1 while true do flip() end");
      ASSERT_NE(id, 0);
      prepare_processes_for_frame();
      run_process_slice(get_process(id), 1.0);
      proc *child = get_process(id);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(global_int(child, "calls"), 1);
      EXPECT_GT(child->debt, 1000000 - 2 * CPU_CYCLES_PER_FRAME);
      EXPECT_EQ(root->debt, 0);
      remove_test_processes();
    }
  }
}

// What a removed process of `heap` accounted bytes leaves besides its debt:
// the closing of its state, at most a cycle for every 16 bytes.
bool leaves(int64_t passed, int64_t debt, int64_t heap) {
  return passed >= debt && passed <= debt + heap / 16;
}

// The debt of a process that is removed (killed, removed for memory) or
// restarted goes to its nearest living ancestor other than the root, with
// the closing of its state; a child of the root takes its debt with it when
// it goes, and keeps it when it restarts (itself, in the slice that ran the
// debt up). An orphan's debt goes where its removed parent's went.
TEST_F(charge_test, ARemovedProcessesDebtGoesToItsNearestAncestorBelowTheRoot) {
  enum fate { killed, out_of_memory, restarted };
  for (fate how : {killed, out_of_memory, restarted}) {
    SCOPED_TRACE(int(how));
    proc *parent = get_process(spawn("while true do flip() end"));
    set_current_process(parent);
    proc *kid = create_process_from_code("while true do flip() end", "k", "/k.lua", "");
    set_current_process(root);
    ASSERT_NE(kid, nullptr);
    kid->debt = 600000;
    parent->debt = 1000;
    int64_t heap = kid->heap_bytes;
    if (how == killed) kill_process(kid);
    if (how == out_of_memory) {
      kid->kill_flag = 1;
      update_processes_after_frame();
      set_current_process(root);
    }
    if (how == restarted) {
      restart_process(kid);
      EXPECT_EQ(kid->debt, 0);
    }
    EXPECT_TRUE(leaves(parent->debt, 601000, heap)) << parent->debt;
    // the parent is the root's child: its debt goes with it
    kill_process(parent);
    EXPECT_EQ(root->debt, 0);
    remove_test_processes();
  }
  // Orphans: a family top > mid > low > leaf loses mid, then low; what low
  // and leaf owe still reaches top.
  const char *const loop = "while true do flip() end";
  proc *top = get_process(spawn(loop));
  set_current_process(top);
  proc *mid = create_process_from_code(loop, "m", "/m.lua", "");
  set_current_process(mid);
  proc *low = create_process_from_code(loop, "l", "/l.lua", "");
  set_current_process(low);
  proc *leaf = create_process_from_code(loop, "f", "/f.lua", "");
  set_current_process(root);
  ASSERT_TRUE(mid && low && leaf);
  kill_process(mid);
  top->debt = 0;
  low->debt = 300000;
  leaf->debt = 40000;
  int64_t low_heap = low->heap_bytes, leaf_heap = leaf->heap_bytes;
  kill_process(low);
  EXPECT_TRUE(leaves(top->debt, 300000, low_heap)) << top->debt;
  kill_process(leaf);
  EXPECT_TRUE(leaves(top->debt, 340000, low_heap + leaf_heap)) << top->debt;
  remove_test_processes();

  int64_t id = spawn_sandboxed(
      "string.gsub('x', 'x', function() burn(1000000) _kill_process(pid(), 1) end) "
      "while true do flip() end");
  ASSERT_NE(id, 0);
  prepare_processes_for_frame();
  run_process_slice(get_process(id), 1.0);
  ASSERT_NE(get_process(id), nullptr);
  EXPECT_GT(get_process(id)->debt, 1000000 - 2 * CPU_CYCLES_PER_FRAME);
  EXPECT_EQ(root->debt, 0);
  remove_test_processes();
}

// A child makes one large job and is then removed for memory: its parent
// pays at least a share of the CPU the job took. The job runs in code that
// can yield (it ends past the budget, paid as debt, and the removal comes
// in a later slice) or in a callback with the removal in the same slice:
// record work, a case change of 16 MiB, loads of a 16 MiB name or of 8 MiB
// of statements, each of which fails for memory itself.
TEST_F(charge_test, WorkBeforeARemovalForMemoryIsPaidByTheParent) {
  const char *const records =
      "A = userdata('f64', 2 << 20) for i = 0, (2 << 20) - 1 do A[i] = math.random() * 1e6 end";
  const char *const text = "S = ('a'):rep(16 << 20)";  // a text, and a name to load
  const char *const statements = "S = ('a = 1 '):rep(1400000)";
  const struct {
    const char *setup, *job;
  } jobs[] = {
      {records, "A:pow(1.5, true) local big = ('m'):rep(40 << 20)"},
      {records, "A:sort() local big = ('m'):rep(40 << 20)"},
      {records,
       "string.gsub('x', 'x', function() A:pow(1.5, true) local big = ('m'):rep(40 << 20) end)"},
      {records, "string.gsub('x', 'x', function() A:sort() local big = ('m'):rep(40 << 20) end)"},
      {text, "local t = S:lower()"},
      {text, "string.gsub('x', 'x', function() local t = S:lower() end)"},
      {text, "load(S)"},
      {statements, "load(S)"},
  };
  for (const auto &j : jobs) {
    SCOPED_TRACE(j.job);
    proc *parent = get_process(spawn("while true do flip() end"));
    set_current_process(parent);
    std::string code = std::string(j.setup) + " ready = 1 while not go do flip() end " + j.job;
    proc *kid = create_process_from_code(code.c_str(), "k", "/k.lua", "");
    ASSERT_NE(kid, nullptr);
    int64_t kid_id = kid->id;
    for (int frame = 0; frame < 200 && !global_int(kid, "go"); frame++) {
      prepare_processes_for_frame();
      run_process_slice(kid, 1.0);
      if (global_int(kid, "ready")) {
        lua_pushinteger(kid->L, 1);
        lua_setglobal(kid->L, "go");
      }
    }
    ASSERT_EQ(global_int(kid, "go"), 1);
    parent->debt = 0;
    double ms = 0;
    int64_t charged = 0;
    for (int frame = 0; frame < 4 && get_process(kid_id); frame++) {
      prepare_processes_for_frame();
      cpu_slice_begin(CPU_UNBUDGETED);
      double start = thread_cpu_ms();
      run_process_slice(kid, 0.001);
      ms += thread_cpu_ms() - start;
      charged += cpu_budget.cycles;
    }
    set_current_process(root);
    EXPECT_EQ(get_process(kid_id), nullptr) << "not removed for memory";
    double charged_ms = double(charged + parent->debt) * 1000.0 / 60.0 / CPU_CYCLES_PER_FRAME;
    EXPECT_GT(charged_ms * CPU_SLOWDOWN, 0.35 * ms) << ms << " ms of CPU";
    std::printf("%s: %.1f ms of CPU, %.1f ms charged\n", j.job, ms, charged_ms);
    remove_test_processes();
  }
}

}  // namespace
