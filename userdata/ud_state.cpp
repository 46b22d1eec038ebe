// The record functions' state and its reset.
#include "userdata/ud_state.h"

#include "base/pbuffer.h"

// The record functions' single shared state, and its reset that frees the copy slots and sort
// scratch and zeroes the rest.
userdata_state ud_state;

void userdata_reset() {
  for (pbuffer *&b : ud_state.dat_storage) {
    destroy_buffer(b);
    b = nullptr;
  }
  // Assigning an empty vector gives back the scratch's host memory, which clear() would keep.
  ud_state.sort_scratch = std::vector<uint8_t>();
  ud_state.score_index = 0;
  ud_state.score_val1 = ud_state.score_valm1 = 0;
  ud_state.num_compares = 0;
  ud_state.palette_seed = 0;
}
