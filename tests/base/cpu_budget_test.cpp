// spend_cpu charges nothing for negatives, 1 for 0 or 1, n otherwise, and
// saturates instead of overflowing; slices, resets and the overrun bound.
#include "base/cpu_budget.h"

#include <climits>

#include <gtest/gtest.h>

TEST(CpuBudget, SpendCpuCharges) {
  struct {
    int32_t before;
    int64_t n;
    int32_t after;
  } cases[] = {
      {10, -5, 10},
      {10, 0, 11},
      {10, 1, 11},
      {10, 2, 12},
      {10, 1000, 1010},
      {INT32_MAX - 3, 10, INT32_MAX},
      {INT32_MAX, 1, INT32_MAX},
      {5, INT64_MAX, INT32_MAX},
      {5, INT64_MIN, 5},
  };
  for (auto &c : cases) {
    cpu_budget.cycles = c.before;
    spend_cpu(c.n);
    EXPECT_EQ(cpu_budget.cycles, c.after) << c.before << " + " << c.n;
  }
  cpu_budget.cycles = 0;
}

TEST(CpuBudget, CounterAddSaturates) {
  int32_t c = INT32_MAX - 1;
  cpu_counter_add(c, 1);
  EXPECT_EQ(c, INT32_MAX);
  cpu_counter_add(c, 1);
  EXPECT_EQ(c, INT32_MAX);
}

// A slice starts with nothing charged and no forced yield, in the same frame:
// the frame's counters go on. A reset is outside any slice, at the start of
// a frame.
TEST(CpuBudget, ASliceKeepsTheFramesCountersAndAResetClearsThem) {
  cpu_budget_reset();
  cpu_counter_add(cpu_budget.frame_cycles, 300);
  cpu_counter_add(cpu_budget.frame_cycles_since_wm_flip, 200);
  spend_cpu(500);
  cpu_budget.superyielding = CPU_FORCE_YIELD;
  cpu_slice_begin(1000);
  EXPECT_EQ(cpu_budget.cycles, 0);
  EXPECT_EQ(cpu_budget.cycles_max, 1000);
  EXPECT_EQ(cpu_budget.superyielding, 0);
  EXPECT_EQ(get_total_frame_cycles(), 300);
  EXPECT_EQ(get_total_frame_cycles_since_wm_flip(), 200);
  spend_cpu(40);
  cpu_budget_reset();
  EXPECT_EQ(cpu_budget.cycles, 0);
  EXPECT_EQ(cpu_budget.cycles_max, CPU_OUTSIDE_SLICE);
  EXPECT_EQ(get_total_frame_cycles(), 0);
  EXPECT_EQ(get_total_frame_cycles_since_wm_flip(), 0);
}

// A slice overruns only once it is more than ten frames past its budget, and
// a loop is refused when its steps would take it there (whatever the count);
// outside a slice nothing overruns.
TEST(CpuBudget, OverrunBounds) {
  cpu_slice_begin(1000);
  const int64_t room = 1000 + CPU_OVERRUN_LIMIT;
  const struct {
    int64_t steps;
    bool overruns;
  } loops[] = {{-5, false}, {0, false}, {room, false}, {room + 1, true}, {INT64_MAX, true}};
  for (const auto &l : loops) EXPECT_EQ(cpu_loop_overruns(l.steps), l.overruns) << l.steps;
  cpu_budget.cycles = int32_t(room);
  EXPECT_FALSE(cpu_overrun());
  EXPECT_FALSE(cpu_loop_overruns(0));
  EXPECT_TRUE(cpu_loop_overruns(1));
  cpu_budget.cycles++;
  EXPECT_TRUE(cpu_overrun());
  cpu_budget_reset();
  cpu_budget.cycles = INT32_MAX;
  EXPECT_FALSE(cpu_overrun());
  cpu_budget_reset();
}
