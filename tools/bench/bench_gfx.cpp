// Throughput of the rasteriser, sprites, the masked window copy and the frame
// composition, each beside a baseline on the same bytes in the same run:
// memset for fills and lines, memcpy for sprites and copies, SDL's software
// blitter for sprites and SDL's 8-bit to ARGB conversion for the frame.
// Prints the ratio (ours / baseline throughput) at the end.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "base/config.h"
#include "machine/app.h"
#include "machine/memory.h"
#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/blit.h"
#include "gfx/font.h"
#include "gfx/gfx_state.h"
#include "gfx/pixel.h"
#include "gfx/print.h"
#include "gfx/shapes.h"
#include "gfx/tline.h"
#include "gfx/video.h"
#include "kernel/process_life.h"
#include "tools/bench/bench_ratio.h"

namespace {

// Every benchmark draws into a bitmap of these dimensions, and the byte counts of the whole-frame
// benchmarks are W * H.
constexpr int32_t W = SCREEN_WIDTH, H = SCREEN_HEIGHT;

// A bitmap made outside Lua.
struct bitmap_block {
  // The storage is uint64_t words, so the udata header at the front is 8-byte aligned. The size is
  // the header plus w * h pixel bytes, rounded up to whole words; a 64 x 64 bitmap takes
  // (sizeof(udata) + 4096 + 7) / 8 words.
  std::vector<uint64_t> words;
  udata *b;
  bitmap_block(uint32_t w, uint32_t h) : words((sizeof(udata) + w * h + 7) / 8, 0) {
    // b points into words, so it stays valid only while this block lives and the vector is not
    // resized.
    b = reinterpret_cast<udata *>(words.data());
    b->utype = UTYPE_U8, b->dims = 2, b->width = w, b->height = h;
    // Each pixel gets the low byte of i * 7 + i / w, so colours vary along a row and shift by row.
    // Pixel 0 is 0 and pixel 1 is 7. The first pixel of row 1 is the low byte of 8w + 1.
    for (uint32_t i = 0; i < w * h; i++) udata_elements(b)[i] = uint8_t(i * 7 + i / w);
  }
};

// Processes 1 to 3 with the default draw state; process 3 is the one shown.
proc *wm = nullptr;
// The order matters. The process table is set up before the three processes are created, and app
// is zeroed before any of its fields are set. wm is left holding the last process created.
void setup_processes() {
  config.headless = 1;
  processes_init();
  std::memset(&app, 0, sizeof app);
  app.audio_owner = -2;
  for (int i = 0; i < 3; i++) wm = create_process_from_code("", "bench", "/bench.lua", "");
  app.userland_booted = 1;
  app.boot_start_frame = 1;
  app.frame_count = 1000;
  init_default_coltabs();
  // Process 1 and wm each get the same memory contents. Each set_current_process comes before that
  // process's pokes, because the pokes act on whichever process it selected.
  for (proc *p : {get_process(1), wm}) {
    set_current_process(p);
    for (int i = 0; i < 4 * GFX_COLTAB_BYTES; i++)
      poke(int32_t(RAM_COLOUR_TABLES) + i, gfx.default_coltabs[i]);
    // The flags of the four colour-table pages just written are cleared.
    for (int t = 0; t < 4; t++) p->mem.page_flags[GFX_COLTAB_PAGE + t] = 0;
    // Every byte from RAM_READ_MASK through RAM_SHAPE_TARGET_MASK, both ends included, is set to
    // 0x3F.
    for (uint32_t a = RAM_READ_MASK; a <= RAM_SHAPE_TARGET_MASK; a++) poke(int32_t(a), 0x3F);
    // The display palette is the identity map: entry i holds i.
    for (int i = 0; i < GFX_COLOURS; i++) poke(int32_t(RAM_DISPLAY_PALETTE) + i, i);
    for (uint32_t i = 0; i < 256; i++) {
      // Each 32-bit system colour is stored as two 16-bit halves, the low half first and then the
      // high half at offset 2.
      poke2(int32_t(RAM_RGB_PALETTE + 4 * i), int32_t(gfx.default_system_pal[i] & 0xFFFF));
      poke2(int32_t(RAM_RGB_PALETTE + 4 * i + 2), int32_t(gfx.default_system_pal[i] >> 16));
    }
    poke2(int32_t(RAM_DISPLAY_WIDTH), W);
    poke2(int32_t(RAM_DISPLAY_HEIGHT), H);
    // The video memory is filled with (i * 13 + i / W) & 0xFF. This gives the masked window copy
    // varied source bytes rather than a flat colour.
    for (int32_t i = 0; i < W * H; i++) poke(int32_t(RAM_VIDEO) + i, (i * 13 + i / W) & 0xFF);
  }
  // Setup ends with process 1 current, so later pokes such as the font and cursor writes in
  // run_print go to process 1.
  set_current_process(get_process(1));
  cproc->target_clip = {0, W, 0, H};
}

// This static bitmap is built on first use and shared by every benchmark, each of which overwrites
// its contents.
bitmap_block &screen() {
  static bitmap_block s(W, H);
  return s;
}

// The total bytes are the iterations times n bytes per iteration, and the reporter turns this into
// a throughput rate. For example, 1000 passes of a 64 x 64 fill give 4,096,000.
void bytes(benchmark::State &state, int64_t n) {
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// ---- fills ----
void run_memset(benchmark::State &state) {
  int64_t side = state.range(0);
  for (auto _ : state) {
    // The loop writes side bytes per row at a stride of W, so it covers the same side x side
    // square that rectfill fills.
    for (int64_t y = 0; y < side; y++)
      std::memset(udata_elements(screen().b) + y * W, 7, size_t(side));
    // ClobberMemory keeps the compiler from dropping stores that nothing reads.
    benchmark::ClobberMemory();
  }
  bytes(state, side * side);
}
void run_rectfill(benchmark::State &state) {
  int64_t side = state.range(0);
  for (auto _ : state) {
    // The corners are inclusive, 0 to side - 1, so side * side pixels are filled.
    rectfill(screen().b, 0, 0, int32_t(side - 1), int32_t(side - 1), 7);
    benchmark::ClobberMemory();
  }
  bytes(state, side * side);
}
void run_circfill(benchmark::State &state) {
  int64_t side = state.range(0);
  int64_t area = 0;
  {
    bitmap_block probe(W, H);
    std::memset(udata_elements(probe.b), 0, W * H);
    draw_filloval(probe.b, 0, 0, int32_t(side - 1), int32_t(side - 1), 7);
    for (int32_t i = 0; i < W * H; i++) area += udata_elements(probe.b)[i] != 0;
  }
  for (auto _ : state) {
    draw_filloval(screen().b, 0, 0, int32_t(side - 1), int32_t(side - 1), 7);
    benchmark::ClobberMemory();
  }
  bytes(state, area);
}
void run_lines(benchmark::State &state) {
  int64_t n = 0;
  for (auto _ : state) {
    // n is reset on each pass, so after the loop it holds one pass's total of the counts returned
    // by draw_line.
    n = 0;
    for (int32_t i = 0; i < 64; i++) n += draw_line(screen().b, i * 3, 0, W - 1 - i * 5, H - 1, 7);
    benchmark::ClobberMemory();
  }
  bytes(state, n);
}
void run_memset_lines(benchmark::State &state) {
  // The same pixel count as the lines, as one run of memset.
  int64_t n = 0;
  // Each line covers max(|dx|, |dy|) + 1 pixels. Here dx = (W - 1 - i * 5) - i * 3 = W - 1 - i * 8
  // and dy = H - 1. For i = 0 this gives max(W - 1, H - 1) + 1.
  for (int32_t i = 0; i < 64; i++) n += std::max(std::abs(W - 1 - i * 8), H - 1) + 1;
  for (auto _ : state) {
    std::memset(udata_elements(screen().b), 7, size_t(n));
    benchmark::ClobberMemory();
  }
  bytes(state, n);
}

// ---- plain loops beside lines, outlines, textured lines and text ----
// The lines of run_lines by a naive Bresenham walk into the same bytes.
void run_bresenham(benchmark::State &state) {
  int64_t n = 0;
  uint8_t *px = udata_elements(screen().b);
  for (auto _ : state) {
    n = 0;
    for (int32_t i = 0; i < 64; i++) {
      int32_t x0 = i * 3, y0 = 0, x1 = W - 1 - i * 5, y1 = H - 1;
      // dy is kept negative, as this error form of Bresenham's walk needs. sy is fixed at 1
      // because every line runs from y 0 down to H - 1.
      int32_t dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = 1;
      int32_t err = dx + dy;
      for (;;) {
        px[y0 * W + x0] = 7;
        n++;
        if (x0 == x1 && y0 == y1) break;
        // e2 decides the step: at or above dy moves x, at or below dx moves y, and both together
        // make a diagonal step.
        int32_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
      }
    }
    benchmark::ClobberMemory();
  }
  bytes(state, n);
}
// Pixels an outline of side x side at the corner sets on a cleared bitmap.
int64_t oval_pixels(int64_t side) {
  bitmap_block probe(W, H);
  std::memset(udata_elements(probe.b), 0, W * H);
  draw_oval(probe.b, 0, 0, int32_t(side - 1), int32_t(side - 1), 7);
  int64_t n = 0;
  for (int32_t i = 0; i < W * H; i++) n += udata_elements(probe.b)[i] != 0;
  return n;
}
void run_circ(benchmark::State &state) {
  int64_t side = state.range(0);
  for (auto _ : state) {
    draw_oval(screen().b, 0, 0, int32_t(side - 1), int32_t(side - 1), 7);
    benchmark::ClobberMemory();
  }
  bytes(state, oval_pixels(side));
}
// The midpoint circle of the same radius, eight points a step.
void run_midpoint_circle(benchmark::State &state) {
  // The centre c equals r, so the circle touches the top-left corner as draw_oval's 0 to side - 1
  // box does. For side 64, r = 32, and the points span 0 to 64.
  int32_t r = int32_t(state.range(0) / 2), c = r;
  uint8_t *px = udata_elements(screen().b);
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    // Each step counts 8 points, including the repeated points where octants meet, so n can exceed
    // the number of distinct pixels.
    int32_t x = r, y = 0, err = 1 - r;
    while (x >= y) {
      const int32_t pts[8][2] = {{c + x, c + y}, {c + y, c + x}, {c - y, c + x}, {c - x, c + y},
                                 {c - x, c - y}, {c - y, c - x}, {c + y, c - x}, {c + x, c - y}};
      for (const auto &q : pts) px[q[1] * W + q[0]] = 7;
      n += 8;
      y++;
      if (err < 0) {
        err += 2 * y + 1;
      } else {
        x--;
        err += 2 * (y - x) + 1;
      }
    }
    benchmark::ClobberMemory();
  }
  bytes(state, n);
}
// 64 rows across the screen, textured from a 64 x 64 bitmap.
bitmap_block &texture() {
  static bitmap_block t(64, 64);
  return t;
}
void run_tline(benchmark::State &state) {
  for (auto _ : state) {
    for (int32_t i = 0; i < 64; i++)
      draw_tline3d(texture().b, screen().b, 0, i * 4, W - 1, i * 4, 0, i, W, i + 8, 1, 1, 0);
    benchmark::ClobberMemory();
  }
  bytes(state, 64 * W);
}
// The same rows by 16.16 texture steps, no masks, tables or perspective.
void run_plain_tline(benchmark::State &state) {
  const uint8_t *tex = udata_elements(texture().b);
  uint8_t *px = udata_elements(screen().b);
  for (auto _ : state) {
    for (int32_t i = 0; i < 64; i++) {
      // u moves from 0 to about W across the row, and v moves from i to i + 8, both in 16.16 fixed
      // point. The & 63 masks then wrap both into the 64 x 64 texture.
      int64_t u = 0, v = int64_t(i) << 16, du = (int64_t(W) << 16) / (W - 1),
              dv = (8 << 16) / (W - 1);
      uint8_t *row = px + i * 4 * W;
      for (int32_t x = 0; x < W; x++, u += du, v += dv)
        row[x] = tex[((v >> 16) & 63) * 64 + ((u >> 16) & 63)];
    }
    benchmark::ClobberMemory();
  }
  bytes(state, 64 * W);
}
// 100 characters of text: print against 100 plain 8 x 8 glyphs.
const char text100[] =
    "The quick brown fox jumps over the lazy dog; 0123456789 THE QUICK BROWN FOX JUMPS OVER THE "
    "LAZY DOG!";
static_assert(sizeof text100 - 1 == 100);
void run_print(benchmark::State &state) {
  // The font bytes are copied to RAM_BOOT_FONT. The default-font entry gets that address shifted
  // down by 8 bits.
  for (uint32_t i = 0; i < GFX_FONT_BYTES; i++) poke(int32_t(RAM_BOOT_FONT + i), lil_font_dat[i]);
  poke(int32_t(RAM_FONT_DEFAULT), int32_t(RAM_BOOT_FONT >> 8));
  for (auto _ : state) {
    // The cursor is reset on every pass, so each pass prints the same 100 characters at the same
    // place.
    poke4(int32_t(RAM_TEXT_CURSOR_X), 0);
    poke4(int32_t(RAM_TEXT_CURSOR_Y), 0);
    print_q7scii(screen().b, reinterpret_cast<const uint8_t *>(text100), 100, 0x10, 7);
    benchmark::ClobberMemory();
  }
  // The count is 100 characters, not pixels, so both this rate and the glyph loop's are in
  // characters per second.
  bytes(state, 100);
}
void run_glyph_loop(benchmark::State &state) {
  uint8_t *px = udata_elements(screen().b);
  for (auto _ : state) {
    for (int32_t i = 0; i < 100; i++) {
      // Each glyph takes 8 bytes, one per row, and bit b of a row is column b. Characters run 60
      // to a line, so i = 61 lands on the second line of text at x 8.
      const uint8_t *g = lil_font_dat + 8 * uint8_t(text100[i]);
      uint8_t *at = px + (i / 60) * 8 * W + (i % 60) * 8;
      for (int32_t r = 0; r < 8; r++)
        for (int32_t b = 0; b < 8; b++)
          if ((g[r] >> b) & 1) at[r * W + b] = 7;
    }
    benchmark::ClobberMemory();
  }
  bytes(state, 100);
}

// ---- sprites and copies ----
void run_memcpy(benchmark::State &state) {
  int64_t side = state.range(0);
  // The source is built once, outside the timed loop, with the same pattern as every bitmap_block.
  bitmap_block src{uint32_t(side), uint32_t(side)};
  for (auto _ : state) {
    for (int64_t y = 0; y < side; y++)
      std::memcpy(udata_elements(screen().b) + y * W, udata_elements(src.b) + y * side,
                  size_t(side));
    benchmark::ClobberMemory();
  }
  bytes(state, side * side);
}
void run_spr(benchmark::State &state) {
  int64_t side = state.range(0);
  bitmap_block src{uint32_t(side), uint32_t(side)};
  for (auto _ : state) {
    // The SDL baseline uses the same 5, 3 as its destination offset.
    draw_spr(src.b, screen().b, 0, 0, 5, 3, int32_t(side), int32_t(side), false, false);
    benchmark::ClobberMemory();
  }
  bytes(state, side * side);
}
void run_sdl_sprite(benchmark::State &state) {
  int64_t side = state.range(0);
  bitmap_block src{uint32_t(side), uint32_t(side)};
  // Both surfaces wrap the existing bitmap bytes with a pitch equal to the width, so no pixels are
  // copied in.
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(udata_elements(src.b), int(side), int(side),
                                                      8, int(side), SDL_PIXELFORMAT_INDEX8);
  SDL_Surface *d = SDL_CreateRGBSurfaceWithFormatFrom(udata_elements(screen().b), W, H, 8, W,
                                                      SDL_PIXELFORMAT_INDEX8);
  SDL_SetColorKey(s, SDL_TRUE, 0);  // colour 0 transparent, as a sprite's
  SDL_Rect to{5, 3, int(side), int(side)};
  for (auto _ : state) {
    // SDL_BlitSurface writes the clipped rectangle back into its dstrect argument, so each pass
    // works on a fresh copy of the target.
    SDL_Rect r = to;
    SDL_BlitSurface(s, nullptr, d, &r);
    benchmark::ClobberMemory();
  }
  // Freeing surfaces made from existing pixels leaves those bytes alone; the bitmap blocks own
  // them.
  SDL_FreeSurface(s);
  SDL_FreeSurface(d);
  bytes(state, side * side);
}
void run_masked_window(benchmark::State &state) {
  for (auto _ : state) {
    // The source is wm's video memory, with 0x3F as the mask argument, and the whole W x H area is
    // written to the screen bitmap.
    blit_from_ram(wm, int32_t(RAM_VIDEO), screen().b, 0, 0, 0, 0, W, H, 0x3F);
    benchmark::ClobberMemory();
  }
  bytes(state, int64_t(W) * H);
}
void run_frame_memcpy(benchmark::State &state) {
  static bitmap_block src(W, H);
  for (auto _ : state) {
    std::memcpy(udata_elements(screen().b), udata_elements(src.b), size_t(W) * H);
    benchmark::ClobberMemory();
  }
  bytes(state, int64_t(W) * H);
}

// ---- frame composition ----
void run_compose(benchmark::State &state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the returned frame pointer alive, so the composition cannot be optimised
    // away.
    const uint32_t *f = generate_video_out(nullptr, nullptr);
    benchmark::DoNotOptimize(f);
  }
  bytes(state, int64_t(W) * H);
}
void run_sdl_convert(benchmark::State &state) {
  static bitmap_block src(W, H);
  SDL_Surface *s =
      SDL_CreateRGBSurfaceWithFormatFrom(udata_elements(src.b), W, H, 8, W, SDL_PIXELFORMAT_INDEX8);
  SDL_Color colours[256];
  for (int i = 0; i < 256; i++) {
    // Red comes from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, with alpha fully
    // opaque.
    uint32_t c = gfx.default_system_pal[i];
    colours[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
  }
  SDL_SetPaletteColors(s->format->palette, colours, 0, 256);
  SDL_Surface *d = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
  for (auto _ : state) {
    SDL_BlitSurface(s, nullptr, d, nullptr);
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(s);
  SDL_FreeSurface(d);
  bytes(state, int64_t(W) * H);
}

// Benchmarks with an argument are reported as name/argument, for example "rectfill/64". main looks
// these exact strings up in reporter.rate, so a renamed benchmark must also be renamed in the
// tables.
BENCHMARK(run_memset)->Name("baseline/memset")->Arg(64);
BENCHMARK(run_memset)->Name("baseline/memset")->Arg(270);
BENCHMARK(run_rectfill)->Name("rectfill")->Arg(64);
BENCHMARK(run_rectfill)->Name("rectfill")->Arg(270);
BENCHMARK(run_circfill)->Name("circfill")->Arg(64);
BENCHMARK(run_circfill)->Name("circfill")->Arg(270);
BENCHMARK(run_memset_lines)->Name("baseline/memset_lines");
BENCHMARK(run_lines)->Name("line");
BENCHMARK(run_bresenham)->Name("baseline/bresenham");
BENCHMARK(run_circ)->Name("circ")->Arg(64);
BENCHMARK(run_circ)->Name("circ")->Arg(270);
BENCHMARK(run_midpoint_circle)->Name("baseline/midpoint_circle")->Arg(64);
BENCHMARK(run_midpoint_circle)->Name("baseline/midpoint_circle")->Arg(270);
BENCHMARK(run_tline)->Name("tline");
BENCHMARK(run_plain_tline)->Name("baseline/plain_tline");
BENCHMARK(run_print)->Name("print100");
BENCHMARK(run_glyph_loop)->Name("baseline/glyph_loop");
BENCHMARK(run_memcpy)->Name("baseline/memcpy")->Arg(16);
BENCHMARK(run_memcpy)->Name("baseline/memcpy")->Arg(64);
BENCHMARK(run_sdl_sprite)->Name("baseline/sdl_blit")->Arg(16);
BENCHMARK(run_sdl_sprite)->Name("baseline/sdl_blit")->Arg(64);
BENCHMARK(run_spr)->Name("spr")->Arg(16);
BENCHMARK(run_spr)->Name("spr")->Arg(64);
BENCHMARK(run_frame_memcpy)->Name("baseline/memcpy_frame");
BENCHMARK(run_masked_window)->Name("masked_window");
BENCHMARK(run_sdl_convert)->Name("baseline/sdl_palette_convert");
BENCHMARK(run_compose)->Name("compose_frame");

}  // namespace

int main(int argc, char **argv) {
  // setup_processes runs first because the benchmarks draw with process 1's state and copy from
  // wm.
  setup_processes();
  bench_initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct row {
    const char *ours, *base;
    bench_goal kind;
    double goal;
  };
  const row rows[] = {
      {"rectfill/64", "baseline/memset/64", bench_goal::none, 0},
      {"rectfill/270", "baseline/memset/270", bench_goal::none, 0},
      {"circfill/64", "baseline/memset/64", bench_goal::at_least, 0.35},
      {"circfill/270", "baseline/memset/270", bench_goal::at_least, 0.35},
      {"line", "baseline/memset_lines", bench_goal::none, 0},
      {"spr/16", "baseline/memcpy/16", bench_goal::none, 0},
      {"spr/16", "baseline/sdl_blit/16", bench_goal::none, 0},
      {"spr/64", "baseline/memcpy/64", bench_goal::none, 0},
      {"spr/64", "baseline/sdl_blit/64", bench_goal::none, 0},
      {"masked_window", "baseline/memcpy_frame", bench_goal::none, 0},
      {"compose_frame", "baseline/sdl_palette_convert", bench_goal::none, 0},
  };
  bench_print_goal_header("graphics (throughput ratio)");
  for (const row &w : rows) {
    // The first table divides our rate by the baseline's. A goal such as at_least 0.35 for
    // circfill then asks for at least 35% of memset's throughput.
    bench_print_goal(w.ours, bench_ratio(reporter.rate[w.ours], reporter.rate[w.base]), w.kind,
                     w.goal, w.base);
  }
  // Time a pixel (a character) against a plain C loop doing the same.
  const row slower[] = {
      {"line", "baseline/bresenham", bench_goal::at_most, 1.5},
      {"circ/64", "baseline/midpoint_circle/64", bench_goal::at_most, 1.5},
      {"circ/270", "baseline/midpoint_circle/270", bench_goal::at_most, 1.5},
      {"tline", "baseline/plain_tline", bench_goal::at_most, 1.5},
      {"print100", "baseline/glyph_loop", bench_goal::at_most, 1.5},
  };
  bench_print_goal_header("graphics (time against a plain loop)");
  for (const row &w : slower) {
    // The rates are passed in the opposite order here, so the figure is the baseline's rate over
    // ours. At 100 pixels per second against a plain loop's 150 this gives 1.5, the largest value
    // the at_most goal allows.
    bench_print_goal(w.ours, bench_ratio(reporter.rate[w.base], reporter.rate[w.ours]), w.kind,
                     w.goal, w.base);
  }
  benchmark::Shutdown();
  // processes_init runs again after the benchmarks and before the exit code is returned.
  processes_init();
  return bench_exit_code();
}
