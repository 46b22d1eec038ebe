// The boot screen.
#include "gfx/boot_screen.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os_time.h"
#include "base/ram_layout.h"
#include "machine/app.h"
#include "machine/memory.h"
#include "machine/process.h"
#include "userdata/udata.h"
#include "gfx/font.h"
#include "gfx/gfx_state.h"
#include "gfx/pixel.h"
#include "gfx/print.h"

namespace {

// Written by init_boot into the first 32 four-byte RGB palette slots; cline only draws with
// indices 8..19 or 28..30 of it.
constexpr uint32_t boot_palette[32] = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA,
    0x134284, 0x135FC6, 0x922D95, 0x125359, 0x742F29, 0x492D38, 0xA28879, 0xFFACC5,
    0xC3004C, 0xEB6B00, 0x90F642, 0x00B251, 0x83EBF5, 0xBD9ADF, 0xE40DAB, 0xFF856D,
};
constexpr int32_t BOOT_TEXT_X = 35, BOOT_TEXT_Y = 200;
// One byte per pixel of the U8 bitmap boot_back: 480 x 270 = 129600 bytes, the size of every clear
// and fill of it below.
constexpr uint32_t BOOT_PIXELS = uint32_t(SCREEN_WIDTH) * SCREEN_HEIGHT;
constexpr uint32_t BOOT_VIDEO_FIRST_PAGE = RAM_VIDEO / RAM_PAGE_SIZE;
constexpr uint8_t BOOT_ERROR_COLOUR = 1, BOOT_ERROR_TEXT = 14, BOOT_VERSION_COLOUR = 7,
                  BOOT_SECOND_COLOUR = 6, BOOT_STATUS_COLOUR = 14;

// Clip words 0..480 x 0..270, and the cached clip made from them.
void whole_screen_clip() {
  poke2(int32_t(RAM_CLIP_RECT), 0);
  poke2(int32_t(RAM_CLIP_RECT) + 2, 0);
  poke2(int32_t(RAM_CLIP_RECT) + 4, SCREEN_WIDTH);
  poke2(int32_t(RAM_CLIP_RECT) + 6, SCREEN_HEIGHT);
  gfx.boot_record.target_clip = {0, SCREEN_WIDTH, 0, SCREEN_HEIGHT};
  gfx.boot_record.target_clip_word =
      uint64_t(uint16_t(SCREEN_WIDTH)) << 32 | uint64_t(uint16_t(SCREEN_HEIGHT)) << 48;
}

// Prints a line in colour at the boot record's cursor.
void boot_print(const char *text, uint8_t colour) {
  print_q7scii(gfx.boot_back, reinterpret_cast<const uint8_t *>(text), int64_t(std::strlen(text)),
               0, colour);
}

// The home x gets the same column as the cursor, so a later line of the same frame starts at
// column 35 as well.
void set_text_cursor() {
  poke4(RAM_TEXT_CURSOR_X, BOOT_TEXT_X);
  poke4(RAM_TEXT_CURSOR_Y, BOOT_TEXT_Y);
  poke4(RAM_TEXT_HOME_X, BOOT_TEXT_X);
}

// Quadratic ease in and out, continuous at 0.5: 0.25 gives 0.125, 0.5 gives 0.5, 0.75 gives 0.875,
// and 0 and 1 stay put.
double ease(double x) {
  if (x < 0.5) return 2 * x * x;
  if (x > 0.5) return 1 - 2 * (1 - x) * (1 - x);
  return 0.5;
}

// The status line: the last of the cases that applies.
void status_line(char *out, size_t n) {
  // Each later snprintf overwrites the earlier text, so a process from PID_ROOT to
  // PID_WINDOW_MANAGER with a non-zero state wins over the time cases, the highest such id over
  // the lower ones.
  std::snprintf(out, n, "booting..\n");
  if (app.boot_finished && !app.userland_booted) std::snprintf(out, n, "booting...\n");
  uint32_t now = os_get_time();
  if (now > 4000) std::snprintf(out, n, "booting....\n");
  if (now > 7000) std::snprintf(out, n, "booting.....\n");
  for (int64_t id = PID_ROOT; id <= PID_WINDOW_MANAGER; id++) {
    proc *p = get_process(id);
    if (p && p->state != 0)
      std::snprintf(out, n, "[* system error %d:%lld **]\n", int(id), (long long)p->clock);
  }
}

}  // namespace

