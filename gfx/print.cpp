// Text printing: the print context, the step interpreter and its control
// codes and commands, the run of steps and the Lua entry.
#include "gfx/print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/cpu_budget.h"
#include "base/debug_log.h"
#include "base/ram_layout.h"
#include "machine/memory.h"
#include "machine/process.h"
#include "lang/args.h"
#include "userdata/udata.h"
#include "gfx/draw_api.h"
#include "gfx/draw_target.h"
#include "gfx/gfx_state.h"
#include "gfx/pixel.h"
#include "gfx/print_memory.h"

namespace {

constexpr uint8_t CODE_REPEAT = 1, CODE_BACKGROUND = 2, CODE_MOVE_X = 3, CODE_MOVE_Y = 4,
                  CODE_MOVE = 5, CODE_COMMAND = 6, CODE_BACKSPACE = 8, CODE_TAB = 9,
                  CODE_NEWLINE = 10, CODE_DECORATION = 11, CODE_FOREGROUND = 12, CODE_RETURN = 13,
                  CODE_ALTERNATE_FONT = 14, CODE_DEFAULT_FONT = 15;
constexpr int32_t FONT_FLAG_ADJUST = 1 << 0, FONT_FLAG_TAB_FROM_HOME = 1 << 1;
constexpr int32_t PRINT_FLAG_WRAP = 1 << 4;

// The argument value of a byte: "0".."9" 0..9, "a" and above 10.., else 0.
int32_t digit(uint8_t d) {
  if (d >= '0' && d <= '9') return d - '0';
  return d >= 97 ? d - 87 : 0;
}
int32_t hex_value(uint8_t d) {
  if (d >= '0' && d <= '9') return d - '0';
  if (d >= 'a' && d <= 'f') return d - 'a' + 10;
  if (d >= 'A' && d <= 'F') return d - 'A' + 10;
  return 0;
}

// The byte i steps after p, 0 from the end of the owned copy on.
uint8_t byte_at(const print_context *c, const uint8_t *p, int64_t i) {
  return p + i < c->limit ? p[i] : 0;
}

// Widths, height and offsets from the header of the context's font.
void load_font_sizes(print_context *c) {
  c->width_low = font_byte(c, 0);
  c->width_high = font_byte(c, 1);
  c->height = font_byte(c, 2);
  c->x_offset = font_byte(c, 3);
  c->y_offset = font_byte(c, 4);
}

void tab(print_context *c) {
  int64_t tw = get_active_print_tab_w(c);
  if (tw == 0) return;  // no tab stops: x stays
  int64_t home = (font_byte(c, 5) & FONT_FLAG_TAB_FROM_HOME) ? peek4(int32_t(RAM_TEXT_HOME_X)) : 0;
  int64_t x = int64_t(cursor_x()) - home + tw;
  set_cursor(x - x % tw + home, cursor_y());
}

// An ordinary character: its width, with the font's adjustment nibble. The
// whole font is read in place when one page holds it.
[[gnu::always_inline]] inline int32_t character(print_context *c, uint8_t code) {
  int32_t width = code < 128 ? c->width_low : c->width_high;
  int32_t flags = c->border ? GLYPH_BORDER : 0;
  const uint8_t *font = font_in_place(c->font);
  uint8_t font_flags = font ? font[5] : font_byte(c, 5);
  if (font_flags & FONT_FLAG_ADJUST) {
    int32_t pair = font ? font[code >> 1] : font_byte(c, code >> 1);
    int32_t nibble = (pair >> ((code & 1) * 4)) & 15;
    width += ((nibble + 4) & 7) - 4;
    if (nibble & 8) flags |= GLYPH_RAISED;
  }
  uint8_t rows[8];
  if (font)
    std::memcpy(rows, font + 8 * uint32_t(code), 8);
  else
    read_bytes(c->font + 8 * uint32_t(code), rows, 8);
  return draw_character(c, rows, width, c->height, flags);
}

// Writes count bytes of the text from p to memory from addr (1 cycle each),
// stopping at the end of the text; returns the bytes written.
int64_t poke_text(print_context *c, const uint8_t *p, int64_t count, int32_t addr) {
  int64_t n = std::clamp<int64_t>(c->end - p, 0, std::max<int64_t>(count, 0));
  for (int64_t i = 0; i < n; i++) poke(int32_t(uint32_t(addr) + uint32_t(i)), p[i]);
  if (n > 0) drop_glyph_ctx();
  spend_cpu(n);
  return n;
}

// Up to 4 digits from p as value x 16 + digit, stopping at the end of the
// text; *used gets the bytes read.
int64_t read_number(const print_context *c, const uint8_t *p, int64_t *used) {
  int64_t v = 0, i = 0;
  for (; i < 4 && p + i < c->end; i++) v = v * 16 + digit(p[i]);
  *used = i;
  return v;
}

// The commands after code 6, by what they do; the letter picks the entry of
// COMMANDS, pauses are the digits '1'..'9'.
enum command_kind : uint8_t {
  COMMAND_SWITCH,     // a print switch on, or off after '-'
  COMMAND_DIGIT,      // a setting from one argument
  COMMAND_JUMP,       // the cursor to two arguments x 4
  COMMAND_HOME,       // the home position from the cursor
  COMMAND_GO_HOME,    // the cursor to the home position
  COMMAND_OUTLINE,    // colour and mask from three arguments; off after '-'
  COMMAND_POKE,       // bytes of the text into memory: address and count
  COMMAND_POKE_REST,  // the rest of the text into memory; the print ends
  COMMAND_GLYPH,      // an inline glyph of 8 bytes or 16 hex digits
  COMMAND_PAUSE,      // a pause of 2^(digit - 1) - 1 more frames
};
struct command_code {
  uint8_t letter;
  command_kind kind;
  uint8_t args;  // argument bytes that must be present (glyph bytes for a glyph)
};
constexpr command_code COMMANDS[] = {
    {'u', COMMAND_SWITCH, 0},  {'#', COMMAND_SWITCH, 0}, {'$', COMMAND_SWITCH, 0},
    {'=', COMMAND_SWITCH, 0},  {'b', COMMAND_SWITCH, 0}, {'i', COMMAND_SWITCH, 0},
    {'p', COMMAND_SWITCH, 0},  {'t', COMMAND_SWITCH, 0}, {'w', COMMAND_SWITCH, 0},
    {'d', COMMAND_DIGIT, 1},   {'c', COMMAND_DIGIT, 1},  {'r', COMMAND_DIGIT, 1},
    {'s', COMMAND_DIGIT, 1},   {'x', COMMAND_DIGIT, 1},  {'y', COMMAND_DIGIT, 1},
    {'j', COMMAND_JUMP, 2},    {'h', COMMAND_HOME, 0},   {'g', COMMAND_GO_HOME, 0},
    {'o', COMMAND_OUTLINE, 3}, {'@', COMMAND_POKE, 0},   {'!', COMMAND_POKE_REST, 0},
    {',', COMMAND_GLYPH, 8},   {'.', COMMAND_GLYPH, 8},  {';', COMMAND_GLYPH, 16},
    {':', COMMAND_GLYPH, 16},
};

// A command read at p (p[0] is 6): '-' before the letter turns it off; the
// arguments follow the letter at args.
struct command_at {
  const command_code *code;  // null for an unknown letter or a pause
  uint8_t letter;
  bool on;
  int64_t args;
};
command_at read_command(const print_context *c, const uint8_t *p) {
  command_at m{nullptr, 0, true, 2};
  if (byte_at(c, p, 1) == '-') m.on = false, m.args = 3;
  m.letter = byte_at(c, p, m.args - 1);
  for (const command_code &k : COMMANDS)
    if (k.letter == m.letter) m.code = &k;
  if (m.letter >= '1' && m.letter <= '9') {
    static constexpr command_code pause = {0, COMMAND_PAUSE, 0};
    m.code = &pause;
  }
  return m;
}

// The numbers of a poke command: address and count (or the address alone),
// up to 4 digits each, and where the bytes to write begin.
struct poke_at {
  int64_t addr, count;
  const uint8_t *bytes;
};
poke_at read_poke(const print_context *c, const uint8_t *q, bool with_count) {
  int64_t used1 = 0, used2 = 0;
  poke_at k{read_number(c, q, &used1), 0, nullptr};
  if (with_count) k.count = read_number(c, q + used1, &used2);
  k.bytes = q + used1 + used2;
  return k;
}

// The bytes of the command step at p (p[0] is 6), or -1 when code 6 is
// drawn as a glyph instead (no letter, or its arguments missing).
int64_t command_length(const print_context *c, const uint8_t *p) {
  command_at m = read_command(c, p);
  if (!m.on && m.letter == 0) return 2;        // "-" then the end: nothing
  if (!m.code) return m.letter ? m.args : -1;  // unknown letter: passed over
  const command_code &k = *m.code;
  if (k.kind == COMMAND_POKE) {
    poke_at w = read_poke(c, p + m.args, true);
    return (w.bytes - p) + std::clamp<int64_t>(c->end - w.bytes, 0, std::max<int64_t>(w.count, 0));
  }
  if (k.kind == COMMAND_POKE_REST) {  // the step runs to the terminating zero
    const uint8_t *stop = std::max<const uint8_t *>(read_poke(c, p + m.args, false).bytes, c->end);
    while (stop < c->limit && *stop) stop++;
    return stop - p;
  }
  if (k.kind == COMMAND_GLYPH)  // too short: the bytes print as text
    return c->end - (p + m.args) < k.args ? m.args : m.args + k.args;
  if (k.kind == COMMAND_OUTLINE && !m.on) return m.args;
  for (int64_t i = 0; i < k.args; i++)
    if (!byte_at(c, p, m.args + i)) return -1;
  return m.args + k.args;
}

// The switch a COMMAND_SWITCH letter sets.
int32_t *command_switch(print_context *c, uint8_t letter) {
  switch (letter) {
    case 'u':
      return &c->underline;
    case '#':
      return &c->solid_background;
    case '$':
      return &c->wrap_enabled;
    case '=':
      return &c->stripes;
    case 'b':
      return &c->border;
    case 'i':
      return &c->invert;
    case 'p':
      return &c->pinball;
    case 't':
      return &c->tall;
    default:  // 'w'
      return &c->wide;
  }
}

// A setting from the one argument v of a COMMAND_DIGIT letter.
void command_digit(print_context *c, uint8_t letter, int32_t v) {
  switch (letter) {
    case 'd':
      c->character_delay = v;
      break;
    case 'r':
      c->wrap_right = v * 4;
      c->wrap_enabled = 1;
      break;
    case 's':
      c->tab_width = v * c->width_low;
      break;
    case 'x':
      c->width_low = v;
      c->width_high = v + (font_byte(c, 1) - font_byte(c, 0));
      break;
    case 'y':
      c->height = v;
      break;
    default:  // 'c': the target cleared to v, the cursor home
      if (!c->target) break;
      std::memset(udata_elements(c->target), v & 63, size_t(udata_count(c->target)));
      set_cursor(0, 0);
      spend_cpu(int64_t(udata_count(c->target)) >> 6);
  }
}

// Performs the command step at p, whose command_length is not -1; *pause is
// set when printing must stop.
void run_command(print_context *c, const uint8_t *p, int32_t *pause) {
  command_at m = read_command(c, p);
  if (!m.code) return;
  const uint8_t *arg = p + m.args;
  switch (m.code->kind) {
    case COMMAND_SWITCH:
      *command_switch(c, m.letter) = m.on ? 1 : 0;
      return;
    case COMMAND_PAUSE:
      c->pause_counter = (1 << (m.letter - '1')) - 1;
      *pause = 1;
      return;
    case COMMAND_DIGIT:
      command_digit(c, m.letter, digit(arg[0]));
      return;
    case COMMAND_JUMP:
      set_cursor(digit(arg[0]) * 4, digit(arg[1]) * 4);
      return;
    case COMMAND_HOME:
      c->home_x = cursor_x();
      c->home_y = cursor_y();
      return;
    case COMMAND_GO_HOME:
      set_cursor(c->home_x, c->home_y);
      return;
    case COMMAND_OUTLINE:
      if (!m.on) {
        c->outline_mask = 0;
        return;
      }
      c->outline_colour = arg[0] == '$'   ? c->foreground
                          : arg[0] == '!' ? c->foreground | OUTLINE_ONLY
                                          : digit(arg[0]);
      c->outline_mask = (digit(arg[1]) * 32) | digit(arg[2]);
      return;
    case COMMAND_POKE: {
      poke_at w = read_poke(c, arg, true);
      poke_text(c, w.bytes, w.count, int32_t(w.addr));
      return;
    }
    case COMMAND_POKE_REST: {
      poke_at w = read_poke(c, arg, false);
      poke_text(c, w.bytes, c->end - w.bytes, int32_t(w.addr));
      return;
    }
    case COMMAND_GLYPH: {
      bool hex = m.code->args == 16;
      if (c->end - arg < m.code->args) return;  // printed as text instead
      uint8_t rows[8];
      for (int32_t r = 0; r < 8; r++)
        rows[r] = hex ? uint8_t(hex_value(arg[2 * r]) * 16 + hex_value(arg[2 * r + 1])) : arg[r];
      bool border = (m.letter == ',' || m.letter == ';') && c->border;
      *pause = draw_character(c, rows, 8, 8, border ? GLYPH_BORDER : 0);
      return;
    }
  }
}

// One step at the read pointer: returns its length in bytes (at least 1);
// with run false nothing is performed.
int64_t step(print_context *c, bool run, int32_t *pause) {
  const uint8_t *p = c->read;
  uint8_t b = p[0];
  auto glyph = [&]() -> int64_t {
    if (run) *pause = character(c, b);
    return 1;
  };
  if (b > CODE_DEFAULT_FONT) return glyph();
  uint8_t a1 = byte_at(c, p, 1), a2 = byte_at(c, p, 2);
  switch (b) {
    case 0:
      return 0;
    case CODE_REPEAT:
      if (!a1) return glyph();
      if (run) {
        // Counted below as performances still to come after the first; 0
        // passes over the next step.
        c->repeat_count = std::max(digit(a1) - 1, 0);
        c->skip_next = digit(a1) == 0;
      }
      return 2;
    case CODE_BACKGROUND:
      if (!a1) return glyph();
      if (run) c->background = digit(a1) & 63, c->solid_background = 1;
      return 2;
    case CODE_MOVE_X:
    case CODE_MOVE_Y:
      if (!a1) return glyph();
      if (run && b == CODE_MOVE_X) set_cursor(int64_t(cursor_x()) + digit(a1) - 16, cursor_y());
      if (run && b == CODE_MOVE_Y) set_cursor(cursor_x(), int64_t(cursor_y()) + digit(a1) - 16);
      return 2;
    case CODE_MOVE:
      if (!a1 || !a2) return glyph();
      if (run)
        set_cursor(int64_t(cursor_x()) + digit(a1) - 16, int64_t(cursor_y()) + digit(a2) - 16);
      return 3;
    case CODE_COMMAND: {
      int64_t n = command_length(c, p);
      if (n < 0) return glyph();
      if (run) run_command(c, p, pause);
      return n;
    }
    case CODE_BACKSPACE:
      if (run) set_cursor(int64_t(cursor_x()) - c->last_advance, cursor_y());
      return 1;
    case CODE_TAB:
      if (run) tab(c);
      return 1;
    case CODE_NEWLINE:
      if (run) print_newline(c);
      return 1;
    case CODE_DECORATION:
      if (!a1) return glyph();
      if (run) {
        int32_t d = digit(a1), x = cursor_x(), y = cursor_y();
        set_cursor(int64_t(c->saved_x) + (d & 3) - 2, int64_t(c->saved_y) + (d >> 2) - 8);
        c->saved_x = x, c->saved_y = y;
        c->decoration_pending = 1;
      }
      return 2;
    case CODE_FOREGROUND:
      if (!a1) return glyph();
      if (run) {
        c->foreground = digit(a1) & 63;
        poke2(int32_t(RAM_PEN), c->foreground);
        drop_glyph_ctx();
      }
      return 2;
    case CODE_RETURN:
      if (run) set_cursor(c->home_x, cursor_y());
      return 1;
    case CODE_ALTERNATE_FONT:
    case CODE_DEFAULT_FONT:
      if (run) {
        c->font = uint32_t(peek(
                      int32_t(b == CODE_ALTERNATE_FONT ? RAM_FONT_ALTERNATE : RAM_FONT_DEFAULT)))
                  << 8;
        load_font_sizes(c);
      }
      return 1;
    default:
      return glyph();
  }
}

void note_max(int32_t x, int32_t y) {
  gfx.print_max_x = gfx.print_max_set ? std::max(gfx.print_max_x, x) : x;
  gfx.print_max_y = gfx.print_max_set ? std::max(gfx.print_max_y, y) : y;
  gfx.print_max_set = 1;
}

// One step at the read pointer, as quill7_print_char.
inline int32_t perform_step(print_context *c) {
  int32_t pause = 0;
  if (c->skip_next) {
    c->skip_next = 0;
    c->read += step(c, false, &pause);  // 0 at the end: the run stops there
    return 0;
  }
  const uint8_t b = c->read[0];
  bool repeat_code = b == CODE_REPEAT;
  // An ordinary character needs none of the control codes' reading.
  int64_t n = b > CODE_DEFAULT_FONT ? (pause = character(c, b), 1) : step(c, true, &pause);
  const pair_i32 at = state_pair(state_in_place(), RAM_TEXT_CURSOR_X);
  note_max(at.x, at.y);
  // A repeat code sets the count for the next step and is never repeated
  // itself, so nested repeats cannot loop.
  if (c->repeat_count > 0 && !(repeat_code && n == 2)) {
    c->repeat_count--;
  } else {
    c->read += n;
  }
  if (c->read > c->limit) c->read = c->limit - 1;  // never past the final zero
  return pause;
}

// Host work of one step beyond what it charges as work, in cycles: a step
// is charged a cycle a byte however many cursor moves and clipped glyphs it
// performs, so the bound below counts steps at what they take (a repeat is a
// step a glyph, and a glyph pays for its pixels).
constexpr int64_t PRINT_STEP_WORK = 4;
// run_print's result when the text was dropped at the overrun bound.
constexpr int32_t PRINT_OVERRAN = 2;

// Runs steps until the text ends (0) or a step pauses (1). A run whose
// steps would take the slice past the overrun bound, or (resumed outside a
// slice) whose steps with what they charged pass it, drops the rest of the
// text (PRINT_OVERRAN): a long text, a repeat code before every byte or a
// clear of a large target at every step cannot hold the host.
int32_t run_print(print_context *c) {
  if (c->pause_counter >= 1) {
    c->pause_counter--;
    return 1;
  }
  // The steps' own work, and the work they charged: the charge only grows
  // while they run, so that is all it has grown by.
  int64_t work = 0;
  const int64_t charged_before = cpu_work_charged();
  while (true) {
    if (!c->text || *c->read == 0) {
      destroy_print_buffer(c);
      return 0;
    }
    INVARIANT(c->read >= c->text && c->read < c->limit);
    work += PRINT_STEP_WORK;
    const int64_t spent = cpu_work_charged() - charged_before;
    INVARIANT(spent >= 0);
    if (work + spent > CPU_OVERRUN_LIMIT || cpu_loop_overruns(work)) {
      destroy_print_buffer(c);
      return PRINT_OVERRAN;
    }
    const uint8_t *before = c->read;
    int32_t pause = perform_step(c);
    spend_cpu(std::max<int64_t>(1, c->read - before));
    if (pause) return 1;
  }
}

}  // namespace

