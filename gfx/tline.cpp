// Perspective textured lines.
#include "gfx/tline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/memory.h"
#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/pixel.h"
#include "gfx/shapes.h"

namespace {

// What the line reads of the draw state and the source.
struct texture {
  const udata *src;
  bool map;
  int32_t wrap_x, wrap_y, offset_x, offset_y;  // wrap masks and offsets
  int64_t tile_w, tile_h;
};

// The cell or texel address of an integer texture position.
inline uint32_t texel_x(const texture &t, int64_t iu) {
  return uint32_t(((int32_t(iu) & t.wrap_x) + t.offset_x)) & (t.src->width - 1);
}
inline uint32_t texel_y(const texture &t, int64_t iv) {
  return uint32_t(((int32_t(iv) & t.wrap_y) + t.offset_y)) & (t.src->height - 1);
}

// The map's pixel at 16.16 texture position (uf, vf); present is false for a
// cell without a u8 sprite (the pixel is then 0).
uint8_t map_pixel(const texture &t, int64_t uf, int64_t vf, bool &present) {
  int64_t cx = texel_x(t, int32_t(uint32_t(uf)) >> 16),
          cy = texel_y(t, int32_t(uint32_t(vf)) >> 16);
  uint16_t cell = reinterpret_cast<const uint16_t *>(udata_elements(t.src))[cy * t.src->width + cx];
  static_assert(GFX_MAP_SPRITE_MASK < GFX_SPRITES);
  const udata *sprite = cproc->sprites[cell & GFX_MAP_SPRITE_MASK];
  present = sprite && (sprite->utype & 31) == UTYPE_U8;
  if (!present) return 0;
  int64_t px = (t.tile_w * uf) >> 16, py = (t.tile_h * vf) >> 16;
  if (cell & GFX_MAP_FLIP_X) px = ~px;
  if (cell & GFX_MAP_FLIP_Y) py = ~py;
  px &= t.tile_w - 1, py &= t.tile_h - 1;
  if (px >= sprite->width || py >= sprite->height) return 0;
  return udata_elements(sprite)[py * sprite->width + px];
}

// The perspective of a line: at step i, u = u0 + i du, v = v0 + i dv and
// w = w0 + i dw, and the texture position is (u / w, v / w), in 16.16 the
// quotient times 65536. Where w is the same at every step and a power of
// two, scale is 65536 / w, a power of two too: the product with it is then
// the quotient times 65536 exactly (or both truncate to 0, or both overflow).
// Else scale is 0.
struct perspective {
  double u0, v0, w0, du, dv, dw, scale;
};
perspective perspective_of(double u0, double v0, double w0, double du, double dv, double dw) {
  int exponent = 0;
  bool power_of_two = dw == 0 && std::isfinite(w0) && std::frexp(w0, &exponent) == 0.5;
  double scale = power_of_two ? std::ldexp(1.0, 17 - exponent) : 0;
  return {u0, v0, w0, du, dv, dw, std::isfinite(scale) ? scale : 0};
}

#if defined(__SSE2__) && defined(__x86_64__)
// The texture position at step i in 16.16 before it is made an integer, u
// in the low half; u and v are worked out side by side.
inline __m128d position_scaled(const perspective &p, int64_t i) {
  const double step = double(i);
  const __m128d uv =
      _mm_add_pd(_mm_set_pd(p.v0, p.u0), _mm_mul_pd(_mm_set1_pd(step), _mm_set_pd(p.dv, p.du)));
  if (p.scale != 0) return _mm_mul_pd(uv, _mm_set1_pd(p.scale));
  return _mm_mul_pd(_mm_div_pd(uv, _mm_set1_pd(p.w0 + step * p.dw)), _mm_set1_pd(65536.0));
}
#endif

// The texture position at step i in 16.16, each coordinate as
// fixed16_saturate gives it.
inline void position_at(const perspective &p, int64_t i, int64_t &uf, int64_t &vf) {
#if defined(__SSE2__) && defined(__x86_64__)
  constexpr double limit = 1099511627776.0;  // 2^40, as fixed16_saturate
  __m128d f = position_scaled(p, i);
  f = _mm_and_pd(f, _mm_cmpord_pd(f, f));  // NaN gives 0
  f = _mm_max_pd(_mm_min_pd(f, _mm_set1_pd(limit)), _mm_set1_pd(-limit));
  uf = _mm_cvttsd_si64(f);
  vf = _mm_cvttsd_si64(_mm_unpackhi_pd(f, f));
#else
  const double step = double(i), w = p.w0 + step * p.dw;
  uf = fixed16_saturate((p.u0 + step * p.du) / w);
  vf = fixed16_saturate((p.v0 + step * p.dv) / w);
#endif
}

// A 16.16 texture position held in 32 bits.
struct narrow_position {
  int32_t u, v;
};

// Whether every position of steps a..b (a <= b) lies within 2^31 in 16.16,
// so that narrow_at may give them. Where w is the same at every step, each
// coordinate, rounded at every operation, still moves one way only along
// the line: the ends bound the rest.
bool narrow_between(const perspective &p, int64_t a, int64_t b) {
#if defined(__SSE2__) && defined(__x86_64__)
  constexpr double bound = 2147483647.0;
  if (p.dw != 0) return false;
  for (int64_t i : {a, b}) {
    alignas(16) double f[2];
    _mm_store_pd(f, position_scaled(p, i));
    if (!(std::fabs(f[0]) <= bound && std::fabs(f[1]) <= bound)) return false;
  }
  return true;
#else
  (void)p, (void)a, (void)b;
  return false;
#endif
}

// position_at for a step of a line that narrow_between admits.
inline narrow_position narrow_at(const perspective &p, int64_t i) {
#if defined(__SSE2__) && defined(__x86_64__)
  narrow_position n;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(&n), _mm_cvttpd_epi32(position_scaled(p, i)));
  return n;
#else
  int64_t uf, vf;
  position_at(p, i, uf, vf);
  return {int32_t(uf), int32_t(vf)};
#endif
}

