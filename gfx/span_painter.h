// The painter that spans, lines and ellipses of the shape rasteriser share
// (gfx/shapes.h): what one shape operation writes over every old pixel, the
// masked fills that write a row of it 8, 16 or 32 pixels at a step, and the
// costs of its spans. Inside gfx only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KVD_SPAN_AVX2 1
#endif

#include "userdata/udata.h"
#include "gfx/pixel.h"

// What one shape operation writes over every old pixel value, built once per
// operation: new[bit][old] for both pattern bits. When the results of the
// pattern bits a row uses do not depend on the old pixel beyond the bits the
// write mask keeps, that row's span is a masked fill of 8 pixels at a time.
struct span_painter {
  draw_ctx ctx;
  int32_t pen;
  uint8_t next[2][256];
  bool uniform[2];       // by pattern bit
  uint8_t keep;          // bits of the old pixel that survive (where uniform)
  uint8_t value[2];      // the written bits by pattern bit (where uniform)
  bool row_uniform[8];   // by pattern row: every pixel a masked fill
  bool row_solid[8];     // by pattern row: a masked fill that keeps nothing of one byte
  uint64_t row_fill[8];  // by pattern row: the written bits of 8 pixels
  uint8_t cost_way;      // how span_cost counts a span, chosen by the pen and masks
};

// The ways of span_cost.
constexpr uint8_t SPAN_COST_HALF = 0, SPAN_COST_THREE_QUARTERS = 1, SPAN_COST_GROUPS = 2;

// The painter of a shape operation in pen colour; with_tables builds the
// row fills and next[][] where a pattern bit is not uniform (spans read
// them); without, only single pixels can be painted (by paint_pixel).
span_painter make_painter(int32_t colour, bool with_tables = true);

// The masked fill of one row: row[i] = (row[i] & keep) | byte i % 8 of fill,
// for n bytes. The written bits never overlap the kept ones, so a byte filled
// twice with its own fill byte stays the same: the tail is one more
// (overlapping) step ending at n, with the fill turned to its position. The
// tail is read before anything is stored: a load that overlaps a store still
// in flight waits for it to reach the cache.
inline uint64_t turn_fill(uint64_t fill, int64_t offset) {
  int shift = int(8 * (offset & 7));
  return shift ? fill >> shift | fill << (64 - shift) : fill;
}

inline uint64_t masked_word(const uint8_t *at, uint64_t keep8, uint64_t fill) {
  uint64_t w;
  std::memcpy(&w, at, 8);
  return (w & keep8) | fill;
}
inline void store_word(uint8_t *at, uint64_t w) { std::memcpy(at, &w, 8); }

// Rows shorter than 16 bytes.
inline void masked_fill_short(uint8_t *row, int64_t n, uint8_t keep, uint64_t fill) {
  if (n >= 8) {
    const uint64_t keep8 = 0x0101010101010101ull * keep;
    const uint64_t head = masked_word(row, keep8, fill),
                   tail = masked_word(row + n - 8, keep8, turn_fill(fill, n - 8));
    store_word(row, head);
    store_word(row + n - 8, tail);
    return;
  }
  for (int64_t i = 0; i < n; i++) row[i] = uint8_t((row[i] & keep) | uint8_t(fill >> (8 * i)));
}

inline void masked_fill_row(uint8_t *row, int64_t n, uint8_t keep, uint64_t fill) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i k = _mm_set1_epi8(char(keep));
    auto value = [&](int64_t i, uint64_t f) {
      return _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i *>(row + i)), k),
                          _mm_set1_epi64x(int64_t(f)));
    };
    const __m128i tail = value(n - 16, turn_fill(fill, n - 16));
    for (int64_t i = 0; i + 16 < n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), value(i, fill));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + n - 16), tail);
    return;
  }
#else
  if (n >= 16) {
    const uint64_t keep8 = 0x0101010101010101ull * keep;
    const uint64_t tail = masked_word(row + n - 8, keep8, turn_fill(fill, n - 8));
    for (int64_t i = 0; i + 8 < n; i += 8) store_word(row + i, masked_word(row + i, keep8, fill));
    store_word(row + n - 8, tail);
    return;
  }
#endif
  masked_fill_short(row, n, keep, fill);
}

#if KVD_SPAN_AVX2
__attribute__((target("avx2"))) inline void masked_fill_row_avx2(uint8_t *row, int64_t n,
                                                                 uint8_t keep, uint64_t fill) {
  if (n < 32) return masked_fill_row(row, n, keep, fill);
  const __m256i k = _mm256_set1_epi8(char(keep));
  auto value = [&](int64_t i, uint64_t f) __attribute__((target("avx2"))) {
    return _mm256_or_si256(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i *>(row + i)), k),
        _mm256_set1_epi64x(int64_t(f)));
  };
  const __m256i tail = value(n - 32, turn_fill(fill, n - 32));
  for (int64_t i = 0; i + 32 < n; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), value(i, fill));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + n - 32), tail);
}
// Detected once, when the program starts.
inline const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

