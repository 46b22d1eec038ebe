// A sandboxed process (started with an environment: a stranger's program)
// reaches itself and its descendants, never another process, the
// workstation's settings or the host; the same calls from a process that is
// not sandboxed keep their whole effect.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/paths.h"
#include "base/ram_layout.h"
#include "machine/app.h"
#include "machine/memory.h"
#include "pdisk/fileops.h"
#include "pdisk/mount.h"
#include "host/capture_audio.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

struct sandbox_test : kernel_fixture {
  proc *victim = nullptr, *boxed = nullptr, *kid = nullptr, *plain = nullptr;
  void SetUp() override {
    kernel_fixture::SetUp();
    const char *body = "while true do hits = (hits or 0) + 1 flip() end";
    victim = get_process(spawn(body, "victim"));
    plain = get_process(spawn(body, "plain"));
    boxed = get_process(std::stoll(root_results(
        "_create_process_from_code('while true do flip() end', 'boxed', '/b.lua', 'box')")));
    ASSERT_TRUE(victim && plain && boxed && boxed->env_given);
    kid = get_process(std::stoll(results_in(
        boxed, std::string("_create_process_from_code('") + body + "', 'kid', '/k.lua')")));
    ASSERT_TRUE(kid && kid->env_given);
    for (proc *p : {victim, kid}) {
      poke_proc(p, RAM_COLOUR_TABLES, 'S');
      poke_proc(p, RAM_PROCESS_FLAGS, PFLAG_HOLD_FRAME);  // a found source answers true
      poke2_proc(p, RAM_DISPLAY_WIDTH, 200);
    }
    prepare_processes_for_frame();
  }
  std::string call(proc *caller, const std::string &pattern, int64_t id) {
    std::string text = pattern;
    text.replace(text.find("%d"), 2, std::to_string(id));
    return results_in(caller, text);
  }
};

// Every call that names another process: from the sandbox another's id
// answers as a missing process's and leaves it as it was, while its own
// descendant is reached; a process that is not sandboxed reaches the other.
TEST_F(sandbox_test, CallsNamingAProcessReachOnlyTheCallersDescendants) {
  const int64_t missing = 99999;
  const char *const calls[] = {
      "_ppeek(%d, 0x8000)",
      "_ppeek4(%d, 0x8000)",
      "_blit_process_video(%d)",
      "_run_process_slice(%d, 1.0)",
      "_process_state(%d)",
      "_get_process_display_size(%d)",
      // One call over two lines (the parentheses tell clang the joined
      // literals are meant).
      ("(function() for _, e in ipairs(_get_process_list()) do "
       "if e.id == %d then return e.name end end end)()"),
  };
  for (const char *c : calls) {
    SCOPED_TRACE(c);
    std::string none = call(boxed, c, missing);
    EXPECT_EQ(call(boxed, c, victim->id), none);
    EXPECT_NE(call(boxed, c, kid->id), none);
    EXPECT_NE(call(plain, c, victim->id), call(plain, c, missing));
  }
  EXPECT_EQ(results_in(kid, "hits"), "1");     // run by its sandboxed parent
  EXPECT_EQ(results_in(victim, "hits"), "1");  // run once, by the plain process

  // Ending and restarting: the victim stays, the descendant goes.
  int64_t victim_id = victim->id, kid_id = kid->id;
  for (const char *c :
       {"_kill_process(%d, 1)", "_close_process_host_resources(%d)", "_kill_process(%d)"})
    EXPECT_EQ(call(boxed, c, victim_id), "") << c;
  ASSERT_EQ(get_process(victim_id), victim);
  EXPECT_EQ(results_in(victim, "hits"), "1");  // not restarted
  call(boxed, "_kill_process(%d)", kid_id);
  EXPECT_EQ(get_process(kid_id), nullptr);
  call(plain, "_kill_process(%d)", victim_id);
  EXPECT_EQ(get_process(victim_id), nullptr);
}