int32_t get_active_print_tab_w(const print_context *c) {
  if (c->tab_width) return c->tab_width;
  int32_t font_tab = font_byte(c, 6);
  return font_tab ? font_tab : 3 * c->width_low;
}

void destroy_print_buffer(print_context *c) {
  std::free(c->text);
  c->text = c->read = c->end = c->limit = nullptr;
}

void reset_print_context(print_context *c) {
  int32_t a = peek(int32_t(RAM_PRINT_ATTRIBUTES));
  if (!(a & 1)) a = 2;
  c->font = uint32_t(peek(int32_t((a & 0x80) ? RAM_FONT_ALTERNATE : RAM_FONT_DEFAULT))) << 8;
  c->border = (a >> 1) & 1;
  c->wide = (a >> 2) & 1;
  c->tall = (a >> 3) & 1;
  c->solid_background = (a >> 4) & 1;
  c->invert = (a >> 5) & 1;
  c->stripes = (a >> 6) & 1;
  c->pinball = 0;
  c->tab_width = 0;
  load_font_sizes(c);
  if (!c->width_low && !c->width_high && !c->height) c->width_low = c->width_high = c->height = 8;
  int32_t size = peek(int32_t(RAM_PRINT_SIZE)), size_high = peek(int32_t(RAM_PRINT_SIZE_HIGH));
  int32_t offsets = peek(int32_t(RAM_PRINT_OFFSETS));
  if (size & 15) c->width_low = size & 15;
  if (size >> 4) c->height = size >> 4;
  if (size_high & 15) c->width_high = size_high & 15;
  if (size_high >> 4) c->tab_width = c->width_low * ((size_high >> 4) + 1);
  if (offsets & 15) c->x_offset = offsets & 15;
  if (offsets >> 4) c->y_offset = offsets >> 4;
  c->character_delay = 0;
  c->outline_mask = 0;
  c->outline_colour = 0;
  c->underline = 0;
}

