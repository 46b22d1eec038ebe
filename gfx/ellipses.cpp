// Ellipses and rounded rectangles: outlines put point by point along their
// walk, fills by the spans the walk leaves each row from, and their costs.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/ellipse_walk.h"
#include "gfx/pixel.h"
#include "gfx/shapes.h"
#include "gfx/span_painter.h"

namespace {

void plot(const span_painter &p, udata *bitmap, const clip_box &box, int64_t x, int64_t y) {
  if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return;
  paint_pixel(p, bitmap_row(bitmap, y) + x, x, y);
}

// The box of a shape from two corners: its centre, radii and odd parts.
struct oval_box {
  int64_t minx, maxx, miny, maxy, cx, cy, rx, ry, w, h;
};

oval_box make_box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  oval_box o;
  o.minx = std::min(x0, x1), o.maxx = std::max(x0, x1);
  o.miny = std::min(y0, y1), o.maxy = std::max(y0, y1);
  o.w = o.maxx - o.minx, o.h = o.maxy - o.miny;
  o.cx = (x0 + x1) >> 1, o.cy = (y0 + y1) >> 1;
  o.rx = o.w >> 1, o.ry = o.h >> 1;
  return o;
}

bool too_thin(const oval_box &o) { return o.h < 2 || o.w <= 1; }

// The thin box drawn as its rows; the inverted fill draws what lies around.
int64_t thin_box(udata *bitmap, const oval_box &o, int32_t colour, bool inverted) {
  span_painter p = make_painter(colour);
  clip_box c = drawing_clip(bitmap);
  if (!inverted) return fill_rows(p, bitmap, c, o.minx, o.miny, o.maxx, o.maxy);
  int64_t cost = fill_band(p, bitmap, c, c.top, o.miny - 1);
  cost += fill_band(p, bitmap, c, o.maxy + 1, c.bottom - 1);
  return cost + fill_beside(p, bitmap, c, o.minx, o.maxx, o.miny, o.maxy);
}

bool box_outside(const clip_box &c, const oval_box &o, int64_t ex, int64_t ey) {
  return o.minx >= c.right || o.maxx + ex < c.left || o.miny >= c.bottom || o.maxy + ey < c.top;
}

// True when the clip lies inside the filled shape: its 0.7 box covers the
// clip, and the quarters are not pushed apart vertically (the rows between
// them are the caller's) nor drawn into each other.
bool clip_inside(const clip_box &c, const oval_box &o, int64_t ex, int64_t ey) {
  return ex >= 0 && ey >= 0 && ey <= 1 && o.w > c.right - c.left && o.cx - o.rx * 7 / 10 < c.left &&
         o.cx + o.rx * 7 / 10 >= c.right && o.cy - o.ry * 7 / 10 < c.top &&
         o.cy + o.ry * 7 / 10 >= c.bottom;
}

int64_t outline(udata *bitmap, const oval_box &o, int64_t ex, int64_t ey, int32_t colour) {
  if (!bitmap || too_thin(o)) return bitmap ? thin_box(bitmap, o, colour, false) : 0;
  if (box_outside(drawing_clip(bitmap), o, ex, ey)) return 0;
  return draw_ellipse_1(bitmap, int32_t(o.cx), int32_t(o.cy), int32_t(o.rx), int32_t(o.ry),
                        int32_t(ex), int32_t(ey), colour);
}

int64_t filled(udata *bitmap, const oval_box &o, int64_t ex, int64_t ey, int32_t colour) {
  if (!bitmap || !cproc) return 0;
  bool inverted = cproc->inverted_shape != 0;
  if (too_thin(o)) return thin_box(bitmap, o, colour, inverted);
  clip_box c = drawing_clip(bitmap);
  if (clip_inside(c, o, ex, ey)) {
    if (inverted) return 0;
    return fill_rows(make_painter(colour), bitmap, c, c.left, c.top, c.right, c.bottom);
  }
  if (!inverted && box_outside(c, o, ex, ey)) return 0;
  return fill_ellipse_1(bitmap, int32_t(o.cx), int32_t(o.cy), int32_t(o.rx), int32_t(o.ry),
                        int32_t(ex), int32_t(ey), colour);
}