// The current process is switched to the boot record while the poke calls run, so they write the
// boot record's memory, and it is put back at the end; the record's memory is freed before the
// memset, which would otherwise drop its pointers on a second run.
void init_boot() {
  proc *previous = cproc;
  proc_memory_free(&gfx.boot_record);
  std::memset(&gfx.boot_record, 0, sizeof gfx.boot_record);
  gfx.boot_back = reinterpret_cast<udata *>(gfx.boot_back_block);
  std::memset(gfx.boot_back_block, 0, sizeof gfx.boot_back_block);
  gfx.boot_back->utype = UTYPE_U8, gfx.boot_back->dims = 2;
  gfx.boot_back->width = SCREEN_WIDTH, gfx.boot_back->height = SCREEN_HEIGHT;
  gfx.boot_proc = &gfx.boot_record;
  cproc = gfx.boot_proc;
  proc_memory_init(gfx.boot_proc);
  gfx.boot_record.draw_target = gfx.boot_back;
  for (int32_t i = 0; i < GFX_COLOURS; i++) poke(int32_t(RAM_DISPLAY_PALETTE) + i, i);
  // Row r of colour table 0 is r in every entry, so colour r drawn over any pixel leaves r.
  for (int32_t row = 0; row < GFX_COLOURS; row++)
    for (int32_t d = 0; d < GFX_COLOURS; d++)
      poke(int32_t(RAM_COLOUR_TABLES) + row * GFX_COLOURS + d, row);
  for (uint32_t a = RAM_READ_MASK; a <= RAM_SHAPE_TARGET_MASK; a++) poke(int32_t(a), 0x3F);
  for (uint32_t a = RAM_LINE_RESET; a < RAM_LINE_RESET + 9; a++) poke(int32_t(a), 0);
  // The default font is named by the high byte of its address, so the boot font must start on a
  // 256-byte boundary.
  poke(int32_t(RAM_FONT_DEFAULT), int32_t(RAM_BOOT_FONT >> 8));
  poke(int32_t(RAM_FONT_ALTERNATE), 0x56);
  for (uint32_t i = 0; i < GFX_BOOT_FONT_BYTES; i++)
    poke(int32_t(RAM_BOOT_FONT + i), lil_font_dat[i]);
  for (uint32_t i = 0; i < 32; i++) poke4(RAM_RGB_PALETTE + 4 * i, boot_palette[i]);
  // Video memory is gfx.boot_back's pixels: 31 whole pages and a 2624-byte tail.
  proc_memory &m = gfx.boot_record.mem;
  // 129600 bytes give 32 pages: 31 of 4096 bytes and a last one of 2624, whose mapped length is
  // cut by the min; each page's bit is set in the 64-bit mapped bitmap word page / 64.
  for (uint32_t i = 0; i * RAM_PAGE_SIZE < BOOT_PIXELS; i++) {
    uint32_t page = BOOT_VIDEO_FIRST_PAGE + i;
    m.page_pointer[page] = udata_elements(gfx.boot_back) + i * RAM_PAGE_SIZE;
    m.mapped_length[page] = int32_t(std::min(RAM_PAGE_SIZE, BOOT_PIXELS - i * RAM_PAGE_SIZE));
    m.mapped_page_bits[page / 64] |= uint64_t(1) << (page % 64);
  }
  cproc = previous;
}

// Takes max(|dx|, |dy|) steps in 16.16, so the major axis moves by exactly one pixel a step; zero
// length draws nothing. The colour changes every 32-pixel cell and every step mod 3: at (100, 40),
// phase 0, step 4 the sum is 3 + 1 + 0 + 1 = 5, colour 13.
void cline(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t phase) {
  int64_t dx = int64_t(xb) - xa, dy = int64_t(yb) - ya;
  int64_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return;
  int64_t x = int64_t(xa) * 65536, y = int64_t(ya) * 65536;
  int64_t sx = dx * 65536 / n, sy = dy * 65536 / n;
  for (int64_t k = 0; k < n; k++, x += sx, y += sy) {
    int32_t px = int32_t(x >> 16), py = int32_t(y >> 16);
    int32_t sum = px / 32 + py / 32 + phase + int32_t(k % 3);
    int32_t colour = app.userland_flag_35 ? sum % 3 + 28 : sum % 12 + 8;
    putpixel(gfx.boot_back, px, py, colour);
  }
}

