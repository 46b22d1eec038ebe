// The mount table and the resolution of paths to origins.
#include "pdisk/mount.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "pdisk_fixture.h"

// Maps workstation paths to origins through resolve_to_origin and returns the origin text with its
// mount kind.
class PdiskMount : public PdiskTest {
 protected:
  // origin and kind of a path ("" and 0 when it does not resolve)
  std::pair<std::string, uint32_t> resolve(const char *path, int skip_exact = 0) {
    // A failed resolution leaves kind untouched (see the test that seeds it with 77), so starting
    // at 0 makes a miss read as ("", 0).
    uint32_t kind = 0;
    pbuffer *o = resolve_to_origin(path, &kind, skip_exact);
    std::pair<std::string, uint32_t> r{buffer_text(o), kind};
    // Every result, including an empty one from a failed resolution, is expected to carry the '!'
    // tag.
    EXPECT_EQ(o->tag, '!');
    destroy_buffer(o);
    return r;
  }
};

// The base table maps "/" to the host folder (kind 1) and "/ram" to RAM (kind 2); "/ramdisk" goes
// to the host because a mount point only matches whole segments. "/m/" and "/m" are the same point
// once normalised, so the mount added first wins.
TEST_F(PdiskMount, DeepestMountWinsAndFirstOfEqualDepth) {
  EXPECT_EQ(resolve("/ram/x"), std::make_pair(std::string("/ram/x"), 2u));
  EXPECT_EQ(resolve("/a/b.txt"), std::make_pair(host + "/a/b.txt", 1u));
  EXPECT_EQ(resolve("/ramdisk"), std::make_pair(host + "/ramdisk", 1u));
  ASSERT_EQ(mount_host_path("/m/", (host + "/one/").c_str()), 0);
  ASSERT_EQ(mount_host_path("/m", (host + "/two").c_str()), 0);
  EXPECT_EQ(resolve("/m/f"), std::make_pair(host + "/one/f", 1u));
  // The path is normalised before lookup: "/m/../m/./f/" becomes "/m/f".
  EXPECT_EQ(resolve("/m/../m/./f/"), std::make_pair(host + "/one/f", 1u));
}

TEST_F(PdiskMount, SkipExactPassesOverTheMountAtThePath) {
  ASSERT_NE(mount_p_path("/c.kvd", "/ram/mount/m1"), nullptr);
  EXPECT_EQ(resolve("/c.kvd"), std::make_pair(std::string("/ram/mount/m1"), 2u));
  // skip_exact ignores a mount whose point equals the path, so "/c.kvd" itself falls to the root
  // host mount, while paths below it still use the mount.
  EXPECT_EQ(resolve("/c.kvd", 1), std::make_pair(host + "/c.kvd", 1u));
  EXPECT_EQ(resolve("/c.kvd/main.lua", 1),
            std::make_pair(std::string("/ram/mount/m1/main.lua"), 2u));
}

// An alias takes its kind and origin from the mount its target resolves through: "/d/x/" lies on
// the host, so the alias gets kind 1.
TEST_F(PdiskMount, AliasOfAFolderAndOfTheRoot) {
  pmount_entry *m = mount_p_path("/al", "/d/x/");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, 1u);
  EXPECT_EQ(resolve("/al/f"), std::make_pair(host + "/d/x/f", 1u));
  // an alias mounted at "/" keeps the separator after its origin
  pfile_reset();
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
  // After the reset only "/ram" is mounted, so the alias at "/" catches every other path; "/q/r"
  // becomes "/ram/box/q/r" with its separator kept.
  ASSERT_NE(mount_p_path("/", "/ram/box"), nullptr);
  EXPECT_EQ(resolve("/q/r"), std::make_pair(std::string("/ram/box/q/r"), 2u));
  EXPECT_EQ(resolve("/ram/q"), std::make_pair(std::string("/ram/q"), 2u));
}

// Refused mounts return nullptr or -1 and leave mount_count as it was, so "/bad/..." still
// resolves through the root host mount.
TEST_F(PdiskMount, BadTargetIsRefusedNotMappedOntoTheHostRoot) {
  int before = pdisk.mount_count;
  EXPECT_EQ(mount_p_path("/bad", "/no such"), nullptr);
  EXPECT_EQ(mount_p_path("/bad", nullptr), nullptr);
  EXPECT_EQ(mount_p_path("/bad", "-x"), nullptr);
  EXPECT_EQ(mount_p_path("bad point", "/ram"), nullptr);
  EXPECT_EQ(mount_p_path(nullptr, "/ram"), nullptr);
  EXPECT_EQ(mount_host_path(nullptr, "/h"), -1);
  EXPECT_EQ(mount_host_path("/h", nullptr), -1);
  EXPECT_EQ(pdisk.mount_count, before);
  EXPECT_EQ(resolve("/bad/etc/passwd"), std::make_pair(host + "/bad/etc/passwd", 1u));
}

// With no root mount, "/nowhere/x" resolves to an empty buffer, and only that open fails.
TEST_F(PdiskMount, UnresolvablePathFailsThatOperationOnly) {
  pfile_reset();
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
  uint32_t kind = 77;
  pbuffer *o = resolve_to_origin("/nowhere/x", &kind, 0);
  EXPECT_EQ(o->length, 0);
  EXPECT_EQ(kind, 77u);
  destroy_buffer(o);
  EXPECT_EQ(pfopen("/nowhere/x", "w"), nullptr);
  EXPECT_EQ(put("/ram/still", "works"), true);
  EXPECT_EQ(get("/ram/still"), "works");
}

