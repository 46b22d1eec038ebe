// The debug log waits in memory until start-up allows it to open, then writes
// the kept lines first, in the "[ms pid] text" form, flushed line by line.
#include "base/debug_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/os_time.h"
#include "machine/process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(DebugLog, KeepsEarlyLinesUntilAllowedThenWritesInOrder) {
  temp_folder folder("kvd_log_");
  const std::string &dir = folder.path;
  std::string home = dir + "/home";
  setenv("HOME", (dir + "/unused").c_str(), 1);
  unsetenv("XDG_DATA_HOME");

  debug_log(">early one\n");
  cproc = nullptr;
  debug_log("early two\n");
  struct stat st;
  EXPECT_NE(stat((home + "/log.txt").c_str(), &st), 0);  // nothing opened yet

  snprintf(config.home, sizeof config.home, "%s", home.c_str());
  debug_log_open_allowed();
  std::string log = home + "/log.txt";
  EXPECT_NE(read_file(log).find("] early one\n"), std::string::npos);

  static proc p{};
  p.id = 7;
  cproc = &p;
  snprintf(debug_log_text, sizeof debug_log_text, "<value %d\n", 42);
  debug_log(debug_log_text);
  debug_log("><both marks skipped\n");
  debug_log(">>only one skipped\n");
  cproc = nullptr;
  // Each line is flushed at once: readable while the log is still open.
  std::string text = read_file(log);
  std::regex line_re(R"(\[\d{6} \d{3}\] [^\n]*\n)");
  std::string rest = std::regex_replace(text, line_re, "");
  EXPECT_EQ(rest, "") << text;
  std::regex want(R"(\[\d{6} 000\] early one\n\[\d{6} 000\] early two\n)"
                  R"(\[\d{6} 007\] value 42\n\[\d{6} 007\] both marks skipped\n)"
                  R"(\[\d{6} 007\] >only one skipped\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // The folder of a configured root is used as is: no export level.
  EXPECT_NE(stat((dir + "/unused").c_str(), &st), 0);

  // Bounded: past the limit the log becomes the older file and a new one
  // begins; a log up to the limit is kept whole.
  const std::string older = home + "/log.old.txt";
  debug_log_limit = 4000;
  const std::string line = std::string(90, 'x') + "\n";
  int64_t before = (int64_t)read_file(log).size();
  debug_log(line.c_str());
  int64_t each = (int64_t)read_file(log).size() - before;  // with its head
  for (int64_t at = before + each; at + each <= debug_log_limit; at += each)
    debug_log(line.c_str());
  EXPECT_NE(stat(older.c_str(), &st), 0);
  EXPECT_GT((int64_t)read_file(log).size(), debug_log_limit - each);
  for (int i = 0; i < 200; i++) debug_log(line.c_str());
  debug_log("last\n");
  std::string now = read_file(log), old = read_file(older);
  EXPECT_LE((int64_t)now.size(), debug_log_limit);
  EXPECT_GT((int64_t)old.size(), debug_log_limit);
  EXPECT_LE((int64_t)old.size(), debug_log_limit + each);
  EXPECT_NE(now.find("] last\n"), std::string::npos);
  EXPECT_TRUE(std::regex_match(now + old, std::regex(R"((\[\d{6} \d{3}\] [^\n]*\n)*)")));
  debug_log_limit = DEBUG_LOG_LIMIT;
}

TEST(DebugLog, ClockIsMonotonic) {
  uint32_t a = os_get_time();
  uint32_t b = os_get_time();
  EXPECT_LE(a, b);
  EXPECT_LT(b, 600000u);  // counted from program start, not from an epoch
}

TEST(DebugLogDeathTest, AssertPrintsTheLineAndEnds) {
  int x = 1;
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the line goes to standard output; let the check see it
        ASSERT(x == 2);
      },
      testing::ExitedWithCode(1),
      R"(\*\* ASSERT failed: x == 2 :: debug_log_test:[0-9]+ in TestBody\(\))");
  ASSERT(x == 1);  // a holding invariant does nothing
}

}  // namespace