// Eight pixels of the fast case through table 0 as built by default, one
// byte each of old and texels: a texel whose low six bits are c (1..63)
// writes 0xC0 | c, a texel of colour 0 writes the old pixel's own low six
// bits (row 0 is the identity), each under the write mask.
inline uint64_t default_table_writes8(uint64_t old, uint64_t texels, uint64_t write8) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  const uint64_t s = texels & (ones * 0x3F);
  // 0xFF in each byte whose colour is not 0: s + 0x7F carries into bit 7
  // exactly then, and never out of its byte.
  const uint64_t coloured = (((s + ones * 0x7F) & (ones * 0x80)) >> 7) * 0xFF;
  const uint64_t out = ((s | (ones * 0xC0)) & coloured) | (old & (ones * 0x3F) & ~coloured);
  return (old & ~write8) | (out & write8);
}

// How one texture axis turns an integer position into a texel column or
// row: ((i & wrap) + offset) & (size - 1). Where the wrap keeps every bit
// the size mask can see, or there is no offset, that is ((i + fold) & mask):
// the offset folds into the position and one mask is left.
struct texel_axis {
  bool simple;
  int32_t fold;
  uint32_t mask;
};
texel_axis axis_of(int32_t wrap, int32_t offset, uint32_t size_mask) {
  const uint32_t low = size_mask ? ~0u >> __builtin_clz(size_mask) : 0;
  const bool keeps_all = (uint32_t(wrap) & low) == low;
  return {keeps_all || offset == 0, keeps_all ? offset : 0, uint32_t(wrap) & size_mask};
}