// An upper bound of what outline or filled returns for the box, found
// without drawing: every position of the whole walk at its dearest, and
// the spans of every visible row, no more in each half than the half
// ellipse holds (its rows' widths sum to at most pi / 4 of its box, plus a
// pixel or so a row).
int64_t shape_cost_bound(const udata *bitmap, const oval_box &o, int64_t ex, int64_t ey, bool fill,
                         int32_t colour) {
  if (!bitmap || !cproc) return 0;
  bool inverted = fill && cproc->inverted_shape != 0;
  clip_box c = drawing_clip(bitmap);
  // A row across the whole clip, and one across the shape (or beside it).
  uint8_t way = make_painter(colour, false).cost_way;
  int64_t whole = row_cost_bound(c, way, c.left, c.right - 1, false);
  int64_t row = row_cost_bound(c, way, o.minx, o.maxx + std::max<int64_t>(ex, 0), inverted);
  int64_t all_rows = clip_rows_of(c, c.top, c.bottom - 1), bands = inverted ? all_rows * whole : 0;
  if (too_thin(o)) return clip_rows_of(c, o.miny, o.maxy) * row + bands;
  if (fill && clip_inside(c, o, ex, ey)) return inverted ? 0 : all_rows * whole;
  if (!inverted && box_outside(c, o, ex, ey)) return 0;
  int64_t positions = o.rx + o.ry + 2;
  if (!fill) return 5 * positions;
  int64_t low = o.cy + ey;
  auto half = [&](int64_t top, int64_t bottom) -> int64_t {
    int64_t rows = clip_rows_of(c, top, bottom);
    if (inverted || rows == 0) return rows * row;
    double widths = 2.0 * double(o.rx) * (1.0 + 0.7854 * double(o.ry)) +
                    double(o.ry + 1) * double(std::max<int64_t>(ex, 0) + 3);
    double spans = (way == SPAN_COST_HALF ? 0.5 : 0.75) * widths + 4.0 * double(o.ry + 1);
    if (spans >= 1e18) return rows * row;
    return std::min(rows * row, int64_t(spans) + row);
  };
  return 8 * positions + half(o.cy - o.ry, o.cy) + half(low, low + o.ry) + bands;
}

}  // namespace

int64_t oval_cost_bound(const udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        bool fill, int32_t colour) {
  oval_box o = make_box(x0, y0, x1, y1);
  return shape_cost_bound(bitmap, o, o.w & 1, o.h & 1, fill, colour);
}

int64_t rrect_cost_bound(const udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         int32_t ex, int32_t ey, bool fill, int32_t colour) {
  return shape_cost_bound(bitmap, make_box(x0, y0, x1, y1), ex, ey, fill, colour);
}

namespace {

// The four quarters of an outline about (cx, cy), the right ones moved to
// right - cx and the lower ones to low - cy. A quarter moved by zero or less
// shares its edge with its neighbour, which is then put once.
struct quarters {
  int64_t cx, cy, right, low, nex, ney;  // nex, ney: -ex, -ey

