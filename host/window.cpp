// The host window, its renderer and texture, the picture's placement and the
// enlargement of each frame before upload.
#include "host/window.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/klog.h"
#include "base/leak_roots.h"
#include "host/os_host.h"

// Keeps one global record of the SDL window, its renderer and streaming texture, and places each
// frame on it. host_apply_video_config destroys and rebuilds all three from config, carries the
// windowed position and size across rebuilds, and fixes the texture's size from preblit_scale or
// the 720p size. blit_to_sdl_window_hardware reads config.blit_720p and preblit_scale again for
// each frame. It enlarges or resamples the frame into the scratch pages, uploads it, blacks out
// the window and copies the texture into the rectangle that dest_rect_for derives from the
// window's current size.
host_window_record host_window;

// Scratch of the enlargement before upload: written whole for each frame, so
// it holds nothing from one frame to the next. Mapped at the first frame
// that needs it (some 8 MB, never in a headless run).
static uint32_t *big_src_pages() {
  // A function-local static, so the pages are mapped by the first call only and the same pointer
  // serves every later frame.
  static uint32_t *at = static_cast<uint32_t *>(
      unscanned_pages(sizeof(uint32_t) * BIG_SRC_W * BIG_SRC_H, 0, "the window's scratch"));
  return at;
}

static SDL_Renderer *make_sdl_renderer(SDL_Window *w, uint32_t flags) {
  return SDL_CreateRenderer(w, -1, flags);
}
// make_window_renderer calls through this pointer, so another maker can replace make_sdl_renderer.
renderer_maker host_make_renderer = make_sdl_renderer;

// 0 selects the default of 2, and anything else is held to 1..16: -3 gives 1 and 20 gives 16.
int32_t clamp_pixel_scale(int32_t scale) {
  if (scale == 0) return 2;
  return std::clamp(scale, 1, 16);
}

// 1 when the picture is drawn at exact multiples or at the 720p size. Otherwise the factor depends
// on the whole multiple of the screen that the window reaches in both directions: at least 3×
// gives 4, at least 2× gives 3, and anything smaller gives 2.
int32_t preblit_scale_for(int32_t w, int32_t h) {
  if (config.blit_720p || config.pixel_perfect) return 1;
  if (w >= SCREEN_WIDTH * 3 && h >= SCREEN_HEIGHT * 3) return 4;
  if (w >= SCREEN_WIDTH * 2 && h >= SCREEN_HEIGHT * 2) return 3;
  return 2;
}

// Uses the size last stored in host_window, with no new query of the window.
int32_t calculate_preblit_scale() {
  return preblit_scale_for(host_window.sdl_window_w, host_window.sdl_window_h);
}

// A window of zero or negative size gives an all-zero rect, which the blit treats as no
// destination. Example with no flags: W=1920 and H=1000 give a ratio of 1.92, which is at least
// 16:9, so h=1000, w=(int)(1000*480/270)=1777, x=(1920-1777)/2=71 and y=0.
SDL_Rect dest_rect_for(int32_t W, int32_t H) {
  SDL_Rect r = {0, 0, 0, 0};
  if (W <= 0 || H <= 0) return r;
  if (config.blit_720p) {
    r.w = BLIT_720P_W, r.h = BLIT_720P_H;
  } else if (config.pixel_perfect && config.stretch) {
    // Each axis is rounded down to its own whole multiple, so the aspect can change. A window
    // narrower or shorter than the screen gives a width or height of 0.
    r.w = SCREEN_WIDTH * (W / SCREEN_WIDTH), r.h = SCREEN_HEIGHT * (H / SCREEN_HEIGHT);
  } else if (config.pixel_perfect) {
    // The max with 1 keeps a window smaller than the screen at an unscaled picture, which then
    // overhangs the window and gets negative x and y below.
    int32_t k = std::max(1, std::min(W / SCREEN_WIDTH, H / SCREEN_HEIGHT));
    r.w = SCREEN_WIDTH * k, r.h = SCREEN_HEIGHT * k;
  } else if (config.stretch) {
    r.w = W, r.h = H;
  } else if ((double)W / (double)H >= 1.7777777777777777) {
    r.h = H, r.w = (int32_t)((float)H * 480.0f / 270.0f);
  } else {
    r.w = W, r.h = (int32_t)((float)W * 270.0f / 480.0f);
  }
  // Integer centring; the offsets go negative when the picture is larger than the window.
  r.x = (W - r.w) / 2;
  r.y = (H - r.h) / 2;
  return r;
}