// What whole spans along one row read and write: texel (column, row) of a
// simple axis pair is texels[((v >> 16) & my) * tex_w + ((u >> 16) & mx)],
// the positions folded; the masks lie below 2^16, so only the low 32 bits
// of a position reach them.
struct row_spans {
  const uint8_t *texels;
  uint64_t tex_w;
  uint32_t mx, my, fold_u, fold_v;
  uint64_t write8;
};

// The 8 texels of a span whose positions cross a texel row, from the
// folded position (u, v) by steps (du, dv); apart from the loop of the
// spans, whose registers it would take.
__attribute__((noinline)) uint64_t texels_across_rows(const row_spans &r, uint32_t u, uint32_t v,
                                                      uint32_t du, uint32_t dv) {
  uint64_t eight = 0;
  for (int k = 0; k < 8; k++, u += du, v += dv)
    eight |= uint64_t(r.texels[((v >> 16) & r.my) * r.tex_w + ((u >> 16) & r.mx)]) << (8 * k);
  return eight;
}

// Spans 0..spans - 1 along a row through the default table 0, 8 pixels at
// once: span j writes row[8j..8j + 7], stepping from the exact position
// at[j] by an eighth of the way to at[j + 1].
__attribute__((noinline)) void default_row_spans(const row_spans &r, uint8_t *row,
                                                 const narrow_position *at, int64_t spans) {
  const uint8_t *const texels = r.texels;
  const uint64_t tex_w = r.tex_w, write8 = r.write8;
  const uint32_t mx = r.mx, my = r.my, fold_u = r.fold_u, fold_v = r.fold_v;
#if defined(__SSE2__)
  const __m128i low6 = _mm_set1_epi8(0x3F), high2 = _mm_set1_epi8(char(0xC0)),
                write = _mm_set1_epi64x(int64_t(write8));
#endif
  for (int64_t j = 0; j < spans; j++, row += 8) {
    const uint32_t du = uint32_t((int64_t(at[j + 1].u) - at[j].u) / 8),
                   dv = uint32_t((int64_t(at[j + 1].v) - at[j].v) / 8);
    uint32_t u = uint32_t(at[j].u) + fold_u, v = uint32_t(at[j].v) + fold_v;
    uint64_t eight = 0;
    if ((v >> 16) == ((v + 7 * dv) >> 16)) {
      // The positions step linearly, so a span whose ends share a texel row
      // reads that row throughout.
      const uint8_t *const texel_row = texels + ((v >> 16) & my) * tex_w;
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++, u += du) eight |= uint64_t(texel_row[(u >> 16) & mx]) << (8 * k);
    } else {
      eight = texels_across_rows(r, u, v, du, dv);
    }
#if defined(__SSE2__)
    // The same bytes as default_table_writes8, worked out in the vector
    // unit, which the texel reads above leave idle.
    const __m128i before = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row));
    const __m128i colour = _mm_and_si128(_mm_cvtsi64_si128(int64_t(eight)), low6);
    const __m128i blank = _mm_cmpeq_epi8(colour, _mm_setzero_si128());
    const __m128i out = _mm_or_si128(_mm_andnot_si128(blank, _mm_or_si128(colour, high2)),
                                     _mm_and_si128(blank, _mm_and_si128(before, low6)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row),
                     _mm_xor_si128(before, _mm_and_si128(_mm_xor_si128(before, out), write)));
#else
    uint64_t old;
    std::memcpy(&old, row, 8);
    old = default_table_writes8(old, eight, write8);
    std::memcpy(row, &old, 8);
#endif
  }
}

