// A sandboxed process (started with an environment: a stranger's program)
// reaches itself and its descendants, never another process, the
// workstation's settings or the host; the same calls from a process that is
// not sandboxed keep their whole effect.
#include <cstring>
#include <filesystem>
#include <string>

#include "base/config.h"
#include "base/paths.h"
#include "base/ram_layout.h"
#include "machine/app.h"
#include "machine/memory.h"
#include "pdisk/mount.h"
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

// Signals that reach past the caller leave the workstation as it was when a
// sandbox raises them; those that act on the caller alone still do; the
// settings are refused whole. The same signals and settings from a process
// that is not sandboxed act.
TEST_F(sandbox_test, SignalsAndSettingsThatReachPastTheCallerAreRefused) {
  const int32_t mounts = pmounts;
  char desktop[2048];
  paths_prefix_desktop("kavelund_desktop", desktop);
  std::filesystem::create_directories(std::filesystem::path(desktop).parent_path());
  config_state config_before = config;
  app_state app_before = app;
  for (int n : {16, 18, 19, 21, 33, 34, 35, 36, 37, 39, 40, 41, 65})
    EXPECT_EQ(results_in(boxed, "_signal(" + std::to_string(n) + ")"), "") << n;
  EXPECT_EQ(results_in(boxed,
                       "_apply_system_settings({volume = 3, mute_audio = true, "
                       "battery_saver = true, network_access = false, anywhen = 1})"),
            "");
  EXPECT_EQ(std::memcmp(&app, &app_before, sizeof app), 0);
  EXPECT_EQ(std::memcmp(&config, &config_before, sizeof config), 0);
  EXPECT_EQ(pmounts, mounts);  // no mount written or dropped, no desktop mounted
  EXPECT_EQ(get_mount_by_mount_point("/desktop/host", 0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(desktop));

  // On itself a sandboxed process still acts.
  eval_in(boxed, "_signal(43) _signal(46)");
  EXPECT_EQ(boxed->boost, 1);
  EXPECT_NE(boxed->activity_stamp, 0);

  eval_in(plain, "_signal(21) _signal(35) _signal(36) _signal(37) _signal(65)");
  EXPECT_EQ(app.screenshot_request, 1);
  EXPECT_EQ(app.userland_flag_35 + app.userland_flag_36 + app.userland_booted, 3);

  EXPECT_NE(get_mount_by_mount_point("/desktop/host", 0), nullptr);
  results_in(plain, "_apply_system_settings({volume = 3, mute_audio = true})");
  EXPECT_EQ(config.volume, 3);
  EXPECT_EQ(config.mute_audio, 1);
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
  EXPECT_EQ(victim->family_id, victim->id);
  EXPECT_EQ(plain->family_id, plain->id);
}

}  // namespace
