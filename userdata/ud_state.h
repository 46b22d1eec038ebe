// The record functions' state: the running sort's key and count (read by the
// row comparators), the scratch that sorts and matrix products reuse, and
// the seed of convert's palettes. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct pbuffer;

struct userdata_state {
  // The running sort: the key column, the descending flags (both 1 for
  // descending order) and the count of comparisons made.
  int32_t score_index;
  uint8_t score_val1;
  uint8_t score_valm1;
  int32_t num_compares;
  // The sort's scratch: as large as the largest record sorted since the
  // reset, so that sorts after the first of a size take no new host memory.
  std::vector<uint8_t> sort_scratch;
  // copy_dat's two slots (tag 's'), made together on first use.
  pbuffer *dat_storage[2];
  // Mixed into each palette's hash seed, a step a conversion.
  uint64_t palette_seed;
};
extern userdata_state ud_state;

// Frees the scratch and zeroes the rest (start-up, a reboot, the tests).
void userdata_reset();