int32_t quill7_print_char(print_context *c) { return perform_step(c); }

int32_t print_q7scii(udata *target, const uint8_t *text, int64_t length, int32_t flags,
                     int32_t colours) {
  gfx.print_max_x = gfx.print_max_y = -1000000;
  gfx.print_max_set = 0;
  drop_glyph_cache();
  if (!text || !cproc || length < 0) return 0;
  print_context *c = &cproc->print;
  destroy_print_buffer(c);
  *c = print_context{};
  c->text = static_cast<uint8_t *>(std::calloc(size_t(length) + 4, 1));
  if (!c->text) return 0;
  std::memcpy(c->text, text, size_t(length));
  reset_print_context(c);
  c->read = c->text;
  c->end = c->text + length;
  c->limit = c->end + 4;
  c->wrap_enabled = (flags & PRINT_FLAG_WRAP) ? 1 : 0;
  c->wrap_right = api_clamp32(int64_t(peek4(int32_t(RAM_CAMERA_X))) + cproc->target_clip.right);
  c->home_x = peek4(int32_t(RAM_TEXT_HOME_X));
  c->home_y = cursor_y();
  c->foreground = colours & 63;
  c->background = (colours >> 8) & 63;
  c->target = target;
  c->last_advance = c->width_low;
  if (!(peek(int32_t(RAM_SYSTEM_FLAGS)) & SYSFLAG_PRINT_NO_NEWLINE)) c->end[0] = '\n';
  return run_print(c);
}

