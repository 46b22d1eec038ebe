// The first process made in the program's life leaves the default tables'
// noise drawn from its generator: seeded with the noise's seed and moved on
// one step a sample, as if it had worked the noise out itself (the tables
// come ready-made). No later process, nor the root after a reboot, has its
// generator touched. Its own program: nothing may make a process before it.
#include <cstdint>

#include "base/ram_layout.h"
#include "machine/process.h"
#include "machine/rng.h"
#include "sorn/default_wavetables.h"
#include "kernel/process_life.h"
#include "tests/support/workstation_fixture.h"

using FirstProcessGenerator = workstation_fixture;

TEST_F(FirstProcessGenerator, OnlyTheFirstProcessDrewTheNoise) {
  proc *first = create_process_from_code("--", "[root]", "[root]", "");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->id, PID_ROOT);
  proc model{};
  cproc = &model;
  xoshiro256ss_srand(DEFAULT_WAVETABLE_NOISE_SEED);
  for (uint32_t i = 0; i < WAVE_NOISE_SAMPLES; i++) {
    ASSERT_EQ(int16_t(xoshiro256ss_rand()), default_wavetables[i]) << i;
  }
  for (int w = 0; w < 4; w++) EXPECT_EQ(first->random_state[w], model.random_state[w]) << w;
  cproc = first;

  proc *second = create_process_from_code("--", "p", "/p.lua", "");
  ASSERT_NE(second, nullptr);
  for (uint64_t w : second->random_state) EXPECT_EQ(w, 0u);
  reset_subsystems();  // a reboot
  proc *root = create_process_from_code("--", "[root]", "[root]", "");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->id, PID_ROOT);
  for (uint64_t w : root->random_state) EXPECT_EQ(w, 0u);
}