// The fast case by the span method: texels of a u8 source through table 0,
// spans of 8 steps from the line's start, exact at both ends with linear
// 16.16 steps between, the pixel position stepped in 16.16. The exact
// positions at the span ends are found a batch of spans ahead, so that their
// divisions overlap one another rather than wait on each other.
void draw_fast_spans(const texture &t, const draw_ctx &c, udata *dst, const line_steps &s,
                     const perspective &p) {
  // Values, not references: a byte stored may alias anything reached through
  // a pointer.
  const uint8_t *const texels = udata_elements(t.src), *const table = c.coltab[0];
  const uint32_t tex_w = t.src->width, wmask = tex_w - 1, hmask = t.src->height - 1;
  const int32_t wrap_x = t.wrap_x, wrap_y = t.wrap_y, off_x = t.offset_x, off_y = t.offset_y;
  const texel_axis ax = axis_of(wrap_x, off_x, wmask), ay = axis_of(wrap_y, off_y, hmask);
  const bool simple = ax.simple && ay.simple;
  const uint32_t mx = ax.mask, my = ay.mask;
  const int64_t fold_u = simple ? int64_t(ax.fold) * 65536 : 0,
                fold_v = simple ? int64_t(ay.fold) * 65536 : 0;
  const uint8_t write = uint8_t(c.write);
  const uint64_t write8 = 0x0101010101010101ull * write;
  const bool default_table = c.default_coltab0;
  uint8_t *const base = udata_elements(dst);
  const int64_t width = dst->width, xstep = s.xstep, ystep = s.ystep, first = s.first,
                last = s.last, x0 = s.x0, y0 = s.y0;
  // A line of one row steps its pixel pointer by one byte.
  const bool along_row = ystep == 0 && xstep == 65536;
  auto texel_at = [&](int64_t u, int64_t v) -> uint8_t {
    if (simple) return texels[uint64_t(uint32_t(v >> 16) & my) * tex_w + (uint32_t(u >> 16) & mx)];
    uint32_t tx = uint32_t((int32_t(u >> 16) & wrap_x) + off_x) & wmask;
    uint32_t ty = uint32_t((int32_t(v >> 16) & wrap_y) + off_y) & hmask;
    return texels[uint64_t(ty) * tex_w + tx];
  };
  const int64_t row_offset = (y0 >> 16) * width + (x0 >> 16);  // step 0 along a row
  const bool by_eight = along_row && simple && default_table;
  const row_spans eights{texels, tex_w, mx, my, uint32_t(fold_u), uint32_t(fold_v), write8};
  auto run = [&](auto put) {
    // Steps i..i + n of the span from step `start`, which steps an eighth of
    // the way from the exact position (u0, v0) to (u1, v1).
    auto part = [&](int64_t start, int64_t i, int64_t n, int64_t u0, int64_t v0, int64_t u1,
                    int64_t v1) {
      // The exact ends lie within 2^40 of 0, so their difference over 8 in
      // doubles is this division.
      const int64_t ustep = (u1 - u0) / 8, vstep = (v1 - v0) / 8;
      int64_t u = u0 + (i - start) * ustep + fold_u, v = v0 + (i - start) * vstep + fold_v;
      if (along_row) {
        uint8_t *const row_at = base + row_offset + i;
        if (simple && (v >> 16) == ((v + n * vstep) >> 16)) {
          // The positions step linearly, so a span whose ends share a
          // texel row reads that row throughout.
          const uint8_t *const texel_row = texels + uint64_t(uint32_t(v >> 16) & my) * tex_w;
          for (int64_t k = 0; k <= n; k++, u += ustep)
            put(row_at + k, texel_row[uint32_t(u >> 16) & mx]);
          return;
        }
        for (int64_t k = 0; k <= n; k++, u += ustep, v += vstep) put(row_at + k, texel_at(u, v));
        return;
      }
      int64_t xf = x0 + i * xstep, yf = y0 + i * ystep;
      for (int64_t k = 0; k <= n; k++, u += ustep, v += vstep, xf += xstep, yf += ystep)
        put(base + (yf >> 16) * width + (xf >> 16), texel_at(u, v));
    };
    constexpr int64_t batch = 32;
    int64_t start = first - first % 8;
    if (by_eight && narrow_between(p, start, last - last % 8 + 8)) {
      // Whole spans (all but a line's first and last) 8 pixels at once.
      narrow_position at[batch + 1];
      at[0] = narrow_at(p, start);
      while (start <= last) {
        const int64_t spans = std::min<int64_t>(batch, (last - start) / 8 + 1);
        for (int64_t j = 1; j <= spans; j++) at[j] = narrow_at(p, start + 8 * j);
        int64_t lo = start < first ? 1 : 0, hi = spans;
        if (start + 8 * hi - 1 > last) hi--;
        if (lo > 0)
          part(start, first, std::min(last, start + 7) - first, at[0].u, at[0].v, at[1].u, at[1].v);
        if (hi > lo)
          default_row_spans(eights, base + row_offset + start + 8 * lo, at + lo, hi - lo);
        if (hi < spans && hi >= lo) {
          const int64_t from = start + 8 * hi, i = std::max(first, from);
          part(from, i, last - i, at[hi].u, at[hi].v, at[hi + 1].u, at[hi + 1].v);
        }
        start += 8 * spans;
        at[0] = at[spans];
      }
      return;
    }
    int64_t bu[batch + 1], bv[batch + 1];
    position_at(p, start, bu[0], bv[0]);
    while (start <= last) {
      const int64_t spans = std::min<int64_t>(batch, (last - start) / 8 + 1);
      for (int64_t j = 1; j <= spans; j++) position_at(p, start + 8 * j, bu[j], bv[j]);
      for (int64_t j = 0; j < spans; j++, start += 8) {
        const int64_t i = std::max(first, start), n = std::min(last, start + 7) - i;
        part(start, i, n, bu[j], bv[j], bu[j + 1], bv[j + 1]);
      }
      bu[0] = bu[spans], bv[0] = bv[spans];
    }
  };
  if (default_table) {
    run([write8](uint8_t *d, uint8_t texel) {
      *d = uint8_t(default_table_writes8(*d, texel, write8));
    });
  } else {
    run([=](uint8_t *d, uint8_t texel) {
      uint8_t old = *d, out = table[(texel & 63) * 64 + (old & 63)];
      *d = uint8_t(((out ^ old) & write) ^ old);
    });
  }
}