SDL_Rect get_dest_rect() {
  // Zeroed before the query, so a missing window yields 0×0 and therefore an empty rect.
  int32_t was_w = host_window.sdl_window_w, was_h = host_window.sdl_window_h;
  host_window.sdl_window_w = host_window.sdl_window_h = 0;
  if (host_window.sdl_window)
    SDL_GetWindowSize(host_window.sdl_window, &host_window.sdl_window_w, &host_window.sdl_window_h);
  // A new size makes the video drivers free their buffers and allocate new
  // ones of another size; the heap keeps the freed ones, which no later size
  // fits, unless they are given back here (a resize is rare enough).
  if (was_w != host_window.sdl_window_w || was_h != host_window.sdl_window_h) malloc_trim(0);
  return dest_rect_for(host_window.sdl_window_w, host_window.sdl_window_h);
}

// Per byte: half of p plus half of q, and three quarters of p plus a quarter
// of q (each term truncated).
static inline uint32_t blend_half(uint32_t p, uint32_t q) {
  // Shifting before masking stops each byte's low bit from spilling into the byte below. Two
  // halves of at most 127 each never carry, e.g. 0xFF and 0x01 give 0x7F.
  return ((p >> 1) & 0x7f7f7f7f) + ((q >> 1) & 0x7f7f7f7f);
}
static inline uint32_t blend_quarter(uint32_t p, uint32_t q) {
  // The three terms reach at most 63+127+63=253, so no byte carries into the next. For example,
  // p=0xFF and q=0x00 give 0x3F+0x7F=0xBE.
  return ((p >> 2) & 0x3f3f3f3f) + ((p >> 1) & 0x7f7f7f7f) + ((q >> 2) & 0x3f3f3f3f);
}

// Each group of 3 source pixels becomes 8 outputs: 2 copies, a 3:1 blend, 2 copies, a 1:1 blend
// and 2 copies. Output row r reads source row 3r/8 rounded down, so rows 0..7 use source rows
// 0,0,0,1,1,1,2,2.
void resample_720p(const uint32_t *src, uint32_t *out) {
  for (int32_t r = 0; r < BLIT_720P_H; r++) {
    const uint32_t *s = src + ((3 * r) >> 3) * SCREEN_WIDTH;
    uint32_t *o = out + r * BLIT_720P_W;
    for (int32_t g = 0; g < SCREEN_WIDTH / 3; g++, s += 3, o += 8) {
      o[0] = o[1] = s[0];
      o[2] = blend_quarter(s[0], s[1]);
      o[3] = o[4] = s[1];
      o[5] = blend_half(s[1], s[2]);
      o[6] = o[7] = s[2];
    }
    // The row above each change of source row (rows 2 and 5 of every 8) is blended with the row
    // just written: 3:1 before source row 1 and 1:1 before row 2, as across columns. Since r%8 is
    // then 3 or 6, above never lies before out.
    uint32_t *row = out + r * BLIT_720P_W, *above = row - BLIT_720P_W;
    if (r % 8 == 3)
      for (int32_t x = 0; x < BLIT_720P_W; x++) above[x] = blend_quarter(above[x], row[x]);
    if (r % 8 == 6)
      for (int32_t x = 0; x < BLIT_720P_W; x++) above[x] = blend_half(above[x], row[x]);
  }
}

