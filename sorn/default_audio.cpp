// The default wavetables and instrument 0 that every new process starts with.
#include <bit>
#include <cstdint>

#include "base/ram_layout.h"
#include "machine/memory.h"
#include "machine/process.h"
#include "machine/rng.h"
#include "sorn/default_wavetables.h"
#include "sorn/sorn.h"

static_assert(sizeof default_wavetables == RAM_SIZE - RAM_WAVE_NOISE);
static bool generated_wt0;

// What working out the noise does to the current process's generator: it is
// seeded and draws one number a noise sample (the tables themselves were
// worked out when the program was built).
static void draw_wt0_noise() {
  xoshiro256ss_srand(DEFAULT_WAVETABLE_NOISE_SEED);
  for (uint32_t i = 0; i < WAVE_NOISE_SAMPLES; i++) (void)xoshiro256ss_rand();
}

void generate_default_wavetable(proc *p) {
  if (!p) return;
  if (p->id >= PID_ROOT + 1) {
    // Later processes copy the root's tables (sharing the pages the root has
    // not written); with no root they build their own.
    if (proc *root = get_process(PID_ROOT)) {
      kvd_pmemcpy_pages(root, p, int32_t(RAM_WAVETABLES), int32_t(RAM_SIZE));
      return;
    }
  }
  if (!generated_wt0) {
    generated_wt0 = true;
    proc *previous = cproc;
    cproc = p;
    draw_wt0_noise();
    cproc = previous;
  }
  // Samples are little-endian in memory, as on every host we build for.
  static_assert(std::endian::native == std::endian::little);
  kvd_pwrite_shared(p, int32_t(RAM_WAVE_NOISE),
                    reinterpret_cast<const uint8_t *>(default_wavetables),
                    int32_t(sizeof default_wavetables));
}

void generate_default_audio_data(proc *p) {
  static const uint8_t inst0_nodes[64] = {
      // node 0: container; volume = envelope 0 times the parent's; the rest passed through
      0x00, 0x01, 0x00, 0x00, 0x06, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x00,
      // node 1: off, parent 2, slot 2
      0x02, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00};
  // Slot 0: the 256 rows of 1024 at 0xF80000 (255 rows used); slot 1: noise, 8192 wide.
  static const uint8_t inst0_slots[8] = {0x00, 0xF8, 0x0A, 0xFF, 0x80, 0xF7, 0x0D, 0x01};
  for (int32_t i = 0; i < 64; i++)
    poke_proc(p, int32_t(RAM_DEFAULT_INSTRUMENT) + i, inst0_nodes[i]);
  for (int32_t i = 0; i < 8; i++)
    poke_proc(p, int32_t(RAM_DEFAULT_INSTRUMENT + INST_WAVETABLE_SLOTS) + i, inst0_slots[i]);
}