// The table is filled with repeats of "/extra". A full table is reported as -1 by mount_host_path,
// 1 by mount_ram_folder and nullptr by mount_p_path.
TEST_F(PdiskMount, FullTableRefusesNewMounts) {
  while (pdisk.mount_count < PDISK_MAX_MOUNTS)
    ASSERT_EQ(mount_host_path("/extra", host.c_str()), 0);
  EXPECT_EQ(mount_host_path("/one_more", host.c_str()), -1);
  EXPECT_EQ(mount_ram_folder("/one_more"), 1);
  EXPECT_EQ(mount_p_path("/one_more", "/ram"), nullptr);
  EXPECT_EQ(pdisk.mount_count, PDISK_MAX_MOUNTS);
  EXPECT_EQ(resolve("/ram/x").second, 2u);
}

// No path, however built, resolves outside the origin of the mount it
// belongs to.
TEST_F(PdiskMount, RandomPathsStayInsideTheirMount) {
  ASSERT_EQ(mount_host_path("/d", (host + "/sub").c_str()), 0);
  ASSERT_NE(mount_p_path("/al", "/d/x"), nullptr);
  ASSERT_NE(mount_p_path("/ra", "/ram/r"), nullptr);
  // "" makes empty segments and "..." is an ordinary name, not a fold.
  const char *segs[] = {"..", ".", "", "d", "al", "ram", "ra", "x", "..."};
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; i++) {
    std::string p;
    int n = rng() % 8;
    for (int k = 0; k < n; k++) p += std::string(rng() % 4 ? "/" : "//") + segs[rng() % 9];
    if (p.empty()) p = "/";
    // The canonical path decides which mount a path belongs to.
    pbuffer *canon = normalise_kavelund_path(p.c_str());
    ASSERT_NE(canon, nullptr) << p;
    std::string c = buffer_text(canon);
    destroy_buffer(canon);
    auto [origin, kind] = resolve(p.c_str());
    // The binding is captured by name: clang 14 cannot capture a structured
    // binding by default.
    auto under = [&, &origin = origin](const std::string &point, const std::string &root) {
      // For a path at or below a mount point, its origin must lie at or below that mount's root;
      // other mounts are not checked.
      return path_is_at_or_below(c.c_str(), point.c_str())
                 ? path_is_at_or_below(origin.c_str(), root.c_str())
                 : true;
    };
    ASSERT_TRUE(path_is_at_or_below(origin.c_str(), host.c_str()) ||
                path_is_at_or_below(origin.c_str(), "/ram"))
        << p << " -> " << origin;
    ASSERT_TRUE(under("/d", host + "/sub")) << p << " -> " << origin;
    ASSERT_TRUE(under("/al", host + "/sub/x")) << p << " -> " << origin;
    ASSERT_TRUE(under("/ra", "/ram/r")) << p << " -> " << origin;
    // The appended "/" also catches a trailing ".." segment.
    ASSERT_EQ((origin + "/").find("/../"), std::string::npos) << p;
  }
}

// A host mount is described as "host:" plus its origin without the trailing slash, and a RAM mount
// by its point. Only exact mount points have a description. The second argument of
// get_mount_by_mount_point selects by kind: 2 misses the host mount at "/h" and 1 finds it.
TEST_F(PdiskMount, Descriptions) {
  ASSERT_EQ(mount_host_path("/h", "/some/where/"), 0);
  EXPECT_STREQ(get_mount_description("/h"), "host:/some/where");
  EXPECT_STREQ(get_mount_description("/ram/"), "/ram");
  EXPECT_EQ(get_mount_description("/h/x"), nullptr);
  EXPECT_EQ(get_mount_description("bad path"), nullptr);
  EXPECT_EQ(get_mount_by_mount_point("/h", 2), nullptr);
  EXPECT_NE(get_mount_by_mount_point("/h", 1), nullptr);
}

// Only the deepest mount is marked dirty: writes under "/cart" leave "/ram" clean.
TEST_F(PdiskMount, WritesMarkTheDeepestMountDirtyOnce) {
  ASSERT_NE(mount_p_path("/cart", "/ram/c1"), nullptr);
  pmount_entry *ram = get_mount_by_mount_point("/ram", 2);
  pmount_entry *cart = get_mount_by_mount_point("/cart", 2);
  EXPECT_EQ(get("/cart/main.lua"), "<none>");
  EXPECT_EQ(cart->dirty, 0u);

  ASSERT_TRUE(put("/cart/main.lua", "x = 1"));
  EXPECT_EQ(get("/cart/main.lua"), "x = 1");
  EXPECT_EQ(cart->dirty, 1u);
  EXPECT_EQ(ram->dirty, 0u);
  ASSERT_NE(cart->flush_time, 0u);
  // A marked value shows whether the second write moves the flush time, which is set only when the
  // mount first becomes dirty.
  cart->flush_time = 12345;  // a later change does not move the time
  ASSERT_TRUE(put("/cart/main.lua", "x = 2"));
  EXPECT_EQ(cart->flush_time, 12345u);

  cart->dirty = 0;
  cart->flush_time = 0;
  EXPECT_EQ(get("/cart/main.lua"), "x = 2");  // reading marks nothing
  EXPECT_EQ(cart->dirty, 0u);
  EXPECT_EQ(cart->flush_time, 0u);
}