int32_t wrap_mask(int32_t addr) { return (peek2_proc(cproc, addr) - 1) & 0xFFFF; }
int64_t tile_size(int32_t addr) {
  int32_t v = peek_proc(cproc, addr);
  return v ? v : 256;
}

}  // namespace

int64_t tline3d_steps(const udata *dst, double x0, double y0, double x1, double y1) {
  if (!cproc || !dst) return 0;
  line_steps s = line_plan(drawing_clip(dst), int32_saturate(x0), int32_saturate(y0),
                           int32_saturate(x1), int32_saturate(y1));
  return std::max<int64_t>(0, s.last - s.first + 1);
}

int64_t draw_tline3d(udata *src, udata *dst, double x0, double y0, double x1, double y1, double u0,
                     double v0, double u1, double v1, double w0, double w1, int32_t flags) {
  if (!src || !cproc || !dst || (dst->utype & 31) != UTYPE_U8) return 0;
  bool map = (src->utype & 31) == UTYPE_I16;
  if (!map && (src->utype & 31) != UTYPE_U8) return 0;
  if (!(w0 > 0) || !(w1 > 0)) return 0;
  // Every texel or cell address is masked by the size less one.
  INVARIANT(src->width >= 1 && src->height >= 1);
  if (y0 > y1 || (y0 == y1 && x0 > x1)) {
    std::swap(x0, x1), std::swap(y0, y1), std::swap(u0, u1), std::swap(v0, v1);
    std::swap(w0, w1);
  }
  draw_ctx c = draw_ctx_sprite();
  line_steps s = line_plan(drawing_clip(dst), int32_saturate(x0), int32_saturate(y0),
                           int32_saturate(x1), int32_saturate(y1));
  if (flags & TLINE_NO_END_POINT) s.last = std::min(s.last, s.n - 1);
  if (s.last < s.first) return 0;
  texture t{src,
            map,
            wrap_mask(int32_t(RAM_TLINE_WRAP_X)),
            wrap_mask(int32_t(RAM_TLINE_WRAP_Y)),
            peek2_proc(cproc, int32_t(RAM_TLINE_OFFSET_X)),
            peek2_proc(cproc, int32_t(RAM_TLINE_OFFSET_Y)),
            tile_size(int32_t(RAM_MAP_TILE_WIDTH)),
            tile_size(int32_t(RAM_MAP_TILE_HEIGHT))};
  double ax = std::fabs(x1 - x0), ay = std::fabs(y1 - y0);
  double len = std::max(ax, ay);
  if (len == 0) len = 0.00001;
  double du = (u1 - u0) / len, dv = (v1 - v0) / len, dw = (w1 - w0) / len;
  if (flags & TLINE_PIXEL_EDGE) {
    double f = std::fmod(ax >= ay ? x0 : y0, 1.0);
    u0 += (1 - f) * du, v0 += (1 - f) * dv;
  }
  // The texture position at step i is computed from the line's start, so a
  // clipped line reads the same texels as the whole line.
  const perspective persp = perspective_of(u0, v0, w0, du, dv, dw);
  auto exact_at = [&](int64_t i, int64_t &uf, int64_t &vf) {
    if (map || !(flags & TLINE_EXACT)) {
      position_at(persp, i, uf, vf);
    } else {
      double w = w0 + double(i) * dw, u = (u0 + double(i) * du) / w, v = (v0 + double(i) * dv) / w;
      uf = int64_t(int32_saturate(std::floor(u))) * 65536;
      vf = int64_t(int32_saturate(std::floor(v))) * 65536;
    }
  };
  bool exact = flags & TLINE_EXACT;
  bool fast = !map && c.read == 0x3F && c.target == 0x3F && c.plain_pattern;
  int64_t uf = 0, vf = 0, ustep = 0, vstep = 0;
  if (fast && !exact) {
    draw_fast_spans(t, c, dst, s, persp);
    int64_t n = s.last - s.first + 1;
    return n / 3;
  }
  for (int64_t i = s.first; i <= s.last; i++) {
    int32_t x = int32_t((s.x0 + i * s.xstep) >> 16), y = int32_t((s.y0 + i * s.ystep) >> 16);
    uint8_t *d = bitmap_row(dst, y) + x;
    bool bit = pattern_bit(c, x, y);
    if (exact) {
      exact_at(i, uf, vf);
    } else if (i == s.first || i % 8 == 0) {
      // Spans of 8 steps from the line's start: exact at both ends, linear
      // 16.16 steps between.
      int64_t start = i - i % 8, end_u, end_v;
      exact_at(start, uf, vf);
      exact_at(start + 8, end_u, end_v);
      ustep = int64_t(double(end_u - uf) * 0.125), vstep = int64_t(double(end_v - vf) * 0.125);
      uf += (i - start) * ustep, vf += (i - start) * vstep;
    }
    if (map) {
      bool present;
      uint8_t p = map_pixel(t, uf, vf, present);
      *d = exact || !present ? texture_pixel_value(c, p, bit, *d) : lookup_pixel_value(c, p, *d);
    } else {
      const udata *tex = t.src;
      uint8_t texel =
          udata_elements(tex)[uint64_t(texel_y(t, vf >> 16)) * tex->width + texel_x(t, uf >> 16)];
      *d = fast ? lookup_pixel_value(c, texel, *d) : texture_pixel_value(c, texel, bit, *d);
    }
    uf += ustep, vf += vstep;
  }
  int64_t n = s.last - s.first + 1;
  if (map) return exact ? n : 2 * n / 3;
  if (fast) return exact ? n / 2 : n / 3;
  return exact ? 2 * n / 3 : 2 * n / 5;
}