// Each source byte covers an 8×8 block, 16 bytes per source row. Index 0 becomes a fully
// transparent word; any other index is looked up with its low 6 bits and forced opaque.
void build_window_icon(const uint8_t *pixels, const uint32_t *palette, uint32_t *icon) {
  for (int32_t y = 0; y < WINDOW_ICON_SIZE; y++)
    for (int32_t x = 0; x < WINDOW_ICON_SIZE; x++) {
      uint8_t i = pixels[(y >> 3) * 16 + (x >> 3)];
      icon[y * WINDOW_ICON_SIZE + x] = i == 0 ? 0 : (palette[i & 63] | 0xFF000000u);
    }
}

static void apply_window_icon() {
  if (!host_window.sdl_window) return;
  // The surface borrows window_icon_dat rather than copying it, and its masks match the ARGB words
  // that build_window_icon writes.
  SDL_Surface *s =
      SDL_CreateRGBSurfaceFrom(host_window.window_icon_dat, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, 32,
                               WINDOW_ICON_SIZE * 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  if (!s) return;
  SDL_SetWindowIcon(host_window.sdl_window, s);
  SDL_FreeSurface(s);
}

// A null pixels or palette only clears the flag; an icon already on the window stays there. The
// two size arguments are ignored, and WINDOW_ICON_SIZE governs.
void host_set_window_icon(const uint8_t *pixels, int32_t, int32_t, const uint32_t *palette) {
  if (!pixels || !palette) {
    host_window.use_custom_window_icon = 0;
    return;
  }
  build_window_icon(pixels, palette, host_window.window_icon_dat);
  host_window.use_custom_window_icon = 1;
  apply_window_icon();
}

void host_set_window_title(const char *text) {
  // A title that does not fit the buffer is dropped whole, not cut short. The stored title also
  // names the next window that host_apply_video_config creates.
  if (!text || std::strlen(text) > sizeof host_window.sdl_window_title - 1) return;
  std::snprintf(host_window.sdl_window_title, sizeof host_window.sdl_window_title, "%s", text);
  if (host_window.sdl_window)
    SDL_SetWindowTitle(host_window.sdl_window, host_window.sdl_window_title);
}

// The texture goes first, then the renderer, then the window that holds it. Since every pointer is
// nulled, a second call does nothing.
void destroy_host_window() {
  if (host_window.sdl_texture) SDL_DestroyTexture(host_window.sdl_texture);
  if (host_window.sdl_renderer) SDL_DestroyRenderer(host_window.sdl_renderer);
  if (host_window.sdl_window) SDL_DestroyWindow(host_window.sdl_window);
  host_window.sdl_texture = nullptr, host_window.sdl_renderer = nullptr,
  host_window.sdl_window = nullptr;
  host_window.sdl_window_w = host_window.sdl_window_h = 0;
}

static void set_scale_quality() {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY,
              config.pixel_perfect || config.blit_720p ? "nearest" : "linear");
}

// The renderer of the new window: the first driver that offers vsync, else
// SDL's software renderer. Null when neither can be made.
static SDL_Renderer *make_window_renderer() {
  if (SDL_Renderer *r = host_make_renderer(host_window.sdl_window, SDL_RENDERER_PRESENTVSYNC))
    return r;
  klog("could not create renderer (%s); trying the software renderer\n", SDL_GetError());
  return host_make_renderer(host_window.sdl_window, SDL_RENDERER_SOFTWARE);
}