// A hostile program names every process it can guess, and ids no process
// has, from the sandbox and from its descendant: each call answers as for a
// missing process and nothing it names changes (no process ended, restarted
// or run). Ids are Lua values as a program passes them: past 32 bits (the
// low half naming the victim), as text, as floats.
TEST_F(sandbox_test, HostileIdsReachNothingOutsideTheCallersLine) {
  proc *other = get_process(std::stoll(
      root_results("_create_process_from_code('while true do flip() end', 'o', '/o.lua', 'o')")));
  ASSERT_NE(other, nullptr);
  proc *other_kid = get_process(std::stoll(
      results_in(other, "_create_process_from_code('while true do flip() end', 'ok', '/k.lua')")));
  ASSERT_NE(other_kid, nullptr);
  const char *const calls[] = {
      "_ppeek(%d, 0x8000)",      "_ppeek4(%d, 0x8000)",
      "_blit_process_video(%d)", "_run_process_slice(%d, 1.0)",
      "_process_state(%d)",      "_get_process_display_size(%d)",
      "_kill_process(%d, 1)",    "_close_process_host_resources(%d)",
      "_kill_process(%d)",
  };
  const std::string v = std::to_string(victim->id);
  std::vector<std::string> ids = {"0",
                                  "-1",
                                  "2^53",
                                  "math.mininteger",
                                  "(1 << 32) + " + v,
                                  "'" + v + "'",
                                  "0/0",
                                  "1e300",
                                  std::to_string(PID_ROOT),
                                  std::to_string(PID_WINDOW_MANAGER),
                                  std::to_string(other->id),
                                  std::to_string(other_kid->id),
                                  v};
  std::vector<proc *> guarded = {root, victim, plain, other, other_kid};
  for (proc *caller : {boxed, kid}) {
    // The kid's parent is the sandbox itself.
    if (caller == kid) ids.push_back(std::to_string(boxed->id)), guarded.push_back(boxed);
    for (const char *c : calls)
      for (const std::string &id : ids) {
        SCOPED_TRACE(std::string(c) + " with " + id + " from " + caller->name);
        std::string text = c;
        text.replace(text.find("%d"), 2, id);
        EXPECT_EQ(results_in(caller, text), call(caller, c, 99999));
      }
  }
  for (proc *p : guarded) {
    SCOPED_TRACE(p->name);
    EXPECT_EQ(get_process(p->id), p);
    EXPECT_EQ(p->pending_op, pending_none);
    EXPECT_EQ(p->state, 0);
  }
  EXPECT_EQ(results_in(victim, "hits"), "nil");  // never run
  // From a process that is not sandboxed the same ids reach.
  EXPECT_EQ(results_in(plain, "_process_state(" + std::to_string(other_kid->id) + ")"), "0");
  const int64_t other_id = other->id;
  results_in(plain, "_kill_process(" + std::to_string(other_id) + ")");
  EXPECT_EQ(get_process(other_id), nullptr);
}

// A message from a sandbox carries its sender and the sandbox's mark, however
// the table it sends is made to claim another.
TEST_F(sandbox_test, AMessageFromASandboxTellsItsSender) {
  const std::string to = std::to_string(plain->id);
  // A claim written into the message, and a metatable that swallows writes.
  const char *const forged[] = {"{_from = 1, _flags = 0, x = 7}",
                                "setmetatable({x = 7}, {__newindex = function() end, "
                                "__index = function() return 1 end})"};
  for (proc *sender : {boxed, kid})
    for (const char *message : forged) {
      SCOPED_TRACE(message);
      eval_in(sender, "send_message(" + to + ", " + message + ")");
      EXPECT_EQ(results_in(plain,
                           "(function() local m = _read_message() "
                           "return m._from, m._flags & 2, m.x end)()"),
                std::to_string(sender->id) + ",2,7");
    }
  eval_in(victim, "send_message(" + to + ", {_from = 1})");
  EXPECT_EQ(results_in(plain,
                       "(function() local m = _read_message() "
                       "return m._from, m._flags & 2 end)()"),
            std::to_string(victim->id) + ",0");
}

