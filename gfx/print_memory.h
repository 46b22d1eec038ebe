// How printing reads and writes the printing process's memory: bytes read
// in place where one page holds them (else as peek reads them), the text
// cursor and camera as pairs of i32, and the pages of the draw state and
// the font kept in place between glyphs (gfx_state's glyph cache). Inside
// gfx only.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/debug_log.h"
#include "base/ram_layout.h"
#include "machine/memory.h"
#include "machine/print_context.h"
#include "machine/process.h"
#include "gfx/gfx_state.h"

// Where the n bytes at addr of the current process lie in one page, or null
// when no page holds them all (then the memory functions are used, which
// make a missing page of the process's own present, as ever).
inline uint8_t *bytes_in_place(uint32_t addr, uint32_t n) {
  if (!cproc) return nullptr;
  const proc_memory &m = cproc->mem;
  uint32_t page = (addr / RAM_PAGE_SIZE) % RAM_PAGES, offset = addr % RAM_PAGE_SIZE;
  if (int64_t(offset) + n <= m.mapped_length[page] && m.page_pointer[page])
    return m.page_pointer[page] + offset;
  return nullptr;
}
// The n bytes at addr, as peek reads them.
inline void read_bytes(uint32_t addr, uint8_t *out, uint32_t n) {
  if (const uint8_t *at = bytes_in_place(addr, n)) {
    std::memcpy(out, at, n);
    return;
  }
  for (uint32_t i = 0; i < n; i++) out[i] = uint8_t(peek(int32_t(addr + i)));
}

// Memory holds little-endian values, as the host does: an i32 is read and
// written in place as it stands.
static_assert(std::endian::native == std::endian::little);

// Two i32 at addr (x, then y), read at one look-up.
struct pair_i32 {
  int32_t x, y;
};
inline pair_i32 read_pair(uint32_t addr) {
  pair_i32 v;
  read_bytes(addr, reinterpret_cast<uint8_t *>(&v), 8);
  return v;
}
inline int32_t read_i32(uint32_t addr) {
  int32_t v;
  read_bytes(addr, reinterpret_cast<uint8_t *>(&v), 4);
  return v;
}
// As poke4 twice: straight into the page when it holds all eight bytes
// (marking the page written), else byte by byte.
inline void write_pair(uint32_t addr, uint32_t x, uint32_t y) {
  if (uint8_t *at = bytes_in_place(addr, 8)) {
    const uint32_t v[2] = {x, y};
    std::memcpy(at, v, 8);
    cproc->mem.page_flags[(addr / RAM_PAGE_SIZE) % RAM_PAGES] = PAGE_WRITTEN;
    return;
  }
  poke4(addr, x);
  poke4(addr + 4, y);
}

inline int32_t cursor_x() { return read_i32(RAM_TEXT_CURSOR_X); }
inline int32_t cursor_y() { return read_i32(RAM_TEXT_CURSOR_Y); }
inline void set_cursor(int64_t x, int64_t y) {
  write_pair(RAM_TEXT_CURSOR_X, uint32_t(x), uint32_t(y));
}
// Code 10: the cursor to the home x and a line down (the tallest character
// drawn on this line, else the character height).
inline void print_newline(print_context *c) {
  set_cursor(c->home_x, int64_t(cursor_y()) + (c->line_height ? c->line_height : c->height));
  c->line_height = 0;
}

// Byte i of the context's font.
inline uint8_t font_byte(const print_context *c, int32_t i) {
  uint8_t b;
  read_bytes(c->font + uint32_t(i), &b, 1);
  return b;
}

// Drops what the glyphs share (gfx_state's glyph cache): what the draw
// state gives them and the pages in place, when the print writes memory;
// at the start of a run of steps, the target's clip too.
inline void drop_glyph_ctx() {
  gfx.glyphs.ctx_ready = gfx.glyphs.pages_ready = false;
  gfx.glyphs.uniform_pen = -1;
}
inline void drop_glyph_cache() { drop_glyph_ctx(), gfx.glyphs.target = nullptr; }

// The draw-state page in place while it is wholly present, else null (the
// cursor, home and camera lie there), and the font block at font in place
// when one page holds it, else null: found once a run, or again after the
// print wrote memory.
inline void find_pages(uint32_t font) {
  gfx.glyphs.state = bytes_in_place(GFX_STATE_PAGE * RAM_PAGE_SIZE, RAM_PAGE_SIZE);
  gfx.glyphs.font = font, gfx.glyphs.font_bytes = bytes_in_place(font, GFX_FONT_BYTES);
  gfx.glyphs.pages_ready = true;
}
inline uint8_t *state_in_place() {
  if (!gfx.glyphs.pages_ready) find_pages(0);
  // Kept only while no page has moved.
  INVARIANT(gfx.glyphs.state == bytes_in_place(GFX_STATE_PAGE * RAM_PAGE_SIZE, RAM_PAGE_SIZE));
  return gfx.glyphs.state;
}
inline const uint8_t *font_in_place(uint32_t font) {
  if (!gfx.glyphs.pages_ready || gfx.glyphs.font != font) find_pages(font);
  INVARIANT(gfx.glyphs.font_bytes == bytes_in_place(font, GFX_FONT_BYTES));
  return gfx.glyphs.font_bytes;
}
// The pair at addr of the draw-state page, read and written in place
// through state, else through the memory functions.
inline pair_i32 state_pair(const uint8_t *state, uint32_t addr) {
  if (!state) return read_pair(addr);
  pair_i32 v;
  std::memcpy(&v, state + addr % RAM_PAGE_SIZE, 8);
  return v;
}
inline void set_state_pair(uint8_t *state, uint32_t addr, int64_t x, int64_t y) {
  if (!state) return write_pair(addr, uint32_t(x), uint32_t(y));
  const uint32_t v[2] = {uint32_t(x), uint32_t(y)};
  std::memcpy(state + addr % RAM_PAGE_SIZE, v, 8);
  cproc->mem.page_flags[GFX_STATE_PAGE] = PAGE_WRITTEN;
}