  // The charge of a walk position by the points it puts: whether it lies
  // past the left quarters' edge (side) and above the lower ones' (apart).
  static int64_t charge_of(bool side, bool apart) { return apart ? (side ? 5 : 3) : 2 + side; }
  int64_t charge(int64_t x, int64_t y) const { return charge_of(x > nex, y > ney); }
  // The points of walk position (x, y): put(px, py) for each; returns its
  // charge.
  template <typename Put>
  int64_t mirror(int64_t x, int64_t y, Put put) const {
    bool side = x > nex, apart = y > ney;
    put(right + x, low + y);
    if (side && apart) put(cx - x, cy - y);
    if (apart) put(right + x, cy - y);
    if (side) put(cx - x, low + y);
    return charge_of(side, apart);
  }
};

// The outline walk: mirror(x, y, put) and its charge for every position of
// the ellipse of radii rx, ry. Walked whole up to WALK_WHOLE_UP_TO (a circle
// by its octant when any_order allows the points in any order); beyond, by
// the rows that can be seen, with only the positions whose points can fall
// in the clip columns put, every position charged as the whole walk would
// charge it. Returns the charge.
template <typename Put>
int64_t walk_outline(const quarters q, int64_t rx, int64_t ry, const clip_box box, bool any_order,
                     Put put) {
  int64_t cost = 0;
  auto position = [&](int64_t x, int64_t y) { cost += q.mirror(x, y, put); };
  if (rx + ry <= WALK_WHOLE_UP_TO) {
    if (any_order && rx == ry) {
      walk_circle_octant(rx, [&](int64_t x, int64_t y) {
        position(x, y);
        if (x != y) position(y, x);
      });
    } else {
      walk_ellipse(rx, ry, [&](int64_t x, int64_t y, bool) { position(x, y); });
    }
    return cost;
  }
  row_band bands[2];
  int n = ellipse_bands(box, q.cy, q.low, bands);
  row_band cols[2] = {{box.left - q.right, box.right - 1 - q.right},
                      {q.cx - box.right + 1, q.cx - box.left}};
  if (cols[1].lo < cols[0].lo) std::swap(cols[0], cols[1]);
  int64_t skipped =
      walk_ellipse_rows(rx, ry, bands, n, [&](int64_t y, int64_t x0, int64_t x1, bool) {
        int64_t from = x0;
        for (const row_band &w : cols)
          for (int64_t x = std::max(from, w.lo); x <= std::min(x1, w.hi); x++)
            q.mirror(x, y, put), from = x + 1;
        for (int64_t x = x0; x <= x1; x++) cost += q.charge(x, y);
      });
  return cost + 5 * skipped;
}

}  // namespace

int64_t draw_ellipse_1(udata *bitmap, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t ex,
                       int32_t ey, int32_t colour) {
  if (!bitmap || rx < 0 || ry < 0) return 0;
  span_painter p = make_painter(colour, false);
  clip_box box = drawing_clip(bitmap);
  const quarters q{cx, cy, int64_t(cx) + ex, int64_t(cy) + ey, -int64_t(ex), -int64_t(ey)};
  // Values, not references: a byte stored may alias anything reached
  // through a pointer.
  uint8_t *const base = udata_elements(bitmap);
  const int64_t width = bitmap->width;
  const span_painter *pp = &p;
  bool inside = int64_t(rx) + ry <= WALK_WHOLE_UP_TO &&
                std::min<int64_t>(int64_t(cx) - rx, q.right) >= box.left &&
                std::max<int64_t>(q.right + rx, cx) < box.right &&
                std::min<int64_t>(int64_t(cy) - ry, q.low) >= box.top &&
                std::max<int64_t>(q.low + ry, cy) < box.bottom;
  if (!inside)
    return walk_outline(q, rx, ry, box, false,
                        [&](int64_t x, int64_t y) { plot(p, bitmap, box, x, y); });
  // Wholly inside the clip: no point needs its own test.
  if (p.ctx.plain_pattern && p.uniform[0]) {
    // A masked write gives the same bytes however often and in whatever
    // order it is made.
    const uint8_t keep = p.keep, value = p.value[0];
    return walk_outline(q, rx, ry, box, true, [=](int64_t x, int64_t y) {
      uint8_t *d = base + y * width + x;
      *d = uint8_t((*d & keep) | value);
    });
  }
  return walk_outline(q, rx, ry, box, false,
                      [=](int64_t x, int64_t y) { paint_pixel(*pp, base + y * width + x, x, y); });
}