// Whatever path and environment a sandbox names, the process it makes is
// marked sandboxed in the flags its messages carry (a system path still sets
// the system bit beside it); a process that is not sandboxed makes one that
// is not.
TEST_F(sandbox_test, EveryProcessASandboxMakesIsMarkedSandboxed) {
  const std::string to = std::to_string(victim->id);
  auto flags_of = [&](proc *creator, const std::string &args) {
    proc *p = get_process(
        std::stoll(results_in(creator, "_create_process_from_code('flip()', 's', " + args + ")")));
    if (!p) return std::string("none");
    eval_in(p, "send_message(" + to + ", {})");
    return results_in(victim, "_read_message()._flags");
  };
  const struct {
    proc *creator;
    const char *args;
    const char *flags;
  } rows[] = {
      {boxed, "'/system/apps/s.lua'", "3"}, {kid, "'/system/apps/terminal.lua'", "2"},
      {kid, "'/s.lua', '\\0'", "2"},        {boxed, "'/s.lua', ''", "2"},
      {plain, "'/system/apps/s.lua'", "1"}, {plain, "'/s.lua'", "0"},
  };
  for (const auto &row : rows) EXPECT_EQ(flags_of(row.creator, row.args), row.flags) << row.args;
}

// A sandboxed family holds at most its share of the process table, its
// first process and every descendant counted (a creation past it answers as
// one into a full table); one that ends frees its place. A process that is
// not sandboxed still starts processes past it.
TEST_F(sandbox_test, ASandboxedFamilyHoldsItsShareOfTheProcessTable) {
  auto family_size = [&] {
    int32_t n = 0;
    for (int32_t i = 0; i < get_process_count(); i++)
      n += get_process_by_index(i)->family_id == boxed->id;
    return n;
  };
  const char *make = "_create_process_from_code('flip()', 'c', '/c.lua')";
  for (int32_t i = 0; i < max_processes; i++)
    if (results_in(i % 2 ? kid : boxed, make) == "") break;
  EXPECT_EQ(family_size(), family_processes_max);
  EXPECT_EQ(results_in(kid, make), "");
  EXPECT_EQ(results_in(boxed, "_create_process_from_code('flip()', 'c', '/c.lua', 'env')"), "");
  // A member ended frees a place for one more.
  results_in(boxed, "_kill_process(" + std::to_string(kid->id) + ")");
  EXPECT_NE(results_in(boxed, make), "");
  EXPECT_EQ(results_in(boxed, make), "");
  for (int i = 0; i < 2 * family_processes_max; i++) EXPECT_NE(results_in(plain, make), "");
}

// The line of parents walked to tell a descendant is paid for: a loop naming
// a descendant far down the line costs a cycle a step more than one naming
// the caller itself, so a deep line of its own cannot make the calls a
// sandbox's cheap way to hold the host. (The kid walks: the first process of
// a family reaches the family without a walk. The line is the longest the
// family's share of the table holds beside the sandbox and the kid.)
TEST_F(sandbox_test, TheWalkUpTheLineOfParentsIsCharged) {
  const int32_t depth = family_processes_max - 2, loops = 100;
  proc *leaf = kid;
  for (int32_t i = 0; i < depth; i++) {
    leaf = get_process(
        std::stoll(results_in(leaf, "_create_process_from_code('flip()', 'c', '/c.lua')")));
    ASSERT_NE(leaf, nullptr);
  }
  auto cycles_naming = [&](int64_t id) {
    eval_in(kid, "f = function() for i = 1, " + std::to_string(loops) + " do _ppeek(" +
                     std::to_string(id) + ", 0) end end");
    cpu_budget.cycles = 0;
    eval_in(kid, "f()");
    return int64_t(cpu_budget.cycles);
  };
  int64_t self = cycles_naming(kid->id), far = cycles_naming(leaf->id);
  // (a few cycles either way are the allocator's)
  EXPECT_GE(far - self, int64_t(loops) * (depth - 1));
  EXPECT_LE(far - self, int64_t(loops) * (depth + 1));
  EXPECT_EQ(results_in(kid, "_ppeek(" + std::to_string(leaf->id) + ", 0x8000)"), "0");
  // A process that is not sandboxed walks nothing and pays nothing more.
  eval_in(plain,
          "f = function() for i = 1, 100 do _ppeek(" + std::to_string(leaf->id) + ", 0) end end");
  cpu_budget.cycles = 0;
  eval_in(plain, "f()");
  EXPECT_LE(cpu_budget.cycles, self + loops);
}

