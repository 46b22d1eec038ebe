// xoshiro256** against published values and an independent Python
// implementation of the seeding.
#include "machine/rng.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "machine/process.h"
#include "tests/support/reference.h"

namespace {

// Each test gets a fresh zeroed proc installed as cproc, the process whose random_state the
// generator functions read and write. TearDown clears cproc before deleting it, so no current
// process is left pointing at freed memory.
class Rng : public testing::Test {
 protected:
  proc *p = new proc{};
  void SetUp() override { cproc = p; }
  void TearDown() override {
    cproc = nullptr;
    delete p;
  }
};

TEST_F(Rng, PublishedStepAndZeroState) {
  uint64_t s[4] = {1, 2, 3, 4};
  EXPECT_EQ(xoshiro256ss_step(s), 11520u);
  EXPECT_EQ(xoshiro256ss_step(s), 0u);
  EXPECT_EQ(xoshiro256ss_step(s), 1509978240u);
  EXPECT_EQ(xoshiro256ss_step(s), 1215971899390074240u);
  // A zeroed proc has an all-zero state, which xoshiro256** maps to itself, so every draw is zero
  // and the state stays zero.
  for (int i = 0; i < 3; i++) EXPECT_EQ(xoshiro256ss_rand(), 0u);  // unseeded process
  for (uint64_t w : p->random_state) EXPECT_EQ(w, 0u);
}

TEST_F(Rng, SeedingIsRepeatable) {
  xoshiro256ss_srand(0);
  // Seed 0 must still expand to a nonzero state, or the generator would be stuck as in the
  // zero-state test.
  EXPECT_NE(p->random_state[0] | p->random_state[1] | p->random_state[2] | p->random_state[3], 0u);
  EXPECT_EQ(xoshiro256ss_rand(), 0xd3dcb6dba861219bull);
  uint64_t second = xoshiro256ss_rand();
  xoshiro256ss_srand(0);
  EXPECT_EQ(xoshiro256ss_rand(), 0xd3dcb6dba861219bull);
  EXPECT_EQ(xoshiro256ss_rand(), second);
  cproc = nullptr;
  xoshiro256ss_srand(5);  // no current process: nothing happens
  EXPECT_EQ(xoshiro256ss_rand(), 0u);
}

TEST_F(Rng, MatchesIndependentImplementation) {
  const std::string py = reference_python();
  const char *src = getenv("KVD_SOURCE_DIR");
  KVD_NEED_REFERENCE(reference_present(py), "Python (KVD_PYTHON)");
  KVD_NEED_REFERENCE(src, "the source tree (KVD_SOURCE_DIR)");
  // The seeds cover zero, all bits set, and the top bit together with bit zero: the edge values of
  // a 64-bit seed.
  for (uint64_t seed : {0ull, 1ull, 0x12345678ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull}) {
    std::string cmd =
        py + " " + src + "/tests/machine/xoshiro_ref.py " + std::to_string(seed) + " 200";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    xoshiro256ss_srand(seed);
    char line[64];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
      // Each script line is one hex output, and ASSERT stops at the first mismatch rather than
      // reporting every later, shifted draw.
      ASSERT_EQ(strtoull(line, nullptr, 16), xoshiro256ss_rand()) << "seed " << seed << " #" << n;
      n++;
    }
    // A zero status means the script exited cleanly, and counting 200 lines catches a script that
    // stopped early.
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(n, 200);
  }
}

}  // namespace