// The masked fill of n bytes at row, whose first byte takes byte 0 of fill.
inline void masked_fill(uint8_t *row, int64_t n, uint8_t keep, uint64_t fill) {
#if KVD_SPAN_AVX2
  if (have_avx2) return masked_fill_row_avx2(row, n, keep, fill);
#endif
  masked_fill_row(row, n, keep, fill);
}

// Pixels xs..xe (inside the bitmap) of row y.
inline void paint_span(const span_painter &p, udata *bitmap, int32_t xs, int32_t xe, int32_t y) {
  uint8_t *row = bitmap_row(bitmap, y);
  int r = y & 7;
  if (!p.row_uniform[r]) {
    uint8_t pattern = p.ctx.pattern[r];
    for (int32_t x = xs; x <= xe; x++) row[x] = p.next[(pattern >> (x & 7)) & 1][row[x]];
  } else if (p.row_solid[r]) {
    std::memset(row + xs, uint8_t(p.row_fill[r]), size_t(xe - xs + 1));
  } else {
    masked_fill(row + xs, int64_t(xe) - xs + 1, p.keep, turn_fill(p.row_fill[r], xs));
  }
}

// One pixel at d of position (x, y).
inline void paint_pixel(const span_painter &p, uint8_t *d, int64_t x, int64_t y) {
  int bit = (p.ctx.pattern[y & 7] >> (x & 7)) & 1;
  *d = p.uniform[bit] ? uint8_t((*d & p.keep) | p.value[bit])
                      : shape_pixel_value(p.ctx, p.pen, bit, *d);
}

// The cost of a span of pixels xs..xe by the way the pen and masks choose.
inline int32_t span_cost_by(uint8_t way, uint32_t width, int32_t xs, int32_t xe) {
  if (way == SPAN_COST_HALF) return (xe - xs) / 2 + 2;
  if (way == SPAN_COST_THREE_QUARTERS) return 3 * (xe - xs) / 4 + 2;
  int32_t first_group = (xs + 7) & ~7;
  int32_t groups = first_group + 7 <= xe ? (xe - first_group + 1) / 8 : 0;
  if (width % 8 != 0 || groups == 0) return (xe - xs) / 2 + 2;
  int32_t singles = (xe - xs + 1) - 8 * groups;
  return (singles + 2 * groups) / 2 + 3;
}
inline int32_t span_cost(const span_painter &p, const udata *bitmap, int32_t xs, int32_t xe) {
  return span_cost_by(p.cost_way, bitmap->width, xs, xe);
}

inline int32_t hline(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0,
                     int64_t x1, int64_t y) {
  if (y < c.top || y >= c.bottom || x1 < c.left || x0 >= c.right) return 0;
  int32_t xs = int32_t(std::max<int64_t>(x0, c.left));
  int32_t xe = int32_t(std::min<int64_t>(x1, c.right - 1));
  if (xe < xs) return 0;
  paint_span(p, bitmap, xs, xe, int32_t(y));
  return span_cost(p, bitmap, xs, xe);
}

inline int32_t hline_inv(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0,
                         int64_t x1, int64_t y) {
  int64_t lo = std::min(x0, x1), hi = std::max(x0, x1);
  return hline(p, bitmap, c, c.left - 1, lo - 1, y) + hline(p, bitmap, c, hi + 1, c.right + 1, y);
}

// The least cost of a row filled by rows: one charged cycle.
constexpr int32_t ROW_COST_MIN = 3;

// Rows y0..y1 (inclusive, any order) from x0 to x1; their cost.
int64_t fill_rows(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0, int64_t y0,
                  int64_t x1, int64_t y1);
// The whole clip rows top..bottom (inclusive, in this order): nothing when
// bottom lies above top, so a band that ends above the clip stays empty.
int64_t fill_band(const span_painter &p, udata *bitmap, const clip_box &c, int64_t top,
                  int64_t bottom);
// Rows y0..y1 (inclusive, in this order) except columns x0..x1 (x0 <= x1).
int64_t fill_beside(const span_painter &p, udata *bitmap, const clip_box &c, int64_t x0, int64_t x1,
                    int64_t y0, int64_t y1);

// The clip rows among y0..y1 (inclusive, in this order).
int64_t clip_rows_of(const clip_box &c, int64_t y0, int64_t y1);
// The most a row costs: its span within columns x0..x1 (in this order) of
// the clip, or with inverted the two spans beside it.
int64_t row_cost_bound(const clip_box &c, uint8_t way, int64_t x0, int64_t x1, bool inverted);