namespace {

// One y step of a filled ellipse walk: the half-width x and the row offset y.
struct walk_span {
  int32_t x, y;
};

// The spans of collected walk steps, in walk order: rows cy - y and (when
// y > -ey) low + y, from cx - x to right + x. fill(row, n, xs, y) paints n
// pixels from row xs of row y. Returns their cost.
template <typename Fill>
inline int64_t paint_walk_spans(const span_painter &p, udata *bitmap, const clip_box &clip,
                                const walk_span *steps, int64_t n, int64_t cx, int64_t right,
                                int64_t cy, int64_t low, int64_t ey, Fill fill) {
  int64_t cost = 0;
  // Values, not references: the bytes stored may alias anything reached
  // through one.
  uint8_t *const base = udata_elements(bitmap);
  const uint32_t width = bitmap->width;
  const clip_box c = clip;
  const uint8_t way = p.cost_way;
  // Both rows of a step are the same span: clipped and costed once.
  for (int64_t i = 0; i < n; i++) {
    int64_t x = steps[i].x, y = steps[i].y;
    int64_t xs = std::max<int64_t>(cx - x, c.left), xe = std::min<int64_t>(right + x, c.right - 1);
    if (xe < xs) continue;
    int64_t rows = 0, up = cy - y, down = low + y;
    if (up >= c.top && up < c.bottom) fill(base + up * width + xs, xe - xs + 1, xs, up), rows++;
    if (y > -ey && down >= c.top && down < c.bottom)
      fill(base + down * width + xs, xe - xs + 1, xs, down), rows++;
    cost += rows * span_cost_by(way, width, int32_t(xs), int32_t(xe));
  }
  return cost;
}

// The masked fill of a span: keep and the pattern rows' fills as values.
struct masked_rows {
  uint8_t keep;
  uint64_t fill[8];
  explicit masked_rows(const span_painter &p) : keep(p.keep) {
    std::copy(p.row_fill, p.row_fill + 8, fill);
  }
};

inline auto masked_span(const span_painter &p) {
  return [m = masked_rows(p)](uint8_t *row, int64_t n, int64_t xs, int64_t y) {
    masked_fill_row(row, n, m.keep, turn_fill(m.fill[y & 7], xs));
  };
}

#if KVD_SPAN_AVX2
__attribute__((target("avx2"), flatten)) int64_t paint_walk_spans_avx2(
    const span_painter &p, udata *bitmap, const clip_box &c, const walk_span *steps, int64_t n,
    int64_t cx, int64_t right, int64_t cy, int64_t low, int64_t ey) {
  return paint_walk_spans(
      p, bitmap, c, steps, n, cx, right, cy, low, ey,
      [m = masked_rows(p)](uint8_t * row, int64_t len, int64_t xs, int64_t y)
          __attribute__((target("avx2"))) {
            masked_fill_row_avx2(row, len, m.keep, turn_fill(m.fill[y & 7], xs));
          });
}
#endif

#if KVD_SPAN_AVX2
// Spans of one masked write with no pattern: (byte & keep) | value, the
// same for every byte of every row. Writing a byte twice gives the same
// byte, so each span is covered by whole vectors, the last ones overlapping.
struct plain_write {
  __m256i k32, v32;
  uint8_t keep, value;
};

__attribute__((target("avx2"))) inline plain_write plain_write_of(const span_painter &p) {
  return {_mm256_set1_epi8(char(p.keep)), _mm256_set1_epi8(char(p.value[0])), p.keep, p.value[0]};
}

__attribute__((target("avx2"))) inline void plain_fill_avx2(const plain_write &w, uint8_t *row,
                                                            int64_t len) {
  // Every overlapping tail is read before the first store (see
  // masked_fill_row).
  auto value32 = [&](const uint8_t *q) __attribute__((target("avx2"))) {
    return _mm256_or_si256(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)), w.k32), w.v32);
  };
  auto value16 = [&](const uint8_t *q) __attribute__((target("avx2"))) {
    return _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)),
                                      _mm256_castsi256_si128(w.k32)),
                        _mm256_castsi256_si128(w.v32));
  };
  if (len >= 32) {
    const __m256i tail = value32(row + len - 32);
    for (int64_t i = 0; i + 32 < len; i += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), value32(row + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + len - 32), tail);
  } else if (len >= 16) {
    const __m128i head = value16(row), tail = value16(row + len - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row), head);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + len - 16), tail);
  } else if (len >= 8) {
    const uint64_t k8 = 0x0101010101010101ull * w.keep, v8 = 0x0101010101010101ull * w.value;
    const uint64_t head = masked_word(row, k8, v8), tail = masked_word(row + len - 8, k8, v8);
    store_word(row, head);
    store_word(row + len - 8, tail);
  } else {
    for (int64_t i = 0; i < len; i++) row[i] = uint8_t((row[i] & w.keep) | w.value);
  }
}

__attribute__((target("avx2"), flatten)) int64_t paint_walk_spans_plain_avx2(
    const span_painter &p, udata *bitmap, const clip_box &c, const walk_span *steps, int64_t n,
    int64_t cx, int64_t right, int64_t cy, int64_t low, int64_t ey) {
  const plain_write w = plain_write_of(p);
  auto fill = [w](uint8_t * row, int64_t len, int64_t, int64_t) __attribute__((target("avx2"))) {
    plain_fill_avx2(w, row, len);
  };
  return paint_walk_spans(p, bitmap, c, steps, n, cx, right, cy, low, ey, fill);
}

