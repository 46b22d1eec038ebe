// The CPU budget record and the charge of API work to the running slice.
#include "base/cpu_budget.h"

// Starts outside any slice, with nothing charged and the largest budget at which the charge still
// saturates, as cpu_budget_reset sets it.
cpu_budget_state cpu_budget = {0, CPU_OUTSIDE_SLICE, 0, 0, 0, 0};

void spend_cpu_above(int64_t n, int64_t work) {
  if (n < 0) return;
  spend_cpu(n);
  // Only the part of n above work (counted as at least 1) goes to above_work. For example, n=100
  // and work=30 charges 100 and adds 70, so cpu_work_charged rises by 30.
  if (n > work && n > 1) cpu_counter_add(cpu_budget.above_work, n - (work > 1 ? work : 1));
}

void cpu_slice_begin(int32_t budget) {
  cpu_budget.cycles = 0;
  cpu_budget.cycles_max = budget;
  cpu_budget.superyielding = 0;
  cpu_budget.above_work = 0;
}

cpu_slice_saved cpu_slice_enter(int32_t budget, int32_t charged) {
  cpu_slice_saved saved{cpu_budget.cycles, cpu_budget.cycles_max, cpu_budget.superyielding,
                        cpu_budget.above_work};
  cpu_slice_begin(budget);
  // This is set after cpu_slice_begin, which zeroes cycles.
  cpu_budget.cycles = charged;
  return saved;
}

// The frame totals are left as they are.
void cpu_slice_leave(const cpu_slice_saved &saved) {
  cpu_budget.cycles = saved.cycles;
  cpu_budget.cycles_max = saved.cycles_max;
  cpu_budget.superyielding = saved.superyielding;
  cpu_budget.above_work = saved.above_work;
}

void cpu_budget_reset() { cpu_budget = cpu_budget_state{0, CPU_OUTSIDE_SLICE, 0, 0, 0, 0}; }

int32_t get_total_frame_cycles() { return cpu_budget.frame_cycles; }
int32_t get_total_frame_cycles_since_wm_flip() { return cpu_budget.frame_cycles_since_wm_flip; }