void host_apply_video_config() {
  // Without a window, or before the host layer has started video.
  if (config.headless || !SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (config.sdl_render_driver == 1) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  // Only windowed geometry is saved, so a fullscreen window's size never becomes the next windowed
  // size.
  if (host_window.sdl_window && !host_window.last_fullscreen) {
    SDL_GetWindowPosition(host_window.sdl_window, &host_window.last_win_x, &host_window.last_win_y);
    SDL_GetWindowSize(host_window.sdl_window, &host_window.last_win_w, &host_window.last_win_h);
  }
  int display = host_window.sdl_window ? SDL_GetWindowDisplayIndex(host_window.sdl_window) : 0;
  // The display request is used once: it is reset to -1 even when out of range, and then the
  // window stays on its current display.
  if (config.display >= 0) {
    if (config.display < SDL_GetNumVideoDisplays()) display = config.display;
    config.display = -1;
  }
  SDL_DisplayMode mode = {};
  // The desktop mode is read while the old window still exists, and it becomes the fullscreen size
  // below.
  SDL_GetDesktopDisplayMode(display, &mode);
  destroy_host_window();

  // The clamped scale is written back to config. With no saved size the window is screen × scale,
  // e.g. 0 becomes 2, giving twice the screen.
  config.pixel_scale = clamp_pixel_scale(config.pixel_scale);
  int32_t w = SCREEN_WIDTH * config.pixel_scale, h = SCREEN_HEIGHT * config.pixel_scale;
  int32_t x = host_window.last_win_x, y = host_window.last_win_y;
  SDL_Rect bounds;
  // When the display's bounds are known they replace the saved position. For example, a 960-wide
  // window on a 1920-wide display at x 0 gets x=480.
  if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
    if (config.fullscreen) {
      x = bounds.x, y = bounds.y;
    } else {
      x = bounds.x + (bounds.w - w) / 2;
      y = bounds.y + (bounds.h - h) / 2;
    }
  }
  uint32_t flags = SDL_WINDOW_SHOWN;
  if (config.allow_highdpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (config.fullscreen) {
    w = mode.w, h = mode.h;
    // fullscreen_window makes a borderless window at the desktop size, instead of SDL's
    // fullscreen-desktop mode.
    flags |= config.fullscreen_window ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_FULLSCREEN_DESKTOP;
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
    if (host_window.last_win_w > 0) w = host_window.last_win_w;
    if (host_window.last_win_h > 0) h = host_window.last_win_h;
  }
  host_window.last_fullscreen = config.fullscreen;
  klog("creating SDL window %d %d flags %d\n", w, h, (int)flags);

  host_window.sdl_window = SDL_CreateWindow(host_window.sdl_window_title, x, y, w, h, flags);
  // On failure everything stays null, and each later blit returns at once.
  if (!host_window.sdl_window) {
    klog("could not create window (%s); running without a window\n", SDL_GetError());
    return;
  }
  host_window.sdl_renderer = make_window_renderer();
  if (!host_window.sdl_renderer) {
    // Ending here would lose unsaved work: the workstation runs on unseen.
    std::printf("could not create renderer\n");
    std::fflush(stdout);
    klog("could not create renderer (%s); running without a window\n", SDL_GetError());
    destroy_host_window();
    return;
  }
  set_scale_quality();
  // The size is read back because the created window can differ from the size asked for.
  SDL_GetWindowSize(host_window.sdl_window, &host_window.sdl_window_w, &host_window.sdl_window_h);
  host_window.renderer_scale_x = host_window.renderer_scale_y = 1.0f;
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(host_window.sdl_renderer, &ow, &oh);
  // On high-DPI output the renderer has more pixels than the window has points, e.g. 1920/960
  // gives a scale of 2. Only the widths are compared, so a change in height alone leaves both
  // scales at 1.
  if (ow != host_window.sdl_window_w && host_window.sdl_window_w > 0 &&
      host_window.sdl_window_h > 0) {
    host_window.renderer_scale_x = (float)ow / (float)host_window.sdl_window_w;
    host_window.renderer_scale_y = (float)oh / (float)host_window.sdl_window_h;
  }
  klog("renderer_scale: %f,%f\n", host_window.renderer_scale_x, host_window.renderer_scale_y);
  SDL_RenderSetScale(host_window.sdl_renderer, host_window.renderer_scale_x,
                     host_window.renderer_scale_y);
  SDL_SetRenderDrawColor(host_window.sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(host_window.sdl_renderer);
  SDL_RenderPresent(host_window.sdl_renderer);

  // Picked from the new window's size. For example, a factor of 3 makes a texture three times the
  // screen, and blit_720p overrides the size.
  host_window.preblit_scale = calculate_preblit_scale();
  int32_t tw = SCREEN_WIDTH * host_window.preblit_scale,
          th = SCREEN_HEIGHT * host_window.preblit_scale;
  if (config.blit_720p) tw = BLIT_720P_W, th = BLIT_720P_H;
  host_window.sdl_texture = SDL_CreateTexture(host_window.sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, tw, th);
  if (!host_window.sdl_texture) klog("could not create texture (%s)\n", SDL_GetError());
  // A new window starts without the custom icon, so it is set again.
  if (host_window.use_custom_window_icon) apply_window_icon();
}

// pixels is read as width-wide rows, SCREEN_HEIGHT of them. A null renderer or texture skips the
// frame entirely.
void blit_to_sdl_window_hardware(const uint32_t *pixels, int32_t width) {
  if (!host_window.sdl_renderer || !host_window.sdl_texture || !pixels) return;
  set_scale_quality();
  uint32_t *big_src = big_src_pages();
  if (config.blit_720p) {
    resample_720p(pixels, big_src);
    SDL_UpdateTexture(host_window.sdl_texture, nullptr, big_src, BLIT_720P_W * 4);
  } else if (host_window.preblit_scale > 1) {
    // Nearest-neighbour enlargement: each pixel fills k slots of the first row, and that row is
    // copied k-1 times. With k=3, the pixel at x=5 fills slots 15..17 of rows 3y, 3y+1 and 3y+2.
    int32_t k = host_window.preblit_scale, bw = width * k;
    for (int32_t y = 0; y < SCREEN_HEIGHT; y++) {
      uint32_t *row = big_src + y * k * bw;
      for (int32_t x = 0; x < width; x++) std::fill_n(row + x * k, k, pixels[y * width + x]);
      for (int32_t r = 1; r < k; r++) std::memcpy(row + r * bw, row, size_t(bw) * 4);
    }
    SDL_UpdateTexture(host_window.sdl_texture, nullptr, big_src, bw * 4);
  } else {
    SDL_UpdateTexture(host_window.sdl_texture, nullptr, pixels, width * 4);
  }
  // With blending off, the bars around the picture come out opaque black.
  SDL_SetRenderDrawColor(host_window.sdl_renderer, 0, 0, 0, 255);
  SDL_SetRenderDrawBlendMode(host_window.sdl_renderer, SDL_BLENDMODE_NONE);
  SDL_RenderClear(host_window.sdl_renderer);
  SDL_Rect all = {0, 0, host_window.sdl_window_w, host_window.sdl_window_h};
  SDL_RenderFillRect(host_window.sdl_renderer, &all);
  SDL_Rect dest = get_dest_rect();
  // A zero-sized destination, such as a window smaller than the screen under pixel_perfect with
  // stretch, returns before anything is presented.
  if (dest.w == 0 || dest.h == 0) {
    klog("** failed: blit_to_sdl_window_hardware can not find blit dest_rect\n");
    return;
  }
  SDL_RenderCopy(host_window.sdl_renderer, host_window.sdl_texture, nullptr, &dest);
  SDL_RenderPresent(host_window.sdl_renderer);
}

void blit_to_sdl_window(const uint32_t *pixels, int32_t width) {
  blit_to_sdl_window_hardware(pixels, width);
}

// The static start is value-initialised once. Copying it after the SDL objects are gone clears the
// saved geometry, the title and the icon flag too.
void host_window_reset() {
  destroy_host_window();
  static const host_window_record start{};
  host_window = start;
}