// The same for an ellipse whose every span lies inside the clip: no span is
// cut, so each is filled and costed as it stands.
__attribute__((target("avx2"))) int64_t paint_inside_spans_plain_avx2(
    const span_painter &p, udata *bitmap, const walk_span *steps, int64_t n, int64_t cx,
    int64_t right, int64_t cy, int64_t low, int64_t ey) {
  const plain_write w = plain_write_of(p);
  const uint8_t way = p.cost_way;
  uint8_t *const base = udata_elements(bitmap);
  const uint32_t width = bitmap->width;
  int64_t cost = 0;
  for (int64_t i = 0; i < n; i++) {
    const int64_t x = steps[i].x, y = steps[i].y, xs = cx - x, len = right + x - xs + 1;
    if (len <= 0) continue;
    const int32_t span = span_cost_by(way, width, int32_t(xs), int32_t(xs + len - 1));
    plain_fill_avx2(w, base + (cy - y) * width + xs, len);
    cost += span;
    if (y > -ey) plain_fill_avx2(w, base + (low + y) * width + xs, len), cost += span;
  }
  return cost;
}
#endif

// The y steps of the whole walk of a circle of radius r (1 up to 1023)
// into steps, in walk order, from its octant; returns their count and sets
// positions to the positions walked. The walk visits every row from r down
// to 0, and leaves each row from its last position (row 0 too: the walk ends
// there by a y step), so the steps are the rows' widest positions. The walk
// visits (y, x) whenever it visits (x, y): a row's widest position is the
// widest octant position on it or the mirror of the highest on its column.
int64_t collect_circle_steps(int64_t r, walk_span *steps, int64_t &positions) {
  int32_t widest[1024];
  std::fill(widest, widest + r + 1, -1);
  int64_t octant = 0, diagonal = 0;
  walk_circle_octant(r, [&](int64_t x, int64_t y) {
    octant++, diagonal += x == y;
    widest[y] = std::max<int32_t>(widest[y], int32_t(x));
    widest[x] = std::max<int32_t>(widest[x], int32_t(y));
  });
  positions = 2 * octant - diagonal;
  for (int64_t y = r; y >= 0; y--) steps[r - y] = {widest[y], int32_t(y)};
  return r + 1;
}

// The whole walk of a filled ellipse whose y steps fit `limit` entries,
// painted after the walk: the steps are collected, then their spans painted
// in the same order by the painter's way. Returns -1 when they do not fit.
int64_t fill_ellipse_collected(const span_painter &p, udata *bitmap, const clip_box &c, int32_t cx,
                               int32_t cy, int32_t rx, int32_t ry, int32_t ex, int32_t ey) {
  constexpr int64_t limit = 1024;
  if (ry >= limit) return -1;
  walk_span steps[limit];
  int64_t positions = 0, n = 0;
  if (rx == ry && rx > 0)
    n = collect_circle_steps(rx, steps, positions);
  else
    walk_ellipse(rx, ry, [&](int64_t x, int64_t y, bool steps_y) {
      positions++;
      if (steps_y) steps[n++] = {int32_t(x), int32_t(y)};
    });
  int64_t right = int64_t(cx) + ex, low = int64_t(cy) + ey, cost = 8 * positions;
  bool all_uniform = std::all_of(p.row_uniform, p.row_uniform + 8, [](bool u) { return u; });
  bool any_solid = std::any_of(p.row_solid, p.row_solid + 8, [](bool u) { return u; });
  if (all_uniform && !any_solid) {
#if KVD_SPAN_AVX2
    // Spans run from cx - x to right + x on rows cy - y and low + y.
    bool inside = std::min<int64_t>(int64_t(cx) - rx, right) >= c.left &&
                  std::max<int64_t>(cx, right + rx) < c.right &&
                  std::min<int64_t>(int64_t(cy) - ry, low) >= c.top &&
                  std::max<int64_t>(cy, low + ry) < c.bottom;
    if (have_avx2 && p.ctx.plain_pattern && p.uniform[0] && inside)
      return cost + paint_inside_spans_plain_avx2(p, bitmap, steps, n, cx, right, cy, low, ey);
    if (have_avx2 && p.ctx.plain_pattern && p.uniform[0])
      return cost + paint_walk_spans_plain_avx2(p, bitmap, c, steps, n, cx, right, cy, low, ey);
    if (have_avx2)
      return cost + paint_walk_spans_avx2(p, bitmap, c, steps, n, cx, right, cy, low, ey);
#endif
    return cost + paint_walk_spans(p, bitmap, c, steps, n, cx, right, cy, low, ey, masked_span(p));
  }
  return cost +
         paint_walk_spans(p, bitmap, c, steps, n, cx, right, cy, low, ey,
                          [&](uint8_t *, int64_t len, int64_t xs, int64_t y) {
                            paint_span(p, bitmap, int32_t(xs), int32_t(xs + len - 1), int32_t(y));
                          });
}

