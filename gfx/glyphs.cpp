// Glyph drawing: one glyph of a print at its cursor, plain or with its
// attributes, through the shape formula, with what its glyphs share kept in
// gfx_state between them.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/cpu_budget.h"
#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/gfx_state.h"
#include "gfx/pixel.h"
#include "gfx/print.h"
#include "gfx/print_memory.h"
#include "gfx/shapes.h"

namespace {

// double_px[b]: bits 2i and 2i + 1 for each bit i of b; pinball_px[b]: bit
// 2i + 1 only.
struct doubling_tables {
  uint32_t double_px[256], pinball_px[256];
  doubling_tables() {
    for (uint32_t b = 0; b < 256; b++) {
      double_px[b] = pinball_px[b] = 0;
      for (uint32_t i = 0; i < 8; i++)
        if ((b >> i) & 1) double_px[b] |= 3u << (2 * i), pinball_px[b] |= 2u << (2 * i);
    }
  }
};
const doubling_tables &doubling() {
  static const doubling_tables tables;
  return tables;
}

// byte_masks[b]: byte i all ones for each bit i of b.
constexpr std::array<uint64_t, 256> byte_masks = [] {
  std::array<uint64_t, 256> masks{};
  for (uint32_t b = 0; b < 256; b++)
    for (uint32_t i = 0; i < 8; i++)
      if ((b >> i) & 1) masks[b] |= uint64_t(0xFF) << (8 * i);
  return masks;
}();

// A glyph box is at most (8 + 1) << 1 columns and rows.
constexpr int32_t MAX_BOX = 18;
// Pixels of a glyph the host draws for one cycle of work.
constexpr int64_t GLYPH_PIXELS_PER_CYCLE = 16;

const draw_ctx &text_ctx() {
  if (!gfx.glyphs.ctx_ready) {
    gfx.glyphs.ctx = draw_ctx_shape(), gfx.glyphs.ctx_ready = true;
    gfx.glyphs.writes = pen_writes_of(gfx.glyphs.ctx, gfx.glyphs.pen);
  }
  return gfx.glyphs.ctx;
}
const pen_writes &text_writes(int32_t pen) {
  if (!gfx.glyphs.ctx_ready || pen != gfx.glyphs.pen) {
    gfx.glyphs.pen = pen;
    gfx.glyphs.writes = pen_writes_of(text_ctx(), pen);
    gfx.glyphs.uniform_pen = -1;
  }
  return gfx.glyphs.writes;
}

// The set bits of rows 0..h - 1 (bit i of row(r) at (x + i, y + r), i <
// min(w, 32)) drawn as shape pixels under ctx, each row cut to columns
// left..right - 1 and the rows to top..bottom - 1.
template <typename Row>
void draw_bits(const draw_ctx &ctx, const pen_writes &w, Row row, udata *bitmap, int64_t x,
               int64_t y, int32_t width, int32_t h, int32_t colour, const clip_box &b) {
  int32_t pen = int16_t(colour);
  uint32_t width_bits = width >= 32 ? ~0u : (1u << width) - 1;
  // Columns inside the clip, as bits of a row.
  int64_t lo = std::clamp<int64_t>(b.left - x, 0, 32), hi = std::clamp<int64_t>(b.right - x, 0, 32);
  uint32_t clip_bits =
      hi <= lo ? 0 : uint32_t(((uint64_t(1) << hi) - 1) & ~((uint64_t(1) << lo) - 1));
  int64_t r0 = std::max<int64_t>(0, b.top - y), r1 = std::min<int64_t>(h, b.bottom - y);
  const uint32_t keep_bits = width_bits & clip_bits;
  if (ctx.plain_pattern && w.uniform[0]) {
    // Every pixel the same masked write: no pattern bit, no table.
    const uint8_t keep = w.keep, value = w.value[0];
    for (int64_t r = r0; r < r1; r++) {
      uint32_t bits = row(r) & keep_bits;
      if (!bits) continue;
      uint8_t *line = bitmap_row(bitmap, y + r);
      do {
        uint8_t *d = line + (x + __builtin_ctz(bits));
        *d = uint8_t((*d & keep) | value);
        bits &= bits - 1;
      } while (bits);
    }
    return;
  }
  for (int64_t r = r0; r < r1; r++) {
    int64_t py = y + r;
    uint32_t bits = row(r) & keep_bits;
    uint8_t *line = bitmap_row(bitmap, py);
    while (bits) {
      int i = __builtin_ctz(bits);
      bits &= bits - 1;
      paint_pen_pixel(ctx, w, pen, line + x + i, x + i, py);
    }
  }
}

// Whether the bytes of bitmap show through a page that glyphs read their
// draw state from (the draw-state page or a colour table), so that drawing
// into it changes that state.
bool shows_draw_state(const udata *bitmap) {
  const proc_memory &m = cproc->mem;
  const uint8_t *start = udata_elements(bitmap), *end = start + udata_bytes(bitmap);
  const uint32_t pages[] = {GFX_STATE_PAGE, GFX_COLTAB_PAGE, GFX_COLTAB_PAGE + 1,
                            GFX_COLTAB_PAGE + 2, GFX_COLTAB_PAGE + 3};
  for (uint32_t page : pages) {
    const uint8_t *at = m.page_pointer[page];
    if (at && m.mapped_length[page] > 0 && at < end && start < at + m.mapped_length[page])
      return true;
  }
  return false;
}

bool box_outside(const clip_box &b, int64_t x, int64_t y, int32_t w, int32_t h) {
  return w < 1 || h < 1 || x + w <= b.left || x >= b.right || y + h <= b.top || y >= b.bottom;
}

// The clip of bitmap and whether it shows the draw state, into the glyph
// cache.
void find_target(const udata *bitmap) {
  if (gfx.glyphs.target == bitmap) return;
  gfx.glyphs.target = bitmap, gfx.glyphs.uniform_pen = -1;
  gfx.glyphs.clip = drawing_clip(bitmap);
  gfx.glyphs.shows_state = shows_draw_state(bitmap);
}

// h rows of bit masks (row(r) for r < h), w bits each from bit 0, as pixels
// of the running print in colour at (x + i, y + r): 0 (nothing drawn) when
// the box lies wholly outside the clip, else w x h.
template <typename Row>
int64_t glyph_bits(Row row, udata *bitmap, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t colour) {
  find_target(bitmap);
  const clip_box b = gfx.glyphs.clip;
  if (box_outside(b, x, y, w, h)) return 0;
  if (gfx.glyphs.shows_state) {
    // Its pixels may be the masks, the pattern or table entries: the glyph
    // takes the state as it now stands and leaves none of it kept, and each
    // pixel reads the tables as they stand when it is drawn.
    drop_glyph_ctx();
    const pen_writes each_pixel{{false, false}, {0, 0}, 0};
    draw_bits(text_ctx(), each_pixel, row, bitmap, x, y, w, h, colour, b);
    drop_glyph_ctx();
    return int64_t(w) * h;
  }
  const draw_ctx &ctx = text_ctx();
  draw_bits(ctx, text_writes(int16_t(colour)), row, bitmap, x, y, w, h, colour, b);
  return int64_t(w) * h;
}
// The rows of an array, for glyph_bits.
auto rows_of(const uint32_t *rows) {
  return [rows](int64_t r) { return rows[r]; };
}

// Whether every pixel of a glyph in pen into bitmap is one masked write
// (gfx.glyphs.writes, no pattern), bitmap not showing the draw state; the
// glyph cache is made ready for them.
bool glyph_writes_uniform(udata *bitmap, int32_t pen) {
  if (pen == gfx.glyphs.uniform_pen && bitmap == gfx.glyphs.target) return true;
  find_target(bitmap);
  bool uniform =
      !gfx.glyphs.shows_state && text_ctx().plain_pattern && text_writes(int16_t(pen)).uniform[0];
  gfx.glyphs.uniform_pen = uniform ? pen : -1;
  return uniform;
}

// The glyph with its attributes (doubled, dotted, inverted, outlined,
// underlined, on its background) at the cursor, through the camera;
// returns the cost.
int64_t dressed_glyph(print_context *c, const uint8_t *glyph, int32_t width, int32_t height,
                      int32_t flags, pair_i32 at, pair_i32 camera) {
  int32_t p = flags & GLYPH_BORDER;
  int32_t wide = c->wide, tall = c->tall;
  bool wide_dotted = c->stripes && !c->tall, tall_dotted = c->stripes && c->tall;
  if (c->pinball) wide = tall = 1, wide_dotted = tall_dotted = true;
  int32_t cols = std::clamp(width, 0, 8), lines = std::clamp(height, 0, 8);
  int64_t y = int64_t(at.y) + c->y_offset - camera.y - ((flags & GLYPH_RAISED) ? 1 : 0);
  int64_t box_left = int64_t(at.x) + c->x_offset - camera.x - (p << wide);
  int64_t box_top = y - (p << tall);
  int32_t box_w = (cols + p) << wide, glyph_h = lines << tall;
  int32_t box_h = (lines + p) << tall;
  if (!c->target || std::abs(box_left) >= INT32_MAX / 2 || std::abs(box_top) >= INT32_MAX / 2)
    return 0;
  int64_t cost = 0;
  int32_t bl = int32_t(box_left), bt = int32_t(box_top), gy = int32_t(y);
  if (c->solid_background && box_w >= 1 && glyph_h + (p << tall) >= 1)  // empty box: nothing
    rectfill_raw(c->target, bl, bt, bl + box_w - 1, gy + glyph_h - 1, uint8_t(c->background));
  // The rows of the box before tall doubling: a border row, then the glyph.
  uint32_t invert = c->invert ? (1u << box_w) - 1 : 0;
  // Every row below box_h is written before it is read.
  uint32_t pre[MAX_BOX], tall_rows[MAX_BOX];
  if (p) pre[0] = invert;
  if (wide) {
    const uint32_t *spread = wide_dotted ? doubling().pinball_px : doubling().double_px;
    for (int32_t r = 0; r < lines; r++) pre[p + r] = (spread[glyph[r]] << (2 * p)) ^ invert;
  } else {
    for (int32_t r = 0; r < lines; r++) pre[p + r] = (uint32_t(glyph[r]) << p) ^ invert;
  }
  const uint32_t *rows = pre;
  if (tall) {
    for (int32_t i = 0; i < box_h; i++)
      tall_rows[i] = tall_dotted && (i & 1) ? invert : pre[i >> 1];
    rows = tall_rows;
  }
  if (c->outline_mask) {
    uint32_t outline[MAX_BOX + 2] = {};
    for (int32_t k = 0; k < 9; k++) {
      if (!((c->outline_mask >> k) & 1)) continue;
      int32_t dx = k % 3 - 1, dy = k / 3 - 1;
      for (int32_t i = 0; i < box_h; i++)
        outline[i + 1 + dy] |= dx < 0 ? rows[i] : rows[i] << (1 + dx);
    }
    for (int32_t i = 0; i < box_h; i++) outline[i + 1] &= ~(rows[i] << 1);
    cost += glyph_bits(rows_of(outline), c->target, bl - 1, bt - 1, box_w + 2, box_h + 2,
                       c->outline_colour & 0xFF);
  }
  if (c->underline) draw_line(c->target, bl, gy + glyph_h, bl + width, gy + glyph_h, c->foreground);
  if (!(c->outline_mask && (c->outline_colour & OUTLINE_ONLY)))
    cost += glyph_bits(rows_of(rows), c->target, bl, bt, box_w, box_h, c->foreground);
  return cost;
}

// A glyph with no attribute but the border (which draws nothing) at the
// cursor, through the camera: the pixels of its own rows, the way
// glyph_bits draws its box; returns the cost. Where one masked write makes
// every pixel, they are written here at once.
int64_t plain_glyph(print_context *c, const uint8_t *glyph, int32_t width, int32_t height,
                    int32_t flags, pair_i32 at, pair_i32 camera) {
  udata *const target = c->target;
  const int32_t p = flags & GLYPH_BORDER;
  const int32_t cols = std::clamp(width, 0, 8), lines = std::clamp(height, 0, 8);
  // Column and row 0 of the glyph, and of its box.
  const int64_t gx = int64_t(at.x) + c->x_offset - camera.x,
                gy = int64_t(at.y) + c->y_offset - camera.y - ((flags & GLYPH_RAISED) ? 1 : 0);
  const int64_t box_left = gx - p, box_top = gy - p;
  if (!target || std::abs(box_left) >= INT32_MAX / 2 || std::abs(box_top) >= INT32_MAX / 2)
    return 0;
  const int32_t box_w = cols + p, box_h = lines + p;
  if (!glyph_writes_uniform(target, c->foreground)) {
    auto row = [glyph, p](int64_t r) { return r < p ? 0u : uint32_t(glyph[r - p]) << p; };
    return glyph_bits(row, target, int32_t(box_left), int32_t(box_top), box_w, box_h,
                      c->foreground);
  }
  INVARIANT(gfx.glyphs.target == target && !gfx.glyphs.shows_state);
  // The rows r0..r1 - 1 and the columns of the glyph in the clip, lo the
  // first: all of them unless the clip cuts it.
  const clip_box b = gfx.glyphs.clip;
  const uint8_t keep = gfx.glyphs.writes.keep, value = gfx.glyphs.writes.value[0];
  const int64_t stride = target->width;
  int64_t r0 = 0, r1 = lines, lo = 0;
  uint32_t columns = (1u << cols) - 1;
  if (cols == 0 || lines == 0 || gx < b.left || gx + cols > b.right || gy < b.top ||
      gy + lines > b.bottom) {
    if (box_outside(b, box_left, box_top, box_w, box_h)) return 0;
    r0 = std::max<int64_t>(0, b.top - gy), r1 = std::min<int64_t>(lines, b.bottom - gy);
    lo = std::clamp<int64_t>(b.left - gx, 0, 8);
    const int64_t hi = std::clamp<int64_t>(b.right - gx, 0, cols);
    columns = hi <= lo ? 0 : (1u << hi) - 1;  // those below lo are shifted out
  } else if (cols == 4 || cols == 8) {
    // A glyph wholly in the clip, 4 or 8 columns wide: each row is one write
    // of its columns, the bytes of clear bits written back as they were.
    // Columns no wider than the glyph are never those of its neighbours, so
    // no row read waits on a neighbour's write still in flight.
    uint8_t *const first = udata_elements(target) + (gy * stride + gx);
    auto rows = [&](auto word) {
      using word_t = decltype(word);
      const word_t keeps = word_t(0x0101010101010101ull * keep),
                   values = word_t(0x0101010101010101ull * value);
      uint8_t *line = first;
      for (int32_t r = 0; r < lines; r++, line += stride) {
        const word_t set = word_t(byte_masks[glyph[r]]);
        word_t old;
        std::memcpy(&old, line, sizeof old);
        old ^= (old ^ ((old & keeps) | values)) & set;
        std::memcpy(line, &old, sizeof old);
      }
    };
    if (cols == 4)
      rows(uint32_t());
    else
      rows(uint64_t());
    return int64_t(box_w) * box_h;
  }
  // Column lo (the first in the clip) of the glyph's row r0.
  uint8_t *line = udata_elements(target) + ((gy + r0) * stride + gx + lo);
  for (int64_t r = r0; r < r1; r++, line += stride)
    for (uint32_t bits = (glyph[r] & columns) >> lo; bits; bits &= bits - 1) {
      uint8_t *d = line + uint32_t(__builtin_ctz(bits));
      *d = uint8_t((*d & keep) | value);
    }
  return int64_t(box_w) * box_h;
}

}  // namespace

