// Fetched bytes to Lua values.
#include "pdisk/fetched_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/cpu_budget.h"
#include "userdata/udata.h"
#include "gfx/pixel.h"
#include "pod/host_text.h"
#include "pod/png_buffer.h"
#include "pod/pod_read.h"
#include "pod/pod_write.h"
#include "pdisk/path.h"

namespace {

// Owns the decoder's pixel array, so every early return in push_png frees it.
struct image_owner {
  uint8_t *pixels = nullptr;
  ~image_owner() { std::free(pixels); }
};

// A buffer shorter than lit never matches, so the compare never reads past its end.
bool begins(const pbuffer *b, const char *lit) {
  size_t n = std::strlen(lit);
  return uint64_t(b->length) >= n && std::memcmp(b->data, lit, n) == 0;
}

bool is_host_text_ext(const std::string &ext) {
  return ext == "txt" || ext == "lua" || ext == "pn";
}

bool is_png_ext(const std::string &ext) { return ext == "png" || ext == "q7.png"; }

// Only bytes 1 to 3 are checked against "PNG", and the first byte is skipped; a buffer under five
// bytes is never taken as a PNG.
bool looks_like_png(const pbuffer *b) {
  return b->length >= 5 && std::memcmp(b->data + 1, "PNG", 3) == 0;
}

bool is_pod_text(const std::string &ext, const pbuffer *b) {
  return ext == "pod" || begins(b, "-- kavelund object data") || begins(b, "--[[pod");
}

// Pushes the image in b as a 2-D userdata; false (nothing pushed) when b
// holds no PNG that decodes into a userdata.
bool push_png(lua_State *L, pbuffer *b, int flags) {
  if (!looks_like_png(b)) return false;
  image_owner image;
  uint32_t w, h;
  if (LodePNG_decode32_pbuffer(&image.pixels, &w, &h, b) != 0) return false;
  // create_userdata takes int32_t sizes, so a larger image falls back to the pod and string
  // checks.
  if (w > INT32_MAX || h > INT32_MAX) return false;
  bool as_i32 = flags & FETCHED_PNG_AS_I32;
  udata *ud = create_userdata(L, as_i32 ? "i32" : "u8", 2, int32_t(w), int32_t(h), nullptr);
  if (!ud) return false;
  // The product is taken in 64 bits so it cannot overflow; e.g. a 100x50 image gives n = 5000 and
  // charges 2500.
  uint64_t n = uint64_t(w) * h;
  spend_cpu(int64_t(n / 2));
  uint8_t *out = udata_elements(ud);
  if (!as_i32) {
    convert_bitmap_32_to_8(image.pixels, out, int64_t(n));
    return true;
  }
  // 0xAARRGGBB, least significant byte first: blue, green, red, alpha.
  for (uint64_t k = 0; k < n; k++) {
    // Given the comment above, the source bytes are red, green, blue, alpha, so red and blue trade
    // places.
    const uint8_t *px = image.pixels + 4 * k;
    uint8_t *o = out + 4 * k;
    o[0] = px[2];
    o[1] = px[1];
    o[2] = px[0];
    o[3] = px[3];
  }
  return true;
}

}  // namespace

int unpod_from_fetched_buffer(lua_State *L, pbuffer *buffer, const char *name, int flags) {
  if (!buffer || !name) return 0;
  std::string ext = get_ext(name);
  // b points at the q7scii copy held by converted, or at the caller's buffer, which is never freed
  // here.
  pbuffer_owner converted;
  pbuffer *b = buffer;
  if (is_host_text_ext(ext)) {
    converted.reset(decode_host_text(buffer));
    if (!converted) return 0;
    b = converted.get();
  }
  if (is_png_ext(ext) && push_png(L, b, flags)) return 1;
  // The pod check reads the converted bytes, not the raw ones.
  if (is_pod_text(ext, b))
    return destringify_object(L, reinterpret_cast<const char *>(b->data), b->length);
  lua_pushlstring(L, reinterpret_cast<const char *>(b->data), size_t(b->length));
  return 1;
}

bool fetched_bytes_stay_a_string(const pbuffer *buffer, const char *name) {
  // Mirrors the choices made above but checks only the PNG signature, so a PNG-named file that
  // fails to decode still counts as not a plain string.
  std::string ext = get_ext(name);
  return !is_host_text_ext(ext) && !(is_png_ext(ext) && looks_like_png(buffer)) &&
         !is_pod_text(ext, buffer);
}