// Signals that reach past the caller leave the workstation as it was when a
// sandbox raises them, each from a state in which it would change something;
// the same signal from a process that is not sandboxed does change it.
TEST_F(sandbox_test, SignalsThatReachPastTheCallerAreRefused) {
  char desktop[2048];
  paths_prefix_desktop("kavelund_desktop", desktop);
  std::filesystem::create_directories(std::filesystem::path(desktop).parent_path());
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
  ASSERT_EQ(pmkdir("/ram/bbs"), 0);
  ASSERT_EQ(pmkdir("/ram/listing"), 0);
  auto desktop_mounted = [] { return get_mount_by_mount_point("/desktop/host", 0) != nullptr; };
  struct signal_row {
    int32_t n;
    const char *setup;               // raised by the plain process first
    std::function<int64_t()> state;  // what the signal would change
  } rows[] = {
      {65, "", [&] { return int64_t(desktop_mounted()) + std::filesystem::exists(desktop); }},
      {16, "", [] { return int64_t(audio_capture_running()); }},
      {18, "_signal(65)", [] { return int64_t(app.gif_recording); }},
      {19, "_signal(18)", [] { return int64_t(app.gif_recording); }},
      {21, "", [] { return int64_t(app.screenshot_request); }},
      {33, "", [] { return int64_t(app.exit_request); }},
      {34, "", [] { return int64_t(app.reboot_request); }},
      {35, "", [] { return int64_t(app.userland_flag_35); }},
      {36, "", [] { return int64_t(app.userland_flag_36); }},
      {37, "", [] { return int64_t(app.userland_booted); }},
      {39, "", [] { return int64_t(get_mount_by_mount_point("/ram/bbs/x", 0) != nullptr); }},
      {40, "", [] { return app.exclusive_process; }},
      {41, "_signal(40)", [] { return app.exclusive_process; }},
  };
  for (const signal_row &row : rows) {
    const std::string raise = "_signal(" + std::to_string(row.n) + ")";
    SCOPED_TRACE(raise);
    eval_in(plain, row.setup);
    if (row.n == 39) {
      ASSERT_NE(mount_p_path("/ram/bbs/x", "/ram/listing"), nullptr);
    }
    const int64_t before = row.state();
    app_state app_before = app;
    EXPECT_EQ(results_in(boxed, raise), "");
    EXPECT_EQ(row.state(), before);
    EXPECT_EQ(std::memcmp(&app, &app_before, sizeof app), 0);
    EXPECT_EQ(results_in(kid, raise), "");  // a descendant is as sandboxed
    EXPECT_EQ(row.state(), before);
    eval_in(plain, raise);
    EXPECT_NE(row.state(), before);
  }
  EXPECT_EQ(app.exclusive_process, 0);
  EXPECT_TRUE(desktop_mounted());
  app.exit_request = app.reboot_request = 0;
}

// The workstation's settings are refused whole from a sandbox, and applied
// from a process that is not sandboxed.
TEST_F(sandbox_test, SettingsAreRefusedToASandbox) {
  config_state config_before = config;
  for (proc *p : {boxed, kid})
    EXPECT_EQ(results_in(p,
                         "_apply_system_settings({volume = 3, mute_audio = true, "
                         "battery_saver = true, network_access = false, anywhen = 1})"),
              "");
  EXPECT_EQ(std::memcmp(&config, &config_before, sizeof config), 0);
  results_in(plain, "_apply_system_settings({volume = 3, mute_audio = true})");
  EXPECT_EQ(config.volume, 3);
  EXPECT_EQ(config.mute_audio, 1);
}