// The spans of a filled ellipse walk (or, inverted, what lies beside them).
template <bool inverted>
int64_t fill_ellipse_spans(const span_painter &p, udata *bitmap, const clip_box &c, int32_t cx,
                           int32_t cy, int32_t rx, int32_t ry, int32_t ex, int32_t ey) {
  int64_t cost = 0, right = int64_t(cx) + ex, low = int64_t(cy) + ey;
  auto spans = [&](int64_t x, int64_t y) {
    auto span = [&](int64_t row) {
      return inverted ? hline_inv(p, bitmap, c, cx - x, right + x, row)
                      : hline(p, bitmap, c, cx - x, right + x, row);
    };
    cost += span(cy - y);
    if (y > -ey) cost += span(low + y);
  };
  if (int64_t(rx) + ry <= WALK_WHOLE_UP_TO) {
    walk_ellipse(rx, ry, [&](int64_t x, int64_t y, bool steps_y) {
      cost += 8;
      if (steps_y) spans(x, y);
    });
  } else {
    // By rows: only the rows that can be seen are spanned; every position is
    // charged as the whole walk would charge it.
    row_band bands[2];
    int n = ellipse_bands(c, cy, low, bands);
    int64_t skipped =
        walk_ellipse_rows(rx, ry, bands, n, [&](int64_t y, int64_t x0, int64_t x1, bool exits) {
          cost += 8 * (x1 - x0 + 1);
          if (exits) spans(x1, y);
        });
    cost += 8 * skipped;
  }
  return cost;
}

}  // namespace

int64_t fill_ellipse_1(udata *bitmap, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t ex,
                       int32_t ey, int32_t colour) {
  if (!bitmap || !cproc) return 0;
  bool inverted = cproc->inverted_shape != 0;
  span_painter p = make_painter(colour);
  clip_box c = drawing_clip(bitmap);
  int64_t cost = 0, low = int64_t(cy) + ey;
  if (rx >= 0 && ry >= 0) {
    cost = -1;
    if (!inverted && int64_t(rx) + ry <= WALK_WHOLE_UP_TO)
      cost = fill_ellipse_collected(p, bitmap, c, cx, cy, rx, ry, ex, ey);
    if (cost < 0)
      cost = inverted ? fill_ellipse_spans<true>(p, bitmap, c, cx, cy, rx, ry, ex, ey)
                      : fill_ellipse_spans<false>(p, bitmap, c, cx, cy, rx, ry, ex, ey);
  }
  if (inverted) {
    cost += fill_band(p, bitmap, c, c.top, int64_t(cy) - ry - 1);
    cost += fill_band(p, bitmap, c, low + ry + 1, c.bottom - 1);
  }
  return cost;
}

int64_t draw_oval(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  oval_box o = make_box(x0, y0, x1, y1);
  return outline(bitmap, o, o.w & 1, o.h & 1, colour);
}

int64_t draw_filloval(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int32_t colour) {
  oval_box o = make_box(x0, y0, x1, y1);
  return filled(bitmap, o, o.w & 1, o.h & 1, colour);
}

int64_t draw_rrect(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ex,
                   int32_t ey, int32_t colour) {
  return outline(bitmap, make_box(x0, y0, x1, y1), ex, ey, colour);
}

int64_t draw_rrectfill(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ex,
                       int32_t ey, int32_t colour) {
  return filled(bitmap, make_box(x0, y0, x1, y1), ex, ey, colour);
}
