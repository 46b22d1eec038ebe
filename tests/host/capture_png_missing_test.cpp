// PNG writers on a host where LodePNG cannot be had (png_buffer.cpp built with
// KVD_LODEPNG_LIBRARY naming a missing library): each says it failed and
// leaves no file behind, so that nothing takes an empty file for a picture,
// and a file already there keeps its bytes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/lua_api.h"
#include "tests/host/capture_world.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace {

// Runs Lua code in wm's state; its one result as text.
std::string eval(proc *wm, const std::string &code) {
  lua_State *L = wm->L;
  int top = lua_gettop(L);
  wm->slice_depth++;
  int rc = luaL_loadstring(L, code.c_str());
  if (rc == LUA_OK) rc = lua_pcall(L, 0, 1, 0);
  wm->slice_depth--;
  const char *s = luaL_tolstring(L, -1, nullptr);
  std::string out = (rc == LUA_OK ? "" : "error: ") + std::string(s ? s : "");
  lua_settop(L, top);
  return out;
}

TEST(CaptureWithoutPng, APictureThatCannotBeEncodedLeavesNoFile) {
  temp_folder folder{"capture_png_missing_"};
  proc *wm = capture_world_open(folder.path);
  ASSERT_NE(wm, nullptr);
  const std::string desk = folder.path + "/desk/";
  std::ofstream(desk + "kept.png") << "old bytes";
  auto frame = capture_test_frame(1);
  struct {
    const char *what, *file;
    std::function<std::string()> write;  // what it told
  } cases[] = {
      {"screenshot", "shot.png",
       [&] {
         capture_params p;
         capture_write_params(RAM_SCREENSHOT_PARAMS, p);
         request_screenshot();
         app.screenshot_request = 1;
         update_screenshot(frame.data());
         std::vector<std::string> told = capture_notifications(wm);
         return told.size() == 1 ? told[0] : "?";
       }},
      {"store of a new picture", "pic.png",
       [&] { return eval(wm, "return store('/desktop/host/pic.png', userdata('u8', 4, 4))"); }},
      {"store over a picture", "kept.png",
       [&] { return eval(wm, "return store('/desktop/host/kept.png', userdata('u8', 4, 4))"); }},
  };
  for (auto &c : cases) {
    bool was_there = std::filesystem::exists(desk + c.file);
    std::string told = c.write();
    EXPECT_NE(told.find("could not"), std::string::npos) << c.what << ": " << told;
    EXPECT_EQ(std::filesystem::exists(desk + c.file), was_there) << c.what;
  }
  EXPECT_EQ(read_file(desk + "kept.png"), "old bytes");
  reset_subsystems();
}

}  // namespace
