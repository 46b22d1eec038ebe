// PNG images on a host where LodePNG cannot be had (png_buffer.cpp built with
// KVD_LODEPNG_LIBRARY naming a missing library, or one without its calls):
// every decode and encode fails with PNG_ERROR_UNAVAILABLE, the log says why
// once, and nothing crashes.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/debug_log.h"
#include "base/pbuffer.h"
#include "pod/png_buffer.h"
#include "tests/support/count_of.h"
#include "tests/support/read_file.h"

#ifndef KVD_EXPECTED_LOG
#error "KVD_EXPECTED_LOG names the log line this build must write"
#endif

namespace {

TEST(PngUnavailable, EveryImageFailsAndTheLogSaysWhyOnce) {
  char dir[] = "/tmp/kvd_png_unavailable_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  snprintf(config.home, sizeof config.home, "%s", dir);
  debug_log_open_allowed();

  const uint8_t pixels[4 * 4] = {};
  for (int round = 0; round < 2; round++) {
    pbuffer *png = create_empty_buffer(64, 'p');
    EXPECT_EQ(LodePNG_encode32_pbuffer(pixels, 2, 2, png), PNG_ERROR_UNAVAILABLE);
    EXPECT_EQ(png->length, 0);
    bappend_str(png, "\x89PNG\r\n\x1a\n");
    uint8_t *image = reinterpret_cast<uint8_t *>(1);
    uint32_t w = 7, h = 7;
    EXPECT_EQ(LodePNG_decode32_pbuffer(&image, &w, &h, png), PNG_ERROR_UNAVAILABLE);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(w + h, 0u);
    destroy_buffer(png);
  }

  std::string log = read_file(std::string(dir) + "/log.txt");
  EXPECT_EQ(count_of(log, "** PNG images unavailable: "), 1u) << log;
  EXPECT_EQ(count_of(log, KVD_EXPECTED_LOG), 1u) << log;
  std::string rm = std::string("rm -rf ") + dir;
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
