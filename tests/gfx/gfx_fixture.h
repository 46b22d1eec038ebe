// A root process with the default draw state and bitmaps made outside Lua,
// for drawing tests; plus the per-pixel formulas written out plainly from
// memory reads, as references for the rasteriser's faster ways.
#pragma once
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "machine/memory.h"
#include "userdata/udata.h"
#include "gfx/gfx_state.h"
#include "gfx/pixel.h"
#include "tests/kernel/kernel_fixture.h"

// Each test starts from the kernel fixture's root process with the default draw state written into
// its memory.
struct gfx_fixture : kernel_fixture {
  // A deque keeps earlier vectors in place as blocks are added, so bitmap pointers already handed
  // out stay valid for the whole test.
  std::deque<std::vector<uint64_t>> blocks;
  // A fixed seed makes every random bitmap and draw state the same from run to run.
  std::mt19937 rng{12345};

  void SetUp() override {
    kernel_fixture::SetUp();
    reset_draw_state(root);
  }

  // Writes v as two 16-bit pokes, the low half at addr and the high half at addr + 2.
  static void poke4_to(proc *p, uint32_t addr, uint32_t v) {
    poke2_proc(p, int32_t(addr), int32_t(v & 0xFFFF));
    poke2_proc(p, int32_t(addr + 2), int32_t(v >> 16));
  }
  // The defaults a process gets from a palette reset, masks 0x3F, no pattern.
  static void reset_draw_state(proc *p) {
    init_default_coltabs();
    for (int t = 0; t < 4; t++) {
      for (int i = 0; i < GFX_COLTAB_BYTES; i++)
        poke_proc(p, int32_t(RAM_COLOUR_TABLES) + t * GFX_COLTAB_BYTES + i,
                  gfx.default_coltabs[t * GFX_COLTAB_BYTES + i]);
      // Clears each table page's flags after the copy, so tests that check the change flag see
      // only their own writes.
      p->mem.page_flags[GFX_COLTAB_PAGE + t] = 0;
    }
    for (uint32_t i = 0; i < 256; i++)
      poke4_to(p, RAM_RGB_PALETTE + 4 * i, gfx.default_system_pal[i]);
    for (int i = 0; i < GFX_COLOURS; i++)
      poke_proc(p, int32_t(RAM_DISPLAY_PALETTE) + i, gfx.default_indexed_pal[i]);
    // Sets every byte from the read mask through the shape target mask to 0x3F.
    for (uint32_t a = RAM_READ_MASK; a <= RAM_SHAPE_TARGET_MASK; a++)
      poke_proc(p, int32_t(a), 0x3F);
    for (int i = 0; i < 8; i++) poke_proc(p, int32_t(RAM_FILL_PATTERN) + i, 0);
  }

  // A zeroed bitmap of the type, owned by the fixture.
  udata *bitmap(uint32_t w, uint32_t h, uint8_t type = UTYPE_U8) {
    // Allocates whole 64-bit words, zero-filled and 8-byte aligned for the header cast: the header
    // plus the pixel bytes rounded up to 8, plus one spare word.
    blocks.emplace_back((sizeof(udata) + uint64_t(w) * h * utype_size(type) + 7) / 8 + 1, 0);
    udata *b = reinterpret_cast<udata *>(blocks.back().data());
    b->utype = type, b->dims = 2, b->width = w, b->height = h;
    return b;
  }
  static uint8_t *pixels(udata *b) { return udata_elements(b); }
  static std::vector<uint8_t> bytes(const udata *b) {
    return std::vector<uint8_t>(udata_elements(b), udata_elements(b) + udata_bytes(b));
  }
  udata *random_bitmap(uint32_t w, uint32_t h) {
    udata *b = bitmap(w, h);
    for (uint64_t i = 0; i < udata_count(b); i++) pixels(b)[i] = uint8_t(rng());
    return b;
  }
  // clip_box is ordered {left, right, top, bottom}, while the arguments are left, top, right,
  // bottom.
  void set_clip(int32_t l, int32_t t, int32_t r, int32_t b) { root->target_clip = {l, r, t, b}; }
  void full_clip(const udata *b) { set_clip(0, 0, int32_t(b->width), int32_t(b->height)); }
  int32_t rand_in(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  }
  // Random masks, pattern and (sometimes) colour tables.
  void random_draw_state() {
    const uint8_t masks[] = {0x3F, 0x3F, 0xFF, 0x00, 0x0F, 0xC3};
    for (uint32_t a = RAM_READ_MASK; a <= RAM_SHAPE_TARGET_MASK; a++)
      poke(int32_t(a), rng() % 2 ? masks[rng() % 6] : int32_t(rng() & 0xFF));
    bool pattern = rng() % 2;
    for (int i = 0; i < 8; i++) poke(int32_t(RAM_FILL_PATTERN) + i, pattern ? int32_t(rng()) : 0);
    // Half the time, random bytes go into the four colour tables at random steps of 1 to 64.
    if (rng() % 2)
      for (int i = 0; i < 4 * GFX_COLTAB_BYTES; i += 1 + int(rng() % 64))
        poke(int32_t(RAM_COLOUR_TABLES) + i, int32_t(rng()));
  }

  // The shape and texture formulas, read through peek.
  static uint8_t ref_shape(int32_t x, int32_t y, int32_t pen, uint8_t dst) {
    // The pattern row is y & 7 and bit x & 7, so bit 0 is the leftmost pixel.
    bool bit = (peek(int32_t(RAM_FILL_PATTERN) + (y & 7)) >> (x & 7)) & 1;
    // A pattern bit picks the pen's high byte, otherwise the low byte; for pen 0x0807 that is 8 or
    // 7, then ANDed with the read mask.
    uint32_t s = uint32_t(int16_t(pen) >> (bit ? 8 : 0)) & uint32_t(peek(int32_t(RAM_READ_MASK)));
    uint32_t d = dst & uint32_t(peek(int32_t(RAM_SHAPE_TARGET_MASK)));
    // The top two bits of s or d choose table 0 to 3; with both masks at 0x3F it is always table
    // 0.
    uint32_t t = (s | d) >> 6;
    uint8_t out = uint8_t(peek(int32_t(RAM_COLOUR_TABLES + t * 4096 + (s & 63) * 64 + (d & 63))));
    // Only bits set in the write mask take the table value: for dst 0xA5, out 0x3C and mask 0x0F,
    // the result is 0xAC.
    return uint8_t(((out ^ dst) & uint32_t(peek(int32_t(RAM_WRITE_MASK)))) ^ dst);
  }
  static uint8_t ref_texture(int32_t x, int32_t y, uint8_t src, uint8_t dst) {
    bool bit = (peek(int32_t(RAM_FILL_PATTERN) + (y & 7)) >> (x & 7)) & 1;
    uint32_t s = src & uint32_t(peek(int32_t(RAM_READ_MASK)));
    uint32_t d = dst & uint32_t(peek(int32_t(RAM_SPRITE_TARGET_MASK)));
    // For textures, the pattern bit adds 2 to the table index instead of choosing a pen byte.
    uint32_t t = ((s | d) >> 6) | (bit ? 2 : 0);
    uint8_t out = uint8_t(peek(int32_t(RAM_COLOUR_TABLES + t * 4096 + (s & 63) * 64 + (d & 63))));
    return uint8_t(((out ^ dst) & uint32_t(peek(int32_t(RAM_WRITE_MASK)))) ^ dst);
  }
};