// The two legs are equal halves of 0..1: the part on leg a..b runs from 2g to min(2h, 1) of it,
// the part on b..c from max(2g - 1, 0) to 2h - 1; h 0.75 and g 0.25 draw the second half of leg
// one and the first half of leg two.
void draw_path(double h, double g, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx,
               int32_t cy, int32_t phase) {
  auto at = [](int32_t a, int32_t b, double f) { return int32_t(a + (b - a) * f); };
  if (g < 0.5) {
    double from = 2 * g, to = h > 0.5 ? 1.0 : 2 * h;
    cline(at(ax, bx, from), at(ay, by, from), at(ax, bx, to), at(ay, by, to), phase);
  }
  if (h > 0.5) {
    double from = g < 0.5 ? 0.0 : 2 * g - 1, to = 2 * h - 1;
    cline(at(bx, cx, from), at(by, cy, from), at(bx, cx, to), at(by, cy, to), phase);
  }
}

// An error byte at address 0 of the root process replaces the whole picture with a filled error
// screen. Otherwise p runs from -1 at 0 ms, through 0 at 500 ms, to 1 at 1000 ms: the head traces
// from 500 to 1000 ms, the tail from 750 to 1250 ms, and the lines are drawn only while some part
// is visible.
proc *draw_boot() {
  proc *previous = cproc;
  if (!gfx.boot_back) init_boot();
  cproc = gfx.boot_proc;
  whole_screen_clip();
  proc *root = get_process(PID_ROOT);
  int32_t error = root ? peek_proc(root, 0) : 0;
  if (error) {
    set_text_cursor();
    std::memset(udata_elements(gfx.boot_back), BOOT_ERROR_COLOUR, BOOT_PIXELS);
    char text[64];
    std::snprintf(text, sizeof text, "** system error %d **\n", int(error));
    boot_print(text, BOOT_ERROR_TEXT);
    cproc = previous;
    return gfx.boot_proc;
  }
  double p = 2.0 * boot_get_time() / 1000.0 - 1;
  std::memset(udata_elements(gfx.boot_back), 0, BOOT_PIXELS);
  double h = ease(std::clamp(p, 0.0, 1.0)), g = ease(std::clamp(p - 0.5, 0.0, 1.0));
  if (g < 1 && h > 0) {
    struct path {
      int32_t ax, ay, bx, by, cx, cy, phase;
    };
    // Three rectangles inset by 3 pixels each, each traced as two paths from its top-left corner,
    // one by the top and right and one by the left and bottom, with phases apart so their colours
    // differ.
    static const path paths[] = {
        {0, 0, 479, 0, 479, 269, 0}, {0, 0, 0, 269, 479, 269, 5}, {3, 3, 476, 3, 476, 266, 1},
        {3, 3, 3, 266, 476, 266, 6}, {6, 6, 473, 6, 473, 263, 2}, {6, 6, 6, 263, 473, 263, 7},
    };
    for (const path &q : paths) draw_path(h, g, q.ax, q.ay, q.bx, q.by, q.cx, q.cy, q.phase);
  }
  set_text_cursor();
  char text[96];
  // The version line appears after 850 ms, the second line after 1000 ms and the status line after
  // 1100 ms.
  if (p > 0.7) {
    std::snprintf(text, sizeof text, "\x06:3f7f5077057f7e00 Kavelund Workstation OS %s",
                  kvd_version_text);
    boot_print(text, BOOT_VERSION_COLOUR);
  }
  if (p > 1.0) boot_print("a virtual workstation", BOOT_SECOND_COLOUR);
  if (p > 1.2) {
    status_line(text, sizeof text);
    boot_print(text, BOOT_STATUS_COLOUR);
  }
  cproc = previous;
  return gfx.boot_proc;
}

// Counts frames at 16.6 ms each, 60 frames giving 996 ms; a start frame of 0 is taken as unset and
// set to the present frame.
uint32_t boot_get_time() {
  if (app.boot_start_frame == 0) app.boot_start_frame = app.frame_count;
  return (uint32_t)((double)(app.frame_count - app.boot_start_frame) * 16.6);
}
