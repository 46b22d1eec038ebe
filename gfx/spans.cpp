// Spans and rectangles: the painter of a shape operation, the rows it
// fills and what they cost, the raw rectangle fill and the alpha copy.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/pixel.h"
#include "gfx/shapes.h"
#include "gfx/span_painter.h"

// Copies what pen_writes_of reports for each pattern bit, picks the cost way, then builds per
// pattern row the fill and its kind, and the next table only where a span may need it.
span_painter make_painter(int32_t colour, bool with_tables) {
  span_painter p;
  p.ctx = draw_ctx_shape();
  // Only the low 16 bits of colour are kept, sign-extended; the two pen bytes below are taken from
  // them.
  p.pen = int16_t(colour);
  pen_writes w = pen_writes_of(p.ctx, p.pen);
  p.keep = w.keep;
  for (int b = 0; b < 2; b++) p.uniform[b] = w.uniform[b], p.value[b] = w.value[b];
  uint32_t pen0 = uint32_t(p.pen) & 0xFF & p.ctx.read;
  uint32_t pen1 = uint32_t(p.pen >> 8) & 0xFF & p.ctx.read;
  // SPAN_COST_HALF when every target bit is written and both pen bytes, masked by read, lie below
  // 64; else THREE_QUARTERS for any nonzero target; GROUPS only when target is 0.
  p.cost_way = p.ctx.target == 0x3F && pen0 < 64 && pen1 < 64 ? SPAN_COST_HALF
               : p.ctx.target != 0                            ? SPAN_COST_THREE_QUARTERS
                                                              : SPAN_COST_GROUPS;
  // Without tables, row_uniform, row_solid, row_fill and next stay unset, so only paint_pixel and
  // cost_way may be used.
  if (!with_tables) return p;
  for (int r = 0; r < 8; r++) {
    uint8_t pattern = p.ctx.pattern[r];
    // A row uses pattern bit 0 unless its pattern is 0xFF and bit 1 unless it is 0; only the bits
    // it uses must be uniform.
    p.row_uniform[r] = (p.uniform[0] || pattern == 0xFF) && (p.uniform[1] || pattern == 0);
    // Byte k of the fill is value[bit k]: bit k spread to a byte mask.
    uint64_t spread = 0;
    // Stops once no higher bits are left; pattern 0x05 gives spread 0x0000000000FF00FF.
    for (int k = 0; k < 8 && pattern >> k; k++)
      spread |= uint64_t((pattern >> k) & 1) * 0xFF << (8 * k);
    const uint64_t bytes = 0x0101010101010101ull;
    // Every byte starts as value[0] and is xored to value[1] where its bit is set: value 0x10 and
    // 0x20 with pattern 0x01 give byte 0 = 0x20, the rest 0x10.
    p.row_fill[r] = (bytes * p.value[0]) ^ (spread & (bytes * uint8_t(p.value[0] ^ p.value[1])));
    // With nothing kept and all eight bytes equal, a memset of the low byte writes the same as the
    // masked fill.
    p.row_solid[r] = p.row_uniform[r] && p.keep == 0 &&
                     p.row_fill[r] == 0x0101010101010101ull * uint8_t(p.row_fill[r]);
  }
  // next is filled when bit 0 is not uniform, or bit 1 is not uniform and the pattern is not
  // plain.
  if (!p.uniform[0] || (!p.ctx.plain_pattern && !p.uniform[1]))
    for (int b = 0; b < 2; b++)
      for (int old = 0; old < 256; old++)
        p.next[b][old] = shape_pixel_value(p.ctx, p.pen, b, uint8_t(old));
  return p;
}

