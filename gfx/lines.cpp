// Lines: the steps of a line found exactly inside the clip, and the line
// drawn along them.
#include <algorithm>

#include "userdata/udata.h"
#include "gfx/pixel.h"
#include "gfx/shapes.h"
#include "gfx/span_painter.h"

namespace {

// Floor and ceiling of a / b for b > 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Narrows first..last to the steps i whose pixel coordinate
// (p0 + i * step) >> 16 lies in lo..hi - 1.
void clip_steps(int64_t p0, int64_t step, int64_t lo, int64_t hi, int64_t &first, int64_t &last) {
  int64_t min_p = lo * 65536, max_p = hi * 65536 - 1;
  if (step == 0) {
    if (p0 < min_p || p0 > max_p) last = first - 1;
  } else if (step > 0) {
    first = std::max(first, ceil_div(min_p - p0, step));
    last = std::min(last, floor_div(max_p - p0, step));
  } else {
    first = std::max(first, ceil_div(p0 - max_p, -step));
    last = std::min(last, floor_div(p0 - min_p, -step));
  }
}

// Whether step i of the line lies in the clip.
[[maybe_unused]] bool step_inside(const line_steps &s, const clip_box &c, int64_t i) {
  const int64_t x = (s.x0 + i * s.xstep) >> 16, y = (s.y0 + i * s.ystep) >> 16;
  return x >= c.left && x < c.right && y >= c.top && y < c.bottom;
}

// The steps first..last of a line, stepped in 16.16 from the first.
// Patterned: the pattern bit is read per pixel; otherwise every pixel takes
// the way of bit 0.
template <bool patterned>
void step_line(const span_painter &p, udata *bitmap, const line_steps &s) {
  // Values, not references: a byte stored may alias anything reached through
  // a pointer.
  uint8_t *const base = udata_elements(bitmap);
  const int64_t width = bitmap->width, xstep = s.xstep, ystep = s.ystep, count = s.last - s.first;
  int64_t xf = s.x0 + s.first * xstep, yf = s.y0 + s.first * ystep;
  if (!patterned && p.uniform[0]) {
    const uint8_t keep = p.keep, value = p.value[0];
    for (int64_t i = 0; i <= count; i++, xf += xstep, yf += ystep) {
      uint8_t *d = base + (yf >> 16) * width + (xf >> 16);
      *d = uint8_t((*d & keep) | value);
    }
    return;
  }
  for (int64_t i = 0; i <= count; i++, xf += xstep, yf += ystep) {
    int64_t x = xf >> 16, y = yf >> 16;
    paint_pixel(p, base + y * width + x, x, y);
  }
}

}  // namespace

line_steps line_plan(const clip_box &c, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  line_steps s{};
  bool swap = y1 < y0;
  int64_t sx = swap ? x1 : x0, ex = swap ? x0 : x1;
  int64_t ymin = std::min(y0, y1), ymax = std::max(y0, y1);
  int64_t dx = ex - sx, dy = ymax - ymin;
  s.n = std::max(dx < 0 ? -dx : dx, dy);
  s.swapped = swap;
  if (s.n > 0) {
    s.xstep = dx * 65536 / s.n;
    s.ystep = dy * 65536 / s.n;
  }
  s.x0 = sx * 65536 + 32768;
  s.y0 = ymin * 65536 + 32768;
  s.first = 0;
  s.last = s.n;
  if (ymax < c.top || ymin >= c.bottom || (sx < c.left && ex < c.left) ||
      (sx >= c.right && ex >= c.right) || c.left >= c.right || c.top >= c.bottom) {
    s.last = -1;
    return s;
  }
  clip_steps(s.y0, s.ystep, c.top, c.bottom, s.first, s.last);
  clip_steps(s.x0, s.xstep, c.left, c.right, s.first, s.last);
  // The first and the last visible step lie in the clip (the steps move one
  // way, so those between do too).
  INVARIANT(s.last < s.first || (step_inside(s, c, s.first) && step_inside(s, c, s.last)));
  return s;
}

int64_t draw_line(udata *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!bitmap) return 0;
  line_steps s = line_plan(drawing_clip(bitmap), x0, y0, x1, y1);
  if (s.last < s.first) return 0;
  span_painter p = make_painter(colour, false);
  if (p.ctx.plain_pattern)
    step_line<false>(p, bitmap, s);
  else
    step_line<true>(p, bitmap, s);
  return s.last - s.first + 1;
}
