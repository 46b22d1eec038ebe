// A cartridge of many files: unpacked once with few name comparisons, listed
// by walking its own files only, and kept mounted by pruning while a
// program goes on using it. Work is counted, never timed.
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "machine/app.h"
#include "lang/lua_api.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/listing.h"
#include "pdisk/mount.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "pdisk_fixture.h"

namespace {

uint64_t fake_now;
uint64_t fake_clock() { return fake_now; }

class LargeCart : public PdiskTest {
 protected:
  lua_State *L = nullptr;
  void SetUp() override {
    PdiskTest::SetUp();
    fake_now = 100000;
    clock_test_source = fake_clock;
    app.exclusive_process = 0;
    L = luaL_newstate();
  }
  void TearDown() override {
    lua_close(L);
    clock_test_source = nullptr;
    PdiskTest::TearDown();
  }
  int mounts_at(const char *point) {
    int n = 0;
    for (int i = 0; i < pdisk.mount_count; i++)
      n += std::string(to_cstr(pdisk.mounts[i].mount_point)) == point;
    return n;
  }
  // The number of names `ls` gives for path.
  int64_t listed(const char *path) {
    int top = lua_gettop(L);
    int64_t n = pflist(path, L) == 2 ? (int64_t)lua_rawlen(L, top + 1) : -1;
    lua_settop(L, top);
    return n;
  }
};

TEST_F(LargeCart, UnpackedOnceListedAloneAndKeptWhileInUse) {
  const int N = 10000, others = 3000;
  ASSERT_EQ(pmkdir("/ram/other"), 0);
  for (int k = 0; k < others; k++)
    ASSERT_TRUE(put(("/ram/other/o" + std::to_string(k)).c_str(), "o"));
  // the writer's order: folders, then files, each by name
  std::string text = "kavelund cartridge // x\nversion 2\n\n:: sub/\n";
  for (int k = 0; k < N; k++)
    text += ":: f" + std::to_string(k) + ".txt\n" + std::to_string(k) + "\n";
  text += ":: [eoc]\n";
  write_host("big.kvd", text);

  pdisk.file_work = pfile_table_work{};
  ASSERT_EQ(get("/big.kvd/f7.txt"), "7");
  EXPECT_EQ(pdisk.cart_unpacks, 1);
  // a look-up by name for each file, a binary search of about log2 of the
  // table's size; the new records merged in one pass (one at a time, each
  // moved the other folder's 3,000 records up: 30 million moves)
  EXPECT_LT(pdisk.file_work.compares, int64_t(N) * 40);
  EXPECT_LT(pdisk.file_work.moved, int64_t(N + others) * 2);

  pdisk.file_work = pfile_table_work{};
  EXPECT_EQ(listed("/big.kvd"), PFLIST_MAX_NAMES);
  EXPECT_LE(pdisk.file_work.scanned, N + 2);  // its own records, not the other folder's
  EXPECT_EQ(listed("/ram/other"), others);

  // idle frames prune while the table is large: a cartridge in use stays
  for (int frame = 0; frame < 20; frame++) {
    fake_now += 100;
    prune_mounts();
    EXPECT_EQ(listed("/big.kvd"), PFLIST_MAX_NAMES);
  }
  EXPECT_EQ(pdisk.cart_unpacks, 1);
  EXPECT_EQ(mounts_at("/big.kvd"), 1);

  // once left alone it is pruned (when the table is over the threshold
  // again), and unpacked again on its next use
  fake_now += CART_IN_USE_MS + 1;
  pdisk.prune_slots_threshold = 4096;
  prune_mounts();
  EXPECT_EQ(mounts_at("/big.kvd"), 0);
  EXPECT_EQ(get("/big.kvd/f9999.txt"), "9999");
  EXPECT_EQ(pdisk.cart_unpacks, 2);
}

}  // namespace
