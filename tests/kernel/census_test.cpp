// A census of every function a process reaches (its globals, the library
// tables and the records' metatable), each called once with its worst legal
// arguments from a sandboxed process, in code that cannot yield, at the
// start of a frame. A call that takes more than 50 ms of CPU is charged at
// least that CPU, none takes more than 250 ms, and none is charged less
// than a fixed share of its CPU. A call either succeeds or is refused with
// a reason its row expects; one refused in code that cannot yield takes at
// least 10 ms when it may run on (in code that can yield). A function
// registered without a row here fails the census. A call that falls short
// on a busy host is weighed against how much that host stretches plain Lua
// code at that moment.
//
// A sweep calls every function with extreme integers and with a table
// 100,000 deep: each call ends within 10 ms.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/alloc.h"
#include "pdisk/mount.h"
#include "tests/kernel/census_rows.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/cpu_clock.h"

namespace {

// A cycle of the budget in milliseconds of the host (a frame's cycles span
// one frame of 60 per second).
constexpr double CYCLE_MS = 1000.0 / 60.0 / CPU_CYCLES_PER_FRAME;
// The bounds, in milliseconds of CPU of the release build: past the first a
// call is charged at least its CPU; none takes more than the second; work
// under the third is never refused.
constexpr double BOUND_MS = 50, MOST_MS = 250, ORDINARY_MS = 10;
// The share of its CPU a call is charged at least: today's honest calls are
// charged more than 0.4 of it.
constexpr double CHARGED_SHARE = 0.35;
// Below this much CPU a call's share is not weighed: the clock's and the
// collector's noise outweigh it.
constexpr double WEIGHED_MS = 2.0;
// Plain Lua code, and the share of its CPU it is charged on a quiet host of
// this kind in the release build (the sanitizer builds, slower, are weighed
// by CPU_SLOWDOWN and so never seen to stretch).
const char *const PLAIN_CODE = "local s = 0 for i = 1, 20000 do s = s + i % 7 end";
constexpr double PLAIN_SHARE = 45;
// The most a busy host is taken to stretch a call (the most seen on this
// kind of host, busy, is 1): a call of 80 ms charged 0.4 of it, or one
// charged under 0.23 of its CPU, fails however busy the host looks, and a
// fault that lowers the charge of plain code too (the interpreter's own)
// excuses no call by more than this.
constexpr double MOST_STRETCH = 1.5;

// Every function a process reaches, by name ("string.lower", ":sort").
const char *const enumerate = R"(
  local names = {}
  local function add(prefix, t)
    for k, v in next, t do
      if type(v) == 'function' then names[#names + 1] = prefix .. k end
    end
  end
  for k, v in next, _G do
    if type(v) == 'function' then names[#names + 1] = k end
  end
  local mt = getmetatable(userdata('u8', 1))
  for k, v in next, _G do
    if type(v) == 'table' and v ~= _G and v ~= mt then add(k .. '.', v) end
  end
  add(':', mt)
  if type(mt.__index) == 'table' then add(':', mt.__index) end
  return table.concat(names, ' '))";

std::vector<std::string> words(const char *text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// How a call of `fn` went.
struct census_call {
  std::string fn, error;
  double ms = 0, charged_ms = 0;
  bool yielded = false;  // ended by the budget (in code that can yield)
};

// Whether the call passes the census (below).
std::string census_fault(const census_call &c, const census_row &r);

// Starts a new frame for the slices a setup runs.
int census_frame(lua_State *) {
  cpu_budget.frame_cycles = 0;
  return 0;
}

struct census_test : kernel_fixture {
  proc *boxed = nullptr;
  int64_t boxed_id = 0;

  void SetUp() override {
    kernel_fixture::SetUp();
    // As the workstation runs: freed memory stays with the program.
    alloc_keep_freed_memory();
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
  }

  // A fresh sandboxed process (the last one gone with what it held).
  void fresh_box() {
    set_current_process(root);
    remove_children();
    boxed_id = spawn("", "boxed");
    boxed = get_process(boxed_id);
    ASSERT_NE(boxed, nullptr);
    boxed->env_given = 1;
  }
  // Removes every process but the root.
  static void remove_children() {
    for (int32_t i = procs.count - 1; i > 0; i--) kill_process_by_index(i);
  }

  // Whether the last run ended in a forced yield.
  bool yielded = false;

  // Runs `code` in the boxed process as root_eval does (not yieldable), or
  // in a thread of its own (yieldable; a forced yield ends it); its error
  // message, or "".
  std::string run(const std::string &code, bool yieldable = false) {
    set_current_process(boxed);
    lua_State *L = boxed->L;
    int top = lua_gettop(L);  // the kernel's own values stay below
    lua_State *T = yieldable ? lua_newthread(L) : L;
    boxed->slice_depth++;
    int rc = luaL_loadstring(T, code.c_str());
    int results = 0;
    if (rc == LUA_OK) rc = yieldable ? lua_resume(T, nullptr, 0, &results) : lua_pcall(T, 0, 0, 0);
    boxed->slice_depth--;
    yielded = rc == LUA_YIELD;
    std::string e;
    if (rc != LUA_OK && rc != LUA_YIELD) e = lua_tostring(T, -1) ? lua_tostring(T, -1) : "?";
    lua_settop(L, top);
    set_current_process(root);
    return e;
  }

  // A fresh box with the data of `setup` made.
  void prepare(const std::string &fn, const char *setup) {
    cpu_slice_begin(CPU_UNBUDGETED);
    fresh_box();
    lua_register(boxed->L, "census_frame", census_frame);
    EXPECT_EQ(run(setup), "") << fn << " setup";
    lua_pushnil(boxed->L);
    lua_setglobal(boxed->L, "census_frame");
    lua_gc(boxed->L, LUA_GCCOLLECT);
  }

  // Calls fn in the box as `call` says, fresh at the start of a frame.
  census_call call_in_box(const std::string &fn, const char *call_text, bool yieldable) {
    census_call c;
    c.fn = fn;
    std::string call = call_text;
    // A record's method is looked up in the records' metatable.
    std::string callee = fn[0] == ':' ? "(MI." + fn.substr(1) + " or M." + fn.substr(1) + ")" : fn;
    for (size_t at; (at = call.find('$')) != std::string::npos;) call.replace(at, 1, callee);
    call =
        "local M = getmetatable(userdata('u8', 1)); "
        "local MI = type(M.__index) == 'table' and M.__index or M; " +
        call;
    // What the call prints goes nowhere, and it reads nothing.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved = dup(1), saved_in = dup(0), saved_err = dup(2);
    FILE *null = std::fopen("/dev/null", "r+");
    dup2(fileno(null), 1);
    dup2(fileno(null), 0);
    dup2(fileno(null), 2);
    cpu_slice_begin(CPU_CYCLES_PER_FRAME);
    cpu_budget.frame_cycles = 0;
    int32_t debt = boxed->debt;
    double start = thread_cpu_ms();
    c.error = run(call, yieldable);
    c.ms = thread_cpu_ms() - start;
    c.yielded = yielded;
    // What the call's slice was charged, the slices it ran and what its
    // children left it to pay.
    int64_t charged = int64_t(cpu_budget.cycles) + cpu_budget.frame_cycles;
    if (get_process(boxed_id) == boxed) charged += int64_t(boxed->debt) - debt;
    c.charged_ms = double(charged) * CYCLE_MS;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved, 1);
    dup2(saved_in, 0);
    dup2(saved_err, 2);
    close(saved);
    close(saved_in);
    close(saved_err);
    std::fclose(null);
    cpu_slice_begin(CPU_UNBUDGETED);
    return c;
  }

  // Calls fn as row r says in a fresh box, fresh at the start of a frame.
  census_call measure(const std::string &fn, const census_row &r, bool yieldable) {
    prepare(fn, r.setup);
    return call_in_box(fn, r.call, yieldable);
  }

  // Measures a call up to three times while it falls short (a busy host
  // stretches a call now and then): the one of least CPU. When its CPU or
  // charge still falls short, its CPU is weighed against how slowly this
  // host runs plain code at that moment.
  census_call least_of_three(const std::string &fn, const census_row &r, bool yieldable,
                             std::string (*fault)(const census_call &, const census_row &)) {
    census_call c = measure(fn, r, yieldable);
    for (int again = 0; again < 2 && !fault(c, r).empty(); again++) {
      census_call next = measure(fn, r, yieldable);
      if (next.ms < c.ms) c = next;
    }
    if (!census_fault(c, r).empty()) c.ms /= host_stretch();
    return c;
  }

  // How many times more CPU than usual this host takes at this moment for
  // the same work, from 1 to MOST_STRETCH: a busy host stretches the CPU
  // time of every thread alike (a core shared with a sibling, a virtual
  // processor whose time is taken by others). Measured on plain Lua code, whose charge is
  // the work itself, against the share of its CPU such code is charged on
  // a quiet host.
  double host_stretch() {
    double share = plain_share();
    double stretch = share > 0 ? std::clamp(PLAIN_SHARE / share, 1.0, MOST_STRETCH) : 1.0;
    most_stretch = std::max(most_stretch, stretch);
    return stretch;
  }
  // The share of its CPU plain Lua code is charged now: the best of three
  // runs of five calls (each call is short: its charge must stay within a
  // frame), in the sanitizer builds weighed by CPU_SLOWDOWN as every call
  // is. The box is used as it is, or made again when a call removed it.
  double plain_share() {
    double share = 0;
    for (int run = 0; run < 3; run++) {
      double ms = 0, charged_ms = 0;
      for (int i = 0; i < 5; i++) {
        if (get_process(boxed_id) != boxed) prepare("plain code", "");
        census_call c = call_in_box("plain code", PLAIN_CODE, false);
        EXPECT_EQ(c.error, "") << "plain code";
        ms += c.ms;
        charged_ms += c.charged_ms;
      }
      if (ms > 0) share = std::max(share, charged_ms * CPU_SLOWDOWN / ms);
    }
    return share;
  }
  // The most a call's CPU was weighed down by (1: the host never looked
  // busy), for the summary lines.
  double most_stretch = 1;
};

// True when `error` is a refusal the row expects.
bool expected(const std::string &error, const census_row &r) {
  if (error.find(CPU_OVERRUN_MESSAGE) != std::string::npos) return true;
  if (error.find("not enough memory") != std::string::npos) return true;
  std::string refusals = r.refusals;
  for (size_t at = 0; at < refusals.size();) {
    size_t bar = std::min(refusals.find('|', at), refusals.size());
    if (error.find(refusals.substr(at, bar - at)) != std::string::npos) return true;
    at = bar + 1;
  }
  return false;
}

std::string describe(const census_call &c) {
  char text[240];
  std::snprintf(text, sizeof text, "%s: %.2f ms of CPU, charged %.2f ms", c.fn.c_str(), c.ms,
                c.charged_ms);
  return text;
}

// Whether the call passes the census: succeeds or is refused as expected;
// within the bound, or charged at least its CPU, up to the most; charged
// at least its share.
std::string census_fault(const census_call &c, const census_row &r) {
  const double slow = CPU_SLOWDOWN;
  if (!c.error.empty() && !expected(c.error, r)) return describe(c) + ": fails: " + c.error;
  if (c.ms > MOST_MS * slow) return describe(c) + ": more than the most a call may take";
  if (c.ms > BOUND_MS * slow && c.charged_ms * slow < c.ms)
    return describe(c) + ": past the bound, not charged its CPU";
  if (c.ms > WEIGHED_MS * slow && c.charged_ms * slow < CHARGED_SHARE * c.ms)
    return describe(c) + ": charged less than its share";
  return "";
}

// Work that ends under the ordinary bound where it may run on (in code that
// can yield) is not refused where it cannot. A row that lists the overrun
// error is refused by design (`burn` charges and does no work).
std::string ordinary_fault(const census_call &c, const census_row &r) {
  std::string fault = census_fault(c, r);
  if (!fault.empty() || !c.error.empty() || c.yielded || c.ms >= ORDINARY_MS * CPU_SLOWDOWN_LEAST ||
      std::string(r.refusals).find(CPU_OVERRUN_MESSAGE) != std::string::npos)
    return fault;
  return describe(c) + ": refused in code that cannot yield";
}

TEST_F(census_test, EveryFunctionIsChargedForItsWorstCall) {
  std::multimap<std::string, const census_row *> known;
  for (const census_row &r : census_rows)
    for (const std::string &w : words(r.names)) known.emplace(w, &r);
  cpu_slice_begin(CPU_UNBUDGETED);
  fresh_box();
  std::string names = results_in(boxed, std::string("(function() ") + enumerate + " end)()");
  std::set<std::string> registered;
  std::string missing;
  for (const std::string &fn : words(names.c_str())) {
    registered.insert(fn);
    if (!known.count(fn)) missing += " " + fn;
  }
  EXPECT_EQ(missing, "") << "registered without a census row";
  for (const auto &[fn, row] : known) EXPECT_TRUE(registered.count(fn)) << fn << " is gone";

  double lowest_share = 1e9, most_ms = 0;
  std::string lowest, most;
  for (const auto &[fn, row] : known) {
    census_call c = least_of_three(fn, *row, false, census_fault);
    std::string fault = census_fault(c, *row);
    if (!fault.empty()) ADD_FAILURE() << fault;
    // A refusal in code that cannot yield: the call runs on where it can.
    if (!c.error.empty()) {
      census_call free = least_of_three(fn, *row, true, ordinary_fault);
      fault = ordinary_fault(free, *row);
      if (!fault.empty()) ADD_FAILURE() << fault << " (where it could run on)";
    }
    if (c.ms > WEIGHED_MS && c.charged_ms / c.ms < lowest_share) {
      lowest_share = c.charged_ms / c.ms;
      lowest = fn;
    }
    if (c.ms > most_ms) {
      most_ms = c.ms;
      most = fn;
    }
  }
  std::printf(
      "lowest share charged of a weighed call: %.2f (%s); most CPU: %.1f ms (%s); "
      "plain code charged %.2f of its CPU; host stretch at most %.2f\n",
      lowest_share, lowest.c_str(), most_ms, most.c_str(), plain_share(), most_stretch);
}

// Each function called with extreme integers, and with a table 100,000
// deep, in every place: each call ends within the ordinary bound, whatever
// it answers (stock functions raise errors for such arguments). The calls
// share one box, made again when one of them removes it.
TEST_F(census_test, ExtremeIntegersAndDeepTablesEndQuickly) {
  const char *const setup =
      DEEP " D = A A = nil U = userdata('u8', 16, 16) I = math.maxinteger J = math.mininteger";
  const char *const calls[] = {
      "$(I, I, I, I, I, I, I, I, I, I, I, I)",
      "$(J, J, J, J, J, J, J, J, J, J, J, J)",
      "$(I, J, 0, -1, I, J, 0, -1, I, J, 0, -1)",
      "$(D, D, D, D)",
      "$('/ram/sweep.pod', D, D, D)",
  };
  cpu_slice_begin(CPU_UNBUDGETED);
  fresh_box();
  std::string listed = results_in(boxed, std::string("(function() ") + enumerate + " end)()");
  std::vector<std::string> names = words(listed.c_str());
  std::sort(names.begin(), names.end());
  std::string slow;
  int measured = 0;
  census_call slowest;
  prepare("sweep", setup);
  for (const std::string &fn : names) {
    for (const char *call : calls) {
      // A record's method takes the record first.
      std::string args = call;
      if (fn[0] == ':') args.replace(0, 2, "$(U, ");
      census_call c;
      for (int attempt = 0; attempt < 3; attempt++) {
        if (get_process(boxed_id) != boxed) prepare("sweep", setup);
        census_call next = call_in_box(fn, args.c_str(), false);
        if (attempt == 0 || next.ms < c.ms) c = next;
        if (c.ms <= ORDINARY_MS * CPU_SLOWDOWN) break;
      }
      if (c.ms > ORDINARY_MS * CPU_SLOWDOWN) {
        c.ms /= host_stretch();
        prepare("sweep", setup);
      }
      measured++;
      if (c.ms > ORDINARY_MS * CPU_SLOWDOWN) slow += "\n  " + describe(c) + " for " + args;
      if (c.ms > slowest.ms) slowest = c;
    }
  }
  EXPECT_EQ(slow, "") << "calls past the ordinary bound";
  std::printf(
      "%d calls with extreme integers and deep tables; the slowest %s; host stretch at "
      "most %.2f\n",
      measured, describe(slowest).c_str(), most_stretch);
}

}  // namespace
