// The graphics state record `gfx`: what drawing, printing, the boot screen
// and the video output keep between calls, in one place with one reset.
#pragma once
#include <cstdint>

#include "base/ram_layout.h"
#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/pixel.h"

// What the glyphs of the running print share, found when first needed:
// the shape context and the writes of the last pen drawn, and the pages of
// the draw state and of the font in place (all dropped when the print
// writes memory itself, which may be the draw state or change a page, so
// that every glyph still draws with the state of its moment); the clip of
// the bitmap drawn into and whether its bytes show through the draw state
// (neither changes while a print runs).
struct glyph_cache {
  bool ctx_ready;
  draw_ctx ctx;
  int32_t pen;
  pen_writes writes;
  bool pages_ready;
  uint8_t *state;             // the draw-state page in place, or null
  uint32_t font;              // the font whose bytes are below
  const uint8_t *font_bytes;  // in place, or null
  const udata *target;        // null until clip and shows_state are found
  clip_box clip;
  bool shows_state;
  // The pen whose glyphs into target are one masked write a pixel, or -1.
  int32_t uniform_pen;
};

struct gfx_state {
  // The current process's cached clip saved while a temporary clip is in
  // force (set_temporary_clipping), and whether one is.
  int32_t cl, cr, ct, cb;
  bool clip_saved;
  // The defaults of the current reset (init_default_coltabs): the four
  // colour tables, the display palette and the RGB palette.
  uint8_t default_coltabs[4 * GFX_COLTAB_BYTES];
  uint8_t default_indexed_pal[GFX_COLOURS];
  uint32_t default_system_pal[256];
  // The largest cursor x and y seen after any step of the last print, and
  // whether a step ran at all.
  int32_t print_max_x, print_max_y, print_max_set;
  glyph_cache glyphs;

  // The rest survives a reset. The boot record and its pixels are made on
  // the first boot frame and kept for the run, reboots included (null
  // until then); the output frame, its colours and the copies of pages are
  // written before they are read.
  proc *boot_proc;
  udata *boot_back;
  proc boot_record;
  alignas(8) uint8_t boot_back_block[sizeof(udata) + SCREEN_WIDTH * SCREEN_HEIGHT];
  // The output frame: 480 x 270 words 0x00RRGGBB, row-major, valid until
  // the next generate_video_out.
  uint32_t back_page[SCREEN_WIDTH * SCREEN_HEIGHT];
  // The frame's 256 output colours (4 banks of 64), then the bank of each
  // of the 270 scan lines.
  uint32_t display_pal[256 + SCREEN_HEIGHT];
  // Pages 0..15 of a process that are not wholly present, read byte by byte
  // (state_page).
  uint8_t partial_page_copy[RAM_INITIAL_PAGES][RAM_PAGE_SIZE];
};

extern gfx_state gfx;

// The reset of start-up and of every reboot: no saved clip, no print
// extent, nothing kept between glyphs, and the defaults built anew.
void gfx_reset();
