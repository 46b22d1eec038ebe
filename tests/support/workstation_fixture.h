// The tests' shared starting point: every subsystem's state emptied by the
// same reset that start-up and each reboot use (reset_subsystems), so tests
// never rebuild that state by hand. Fixtures of a subsystem derive from it.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/config.h"
#include "kernel/startup.h"
#include "tests/support/temp_folder.h"

// A test program never writes into the real home folder: before any test it
// points HOME at a temporary folder of its own, removed when it exits.
inline temp_folder workstation_test_home("kvd_home_");
inline const bool workstation_test_home_made = [] {
  if (workstation_test_home.path.empty()) return false;
  setenv("HOME", workstation_test_home.path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  return true;
}();

struct workstation_fixture : ::testing::Test {
  void SetUp() override { reset_workstation(); }
  void TearDown() override { reset_subsystems(); }

  // As start-up leaves it before mounting anything, without a window.
  static void reset_workstation() {
    config.headless = 1;
    reset_subsystems();
  }
};
