// The walks of an ellipse's outline, position by position as the midpoint
// method takes them: whole, by the octant of a circle, or only the rows that
// can be seen (for radii too large to walk whole). Inside gfx only.
#pragma once
#include <algorithm>
#include <cstdint>

#include "gfx/pixel.h"

// The incremental ellipse walk: visit(x, y, steps_y) at every position,
// before the step is taken. Its terms grow as r^3: radii from 2^20 up are
// walked in 128-bit arithmetic.
template <typename Int, typename Visit>
void walk_ellipse_in(Int a, Int b, Visit visit) {
  Int a2 = a * a, b2 = b * b;
  Int crit1 = -(a2 / 4 + a % 2 + b2), crit2 = -(b2 / 4 + b % 2 + a2), crit3 = -(b2 / 4 + b % 2);
  Int t = -a2 * b, dxt = 0, dyt = -2 * a2 * b, x = 0, y = b;
  Int b2x = 0, a2y = a2 * b;  // b2 * x and a2 * y, kept as x and y step
  while (y >= 0 && x <= a) {
    // The step is chosen before the visit, so the visit is one call site.
    bool step_x = true, step_y = true;
    if (t + b2x <= crit1 || t + a2y <= crit3)
      step_y = false;
    else if (t - a2y > crit2)
      step_x = false;
    visit(int64_t(x), int64_t(y), step_y);
    if (step_x) x++, b2x += b2, dxt += 2 * b2, t += dxt;
    if (step_y) y--, a2y -= a2, dyt += 2 * a2, t += dyt;
  }
}

// The walk of a circle of radius r (below 2^20) up to its diagonal: the
// positions with x <= y, in walk order. The whole walk of a circle visits
// (y, x) whenever it visits (x, y), so these and their mirrors are all of it.
template <typename Visit>
void walk_circle_octant(int64_t r, Visit visit) {
  int64_t a2 = r * r, crit1 = -(a2 / 4 + r % 2 + a2), crit3 = -(a2 / 4 + r % 2), crit2 = crit1;
  int64_t t = -a2 * r, dxt = 0, dyt = -2 * a2 * r, x = 0, y = r, b2x = 0, a2y = a2 * r;
  while (x <= y) {
    bool step_x = true, step_y = true;
    if (t + b2x <= crit1 || t + a2y <= crit3)
      step_y = false;
    else if (t - a2y > crit2)
      step_x = false;
    visit(x, y);
    if (step_x) x++, b2x += a2, dxt += 2 * a2, t += dxt;
    if (step_y) y--, a2y -= a2, dyt += 2 * a2, t += dyt;
  }
}

template <typename Visit>
void walk_ellipse(int64_t a, int64_t b, Visit visit) {
  constexpr int64_t exact_in_64 = int64_t(1) << 20;
  if (a < exact_in_64 && b < exact_in_64)
    walk_ellipse_in<int64_t>(a, b, visit);
  else
    walk_ellipse_in<__int128>(a, b, visit);
}

// Radii whose walk (a + b positions at most) is short enough to take whole;
// larger ellipses are walked by rows, only the rows that can be seen.
constexpr int64_t WALK_WHOLE_UP_TO = int64_t(1) << 16;

// The walk in closed form. With t(x, y) = b2 (x^2 + x) + a2 (y^2 - y) - a2 b^2
// the error term at any position, the walk steps x while x < xh(y), the
// least x for which neither x-step test holds; both tests only get harder as
// x grows or y grows, so xh never falls as y falls. Row y is therefore
// visited from row_start(y) to xh(y) (the last position stepping y), where
// row_start(b) = 0 and row_start(y) = xh(y + 1), plus 1 when the step that
// left row y + 1 was diagonal: that is when xh(y + 1) still passes the
// second x-step test on row y. Terms reach 2^126 for radii of 2^31.
struct ellipse_rows {
  __int128 a, b, a2, b2, crit1, crit3;