int32_t continue_print_text() {
  if (!cproc || !cproc->print.text) return 0;
  print_context *c = &cproc->print;
  // The print's bitmap stays alive only while it is the draw target: once
  // the process draws elsewhere (or has no target) the rest of the text is
  // dropped.
  if (!c->target || c->target != cproc->draw_target) {
    destroy_print_buffer(c);
    return 0;
  }
  refresh_target_clip(cproc);
  drop_glyph_cache();
  return run_print(c);
}

int lua54__print_q7scii(lua_State *L) {
  if (!cproc || !cproc->draw_target) return 0;
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  size_t length = 0;
  const char *s = lua_tolstring(L, 1, &length);
  int n = lua_gettop(L);
  int colour_index = 0;
  if (n <= 2 || (n == 4 && lua_isnil(L, 3) && lua_isnil(L, 4))) {
    poke4(RAM_TEXT_HOME_X, uint32_t(cursor_x()));
    colour_index = n >= 2 ? 2 : 0;
  } else {
    int32_t x = lua_isnumber(L, 2) ? api_int(L, 2, 0) : cursor_x();
    int32_t y = lua_isnumber(L, 3) ? api_int(L, 3, 0) : cursor_y();
    set_cursor(x, y);
    poke4(RAM_TEXT_HOME_X, uint32_t(x));
    colour_index = 4;
  }
  if (colour_index && lua_type(L, colour_index) == LUA_TNUMBER) {
    cproc->inverted_shape = 0;
    set_colp(kvd_intp(L, colour_index, 0));
  }
  refresh_target_clip(cproc);
  int32_t flags = (peek(int32_t(RAM_SYSTEM_FLAGS)) & SYSFLAG_PRINT_WRAP) ? PRINT_FLAG_WRAP : 0;
  if (print_q7scii(cproc->draw_target, reinterpret_cast<const uint8_t *>(s), int64_t(length), flags,
                   get_pen()) == PRINT_OVERRAN)
    return luaL_error(L, "%s", CPU_OVERRUN_MESSAGE);
  lua_pushinteger(L, gfx.print_max_set ? gfx.print_max_x : cursor_x());
  lua_pushinteger(L, gfx.print_max_set ? gfx.print_max_y : cursor_y());
  return 2;
}
