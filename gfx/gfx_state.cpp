// The graphics state record and its reset.
#include "gfx/gfx_state.h"

gfx_state gfx;

void gfx_reset() {
  gfx.cl = gfx.cr = gfx.ct = gfx.cb = 0;
  gfx.clip_saved = false;
  gfx.print_max_x = gfx.print_max_y = gfx.print_max_set = 0;
  gfx.glyphs = glyph_cache{};
  gfx.glyphs.uniform_pen = -1;
  init_default_coltabs();
}