int32_t draw_character(print_context *c, const uint8_t *glyph, int32_t width, int32_t height,
                       int32_t flags) {
  uint8_t *const state = state_in_place();
  // The cursor as it stands before anything is drawn (drawing may write it,
  // when the target's bytes are the draw state's page).
  pair_i32 at = state_pair(state, RAM_TEXT_CURSOR_X);
  if (!c->decoration_pending) {
    c->saved_x = at.x, c->saved_y = at.y;
    if (c->wrap_enabled && int64_t(at.x) > int64_t(c->wrap_right) - width) {
      print_newline(c);
      at = state_pair(state, RAM_TEXT_CURSOR_X);
    }
  }
  const pair_i32 camera = state_pair(state, RAM_CAMERA_X);
  const bool dressed = c->wide | c->tall | c->pinball | c->invert | c->outline_mask | c->underline |
                       c->solid_background;
  const int64_t cost = dressed ? dressed_glyph(c, glyph, width, height, flags, at, camera)
                               : plain_glyph(c, glyph, width, height, flags, at, camera);
  // A third of a cycle a pixel, of which the host's work is far less.
  spend_cpu_above(cost / 3, cost / GLYPH_PIXELS_PER_CYCLE);
  // Pinball doubles both ways.
  const int32_t wide = c->wide | c->pinball, tall = c->tall | c->pinball;
  c->last_advance = width << wide;
  // Drawing wrote the cursor only if it drew into the draw state.
  if (dressed || gfx.glyphs.shows_state) at = state_pair(state, RAM_TEXT_CURSOR_X);
  set_state_pair(state, RAM_TEXT_CURSOR_X, int64_t(at.x) + c->last_advance, at.y);
  c->line_height = std::max(c->line_height, height << tall);
  if (c->decoration_pending) {
    set_cursor(c->saved_x, c->saved_y);
    c->decoration_pending = 0;
  }
  if (c->character_delay >= 1) {
    c->pause_counter = c->character_delay - 1;
    return 1;
  }
  return 0;
}