// The signals that act on the caller alone act from a sandbox as from any
// process: on the sandboxed caller, and on no other process.
TEST_F(sandbox_test, SignalsOnTheCallerItselfStillActFromASandbox) {
  struct kept_row {
    int32_t n;
    std::function<void(proc *)> before;  // a state the signal changes
    std::function<int64_t(proc *)> state;
  } rows[] = {
      {15, [](proc *) {}, [](proc *p) { return int64_t(p->audio_priority); }},
      {22, [](proc *) { app.last_activity = UINT64_MAX; },
       [](proc *) { return int64_t(app.last_activity); }},
      {23, [](proc *p) { std::memset(p->buttons_held_over, 0, sizeof p->buttons_held_over); },
       [](proc *p) { return int64_t(p->buttons_held_over[0]); }},
      {38, [](proc *p) { p->baseline = 0; }, [](proc *p) { return int64_t(p->baseline); }},
      {43, [](proc *p) { p->boost = 0; }, [](proc *p) { return int64_t(p->boost); }},
      {44, [](proc *p) { p->boost = 1; }, [](proc *p) { return int64_t(p->boost); }},
      {46, [](proc *p) { p->activity_stamp = 0; },
       [](proc *p) { return int64_t(p->activity_stamp); }},
      {47, [](proc *p) { p->activity_stamp = 7; },
       [](proc *p) { return int64_t(p->activity_stamp); }},
  };
  for (const kept_row &row : rows) {
    SCOPED_TRACE(row.n);
    for (proc *p : {boxed, kid, victim}) row.before(p);
    const int64_t was = row.state(boxed), others = row.state(kid) + row.state(victim);
    eval_in(boxed, "_signal(" + std::to_string(row.n) + ")");
    EXPECT_NE(row.state(boxed), was);
    if (row.n != SIGNAL_ACTIVITY) {
      EXPECT_EQ(row.state(kid) + row.state(victim), others);
    }
  }
}

// A sandbox's descendants draw on its family's shares, whoever made them
// and through restarts; a process that is not sandboxed is its own family.
TEST_F(sandbox_test, DescendantsOfASandboxShareItsFamily) {
  std::string grand = results_in(kid, "_create_process_from_code('flip()', 'g', '/g.lua')");
  proc *g = get_process(std::stoll(grand));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(kid->family_id, boxed->id);
  EXPECT_EQ(g->family_id, boxed->id);
  root_results("_kill_process(" + grand + ", 1)");
  EXPECT_EQ(get_process(std::stoll(grand))->family_id, boxed->id);

  // The first sandboxed process of a family reaches every one of it, its
  // line broken by a restart from outside or by an ended parent; any other
  // member only its own descendants.
  std::string orphan = results_in(kid, "_create_process_from_code('flip()', 'o', '/o.lua')");
  const std::string boxed_id = std::to_string(boxed->id);
  EXPECT_EQ(results_in(kid, "_process_state(" + boxed_id + ")"), "-1");
  EXPECT_EQ(results_in(kid, "_process_state(" + grand + ")"), "-1");
  results_in(boxed, "_kill_process(" + std::to_string(kid->id) + ")");
  for (const std::string &id : {grand, orphan})
    EXPECT_EQ(results_in(boxed, "_process_state(" + id + ")"), "0") << id;
  results_in(boxed, "_kill_process(" + orphan + ")");
  EXPECT_EQ(get_process(std::stoll(orphan)), nullptr);
  EXPECT_EQ(results_in(boxed, "_process_state(" + std::to_string(victim->id) + ")"), "-1");
  EXPECT_EQ(victim->family_id, victim->id);
  EXPECT_EQ(plain->family_id, plain->id);
}

}  // namespace