namespace {

// Pixels xs..xe (inside the bitmap) of rows top..bottom, whose pattern rows
// are all masked fills.
void fill_uniform_rows(const span_painter &p, udata *bitmap, int32_t xs, int32_t xe, int32_t top,
                       int32_t bottom) {
  int64_t n = int64_t(xe) - xs + 1;
  uint64_t fills[8];  // turned so that their first byte lands on xs
  for (int r = 0; r < 8; r++) fills[r] = turn_fill(p.row_fill[r], xs);
  uint8_t *row = bitmap_row(bitmap, top) + xs;
  // Rows are taken to lie width bytes apart, and each picks its fill by y & 7 as paint_span does.
  for (int64_t y = top; y <= bottom; y++, row += bitmap->width)
    masked_fill(row, n, p.keep, fills[y & 7]);
}

// The most a span of n pixels costs by the way, never less than a row's
// least cost.
int64_t span_cost_bound(uint8_t way, int64_t n) {
  // For GROUPS, (singles + 2 groups) / 2 + 3 and the fallback (n - 1) / 2 + 2 both stay within n /
  // 2 + 3, n being xe - xs + 1.
  int64_t cost = way == SPAN_COST_HALF             ? (n - 1) / 2 + 2
                 : way == SPAN_COST_THREE_QUARTERS ? 3 * (n - 1) / 4 + 2
                                                   : n / 2 + 3;
  return std::max<int64_t>(ROW_COST_MIN, cost);
}

}  // namespace

int64_t fill_rows(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0, int64_t y0,
                  int64_t x1, int64_t y1) {
  int64_t top = std::max<int64_t>(std::min(y0, y1), c.top);
  int64_t bottom = std::min<int64_t>(std::max(y0, y1), c.bottom - 1);
  int64_t lo = std::max<int64_t>(std::min(x0, x1), c.left);
  int64_t hi = std::min<int64_t>(std::max(x0, x1), c.right - 1);
  if (top > bottom || lo > hi) return 0;
  // After clipping, the span and rows must lie inside the bitmap, which the row pointers rely on.
  INVARIANT(lo >= 0 && top >= 0 && hi < bitmap->width && bottom < bitmap->height);
  // Every row is the same span: clipped and costed once, and painted in one
  // pass when every pattern row is a masked fill that keeps some bits.
  if (p.keep != 0 && std::all_of(p.row_uniform, p.row_uniform + 8, [](bool u) { return u; }))
    fill_uniform_rows(p, bitmap, int32_t(lo), int32_t(hi), int32_t(top), int32_t(bottom));
  else
    for (int64_t y = top; y <= bottom; y++)
      paint_span(p, bitmap, int32_t(lo), int32_t(hi), int32_t(y));
  // Each row is charged at least ROW_COST_MIN: a span costing 2 over 10 rows gives 30.
  return std::max(span_cost(p, bitmap, int32_t(lo), int32_t(hi)), ROW_COST_MIN) *
         (bottom - top + 1);
}

int64_t fill_band(const span_painter &p, udata *bitmap, const clip_box &c, int64_t top,
                  int64_t bottom) {
  // Needed because fill_rows orders its rows itself and would fill a reversed band.
  if (bottom < top) return 0;
  return fill_rows(p, bitmap, c, c.left, top, c.right - 1, bottom);
}

int64_t fill_beside(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0, int64_t x1,
                    int64_t y0, int64_t y1) {
  if (y1 < y0) return 0;
  int64_t cost = 0;
  // Only the part of the clip left of x0 and right of x1 is filled; fill_rows clips each part
  // again.
  if (x0 > c.left) cost += fill_rows(p, bitmap, c, c.left, y0, x0 - 1, y1);
  if (x1 < c.right - 1) cost += fill_rows(p, bitmap, c, x1 + 1, y0, c.right - 1, y1);
  return cost;
}

int32_t draw_hline(udata *bitmap, int32_t x0, int32_t x1, int32_t y, int32_t colour) {
  if (!bitmap) return 0;
  // A painter is built for each call, with tables.
  return hline(make_painter(colour), bitmap, drawing_clip(bitmap), x0, x1, y);
}

int32_t draw_hline_inv(udata *bitmap, int32_t x0, int32_t x1, int32_t y, int32_t colour) {
  if (!bitmap) return 0;
  return hline_inv(make_painter(colour), bitmap, drawing_clip(bitmap), x0, x1, y);
}

int32_t rectfill(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!bitmap) return 0;
  clip_box c = drawing_clip(bitmap);
  // Nothing in view: returned before the painter is built.
  if (std::max(y0, y1) < c.top || std::min(y0, y1) >= c.bottom || std::max(x0, x1) < c.left ||
      std::min(x0, x1) >= c.right)
    return 0;
  // fill_rows counts in 64 bits, so the cost is clamped to fit the int32_t result.
  int64_t cost = fill_rows(make_painter(colour), bitmap, drawing_clip(bitmap), x0, y0, x1, y1);
  return int32_t(std::min<int64_t>(cost, INT32_MAX));
}

