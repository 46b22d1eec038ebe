// The log names the processes of a run's start, not every process a long
// run creates; a process past those that cannot be created is still named.
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/debug_log.h"
#include "kernel/process_life.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/count_of.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace {

struct ProcessLog : kernel_fixture {
  static inline std::optional<temp_folder> folder;
  static inline std::string home;
  static void SetUpTestSuite() {
    home = folder.emplace("process_log_").path;
    snprintf(config.home, sizeof config.home, "%s", home.c_str());
    debug_log_open_allowed();
    debug_log("process log tests\n");
    config.home[0] = 0;
  }
  static void TearDownTestSuite() { folder.reset(); }
  static std::string log_text() { return read_file(home + "/log.txt"); }
};

TEST_F(ProcessLog, OnlyTheFirstCreationsAreLogged) {
  const int made = 150;
  for (int i = 0; i < made; i++) {
    int64_t id = spawn("x = 1", "quiet");
    ASSERT_NE(id, 0);
    kill_process_by_id(id);
  }
  EXPECT_EQ(spawn("x = = 1", "broken"), 0);
  std::string log = log_text();
  // the root and the first children, and one line saying the rest are not
  EXPECT_EQ(count_of(log, "creating process "), size_t(PROCESS_CREATIONS_LOGGED + 1)) << log;
  EXPECT_EQ(count_of(log, "(later creations are not logged)"), 1u);
  EXPECT_EQ(count_of(log, "could not create process " + std::to_string(made + 2) + " broken"), 1u)
      << log;
}

}  // namespace