  ellipse_rows(int64_t ra, int64_t rb) : a(ra), b(rb), a2(a * a), b2(b * b) {
    crit1 = -(a2 / 4 + a % 2 + b2);
    crit3 = -(b2 / 4 + b % 2);
  }
  // The least x in 0..a + 1 at which b2 (x^2 + k x) + c > 0 (a + 1 when none
  // below it does); the left side grows with x.
  int64_t least_x(int k, __int128 c) const {
    int64_t lo = 0, hi = int64_t(a) + 1;
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      __int128 x = mid;
      if (b2 * (x * x + k * x) + c > 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  // The least x failing the second x-step test (t + a2 y <= crit3) on row y.
  int64_t second_fails(int64_t y) const {
    __int128 Y = y;
    return least_x(1, a2 * Y * Y - a2 * b * b - crit3);
  }
  int64_t xh(int64_t y) const {
    __int128 Y = y;
    return std::max(least_x(2, a2 * (Y * Y - Y) - a2 * b * b - crit1), second_fails(y));
  }
  int64_t row_start(int64_t y) const {
    if (y >= b) return 0;
    int64_t prev = xh(y + 1);
    return prev + (prev < second_fails(y) ? 1 : 0);
  }
};

// A band of rows lo..hi of the walk (lo <= hi) that can be seen.
struct row_band {
  int64_t lo, hi;
};

// The incremental walk from position (x, y) down to row lo: run(y, x0, x1,
// exits) for each row, as walk_ellipse_in steps it. The error terms at
// (x, y) come in closed form; the steps then are additions only. Returns
// false when the walk ended (x past a) before it left row lo.
template <typename Int, typename Run>
bool step_ellipse_rows(int64_t ra, int64_t rb, int64_t x0, int64_t hi, int64_t lo, Run run) {
  const __int128 A = ra, B = rb, A2 = A * A, B2 = B * B, X = x0, Y = hi;
  const Int a = Int(ra), a2 = Int(A2), b2 = Int(B2);
  const Int crit1 = Int(-(A2 / 4 + A % 2 + B2)), crit2 = Int(-(B2 / 4 + B % 2 + A2));
  const Int crit3 = Int(-(B2 / 4 + B % 2));
  Int t = Int(B2 * (X * X + X) + A2 * (Y * Y - Y) - A2 * B * B);
  Int dxt = Int(2 * B2 * X), dyt = Int(-2 * A2 * Y), b2x = Int(B2 * X), a2y = Int(A2 * Y);
  Int x = Int(x0);
  for (int64_t y = hi; y >= lo; y--) {
    Int from = x;
    for (;;) {
      if (x > a) {
        if (from <= a) run(y, int64_t(from), int64_t(a), false);
        return false;
      }
      bool step_x = true, step_y = true;
      if (t + b2x <= crit1 || t + a2y <= crit3)
        step_y = false;
      else if (t - a2y > crit2)
        step_x = false;
      if (step_y) {
        run(y, int64_t(from), int64_t(x), true);
        if (step_x) x++, b2x += b2, dxt += 2 * b2, t += dxt;
        a2y -= a2, dyt += 2 * a2, t += dyt;
        break;
      }
      x++, b2x += b2, dxt += 2 * b2, t += dxt;
    }
  }
  return true;
}

// The walk by rows for radii beyond WALK_WHOLE_UP_TO: run(y, x0, x1, exits)
// for each row y in the bands (given from the highest down, not
// overlapping), with the positions x0..x1 the walk visits there; exits is
// true when the last of them steps y. Each band is entered in closed form
// and stepped from there. Returns the positions in the rows passed over,
// counted as the x steps plus the y steps across them (at least the true
// count: a diagonal step counts twice).
template <typename Run>
int64_t walk_ellipse_rows(int64_t a, int64_t b, const row_band *bands, int n_bands, Run run) {
  ellipse_rows e(a, b);
  int64_t skipped = 0, next = b;                  // the highest row not yet accounted for
  auto pass_over = [&](int64_t hi, int64_t lo) {  // rows hi down to lo
    if (hi < lo) return;
    int64_t x0 = e.row_start(hi), x1 = std::min<int64_t>(e.xh(lo), a);
    if (x0 <= a) skipped += std::max<int64_t>(x1 - x0, 0) + (hi - lo + 1);
  };
  // The walk's terms reach a^2 b^2 / 4 around the curve and twice a^2 b in
  // the steps: radii below 2^20 keep them within 64 bits.
  constexpr int64_t exact_in_64 = int64_t(1) << 20;
  const bool narrow = a < exact_in_64 && b < exact_in_64;
  for (int i = 0; i < n_bands; i++) {
    int64_t hi = std::min(bands[i].hi, next), lo = std::max<int64_t>(bands[i].lo, 0);
    if (hi < lo) continue;
    pass_over(next, hi + 1);
    int64_t x0 = e.row_start(hi);
    if (x0 > a) return skipped;  // the walk ended above this band
    bool going = narrow ? step_ellipse_rows<int64_t>(a, b, x0, hi, lo, run)
                        : step_ellipse_rows<__int128>(a, b, x0, hi, lo, run);
    if (!going) return skipped;
    next = lo - 1;
  }
  pass_over(next, 0);
  return skipped;
}

// The bands of walk rows y whose row cy - y or row low + y lies in the clip
// rows top..bottom - 1, highest first and merged where they meet.
inline int ellipse_bands(const clip_box &c, int64_t cy, int64_t low, row_band out[2]) {
  if (c.bottom <= c.top) return 0;
  row_band up{cy - (c.bottom - 1), cy - c.top}, down{c.top - low, c.bottom - 1 - low};
  if (up.hi < down.hi) std::swap(up, down);
  if (down.hi >= up.lo - 1) {
    out[0] = {std::min(up.lo, down.lo), up.hi};
    return 1;
  }
  out[0] = up, out[1] = down;
  return 2;
}