int64_t draw_rows(udata *bitmap, int32_t x0, int32_t x1, int64_t y0, int64_t y1, int32_t colour,
                  bool inverted) {
  // Unlike fill_rows, the rows here must come in order: reversed ones draw nothing.
  if (!bitmap || y1 < y0) return 0;
  clip_box c = drawing_clip(bitmap);
  if (y1 < c.top || y0 >= c.bottom) return 0;
  span_painter p = make_painter(colour);
  if (!inverted) return fill_rows(p, bitmap, c, x0, y0, x1, y1);
  return fill_beside(p, bitmap, c, std::min(x0, x1), std::max(x0, x1), y0, y1);
}

int64_t clip_rows_of(const clip_box &c, int64_t y0, int64_t y1) {
  // The overlap count, floored at 0: clip rows 0..127 with y0 = -5 and y1 = 10 give 11.
  return std::max<int64_t>(0,
                           std::min<int64_t>(y1, c.bottom - 1) - std::max<int64_t>(y0, c.top) + 1);
}

int64_t row_cost_bound(const clip_box &c, uint8_t way, int64_t x0, int64_t x1, bool inverted) {
  int64_t whole = std::max<int64_t>(0, int64_t(c.right) - c.left);
  // An inverted row is bounded by one span over the whole clip width plus ROW_COST_MIN + 2.
  if (inverted) return span_cost_bound(way, whole) + ROW_COST_MIN + 2;
  int64_t n = std::min<int64_t>(x1, c.right - 1) - std::max<int64_t>(x0, c.left) + 1;
  // Columns that miss the clip give n <= 0, taken as 1 so the bound stays at least ROW_COST_MIN.
  return span_cost_bound(way, std::max<int64_t>(n, 1));
}

int64_t rows_cost_bound(const udata *bitmap, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                        bool inverted, int32_t colour) {
  if (!bitmap || !cproc) return 0;
  clip_box c = drawing_clip(bitmap);
  int64_t rows = clip_rows_of(c, y0, y1);
  if (rows == 0) return 0;
  // Only the cost way is needed, so the painter skips its tables.
  uint8_t way = make_painter(colour, false).cost_way;
  return rows * row_cost_bound(c, way, std::min(x0, x1), std::max(x0, x1), inverted);
}

// The clipped rectangle of inclusive corners, as rows top..bottom - 1 and
// columns left..right - 1; empty when right <= left or bottom <= top.
static clip_box clip_rect(const udata *bitmap, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  clip_box c = drawing_clip(bitmap);
  // Right and bottom are one past the inclusive corners after clipping.
  return {int32_t(std::max<int64_t>(std::min(x0, x1), c.left)),
          int32_t(std::min<int64_t>(std::max(x0, x1) + 1, c.right)),
          int32_t(std::max<int64_t>(std::min(y0, y1), c.top)),
          int32_t(std::min<int64_t>(std::max(y0, y1) + 1, c.bottom))};
}

int64_t rectfill_raw(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
  clip_box r = clip_rect(bitmap, x0, y0, x1, y1);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  // The raw value is stored as is, with no pattern or write mask; the cost is the number of pixels
  // written.
  for (int32_t y = r.top; y < r.bottom; y++)
    std::memset(bitmap_row(bitmap, y) + r.left, value, size_t(r.right - r.left));
  return int64_t(r.right - r.left) * (r.bottom - r.top);
}

// Copies each source byte that has a bit of mask set and leaves the other destination bytes
// unchanged.
void alpha_bits_memcpy(uint8_t *dst, const uint8_t *src, int64_t n, uint8_t mask) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i m = _mm_set1_epi8(char(mask)), zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    __m128i clear = _mm_cmpeq_epi8(_mm_and_si128(s, m), zero);  // bytes that stay
    // A block whose source bytes all miss the mask is skipped without loading or storing the
    // destination.
    if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
    d = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, s));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), d);
  }
#endif
  // The bytes left after whole 16-byte blocks, or all of them without SSE2, are copied one at a
  // time.
  for (; i < n; i++)
    if (src[i] & mask) dst[i] = src[i];
}
