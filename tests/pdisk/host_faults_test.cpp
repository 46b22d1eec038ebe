// Host system calls that fail (injected one at a time, or at random) and the
// formats' limits: whatever fails, every host file holds its old or its new
// bytes, a caller that lost data was told, and a cartridge never takes what
// it could not save.
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/cpu_budget.h"
#include "base/host_commit.h"
#include "base/host_io.h"
#include "pdisk/cart_mount.h"
#include "pdisk/mount.h"
#include "pdisk/pfile.h"
#include "pdisk/png_cart.h"
#include "pdisk/rom.h"
#include "anywhen/anywhen_store.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_log.h"

namespace fs = std::filesystem;

namespace {

struct HostFaults : kernel_fixture {
  temp_folder folder{"host_faults_test_"};
  std::string host = folder.path;
  static void SetUpTestSuite() { test_log_folder(); }
  void SetUp() override {
    kernel_fixture::SetUp();
    ASSERT_EQ(mount_host_path("/", host.c_str()), 0);
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    root_eval(
        "RAW = '--[[pod_format=\"raw\",metadata_format=\"none\"]]' "
        "function put(p, s) return store(p, s, RAW) end");
  }
  std::string host_file(const std::string &rel) const { return read_file(host + "/" + rel); }
  void write_host(const std::string &rel, const std::string &bytes) const {
    std::ofstream(host + "/" + rel, std::ios::binary) << bytes;
  }
  std::string call(const std::string &expr) { return root_results(expr); }
  // Host names left in the folder: no temporary file stays behind.
  int host_entries() const {
    return int(std::distance(fs::directory_iterator(host), fs::directory_iterator{}));
  }
};

std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 0);
  for (char &c : s) c = char(rng());
  return s;
}

// One failed call per row; the file the row works on must keep its old
// bytes, the call must say it failed, and the log must say why.
TEST_F(HostFaults, OneFailedCallLeavesOldBytesAndAnError) {
  const std::string big = std::string(52800, 'b');
  const std::string src = host + "/big.txt", dst = host + "/dst.txt";
  struct row {
    const char *what;
    hio_call call;
    int nth;
    const char *expr;
    const char *result;
    std::string log;  // a line the failure logs ("" for none)
  } rows[] = {
      {"a read that fails is no end of file", HIO_READ, 2, "fetch('/big.txt') == nil", "true",
       "could not read " + src + ": read failed: Input/output error"},
      {"cp of a source that cannot be read", HIO_READ, 2, "cp('/big.txt', '/dst.txt')",
       "cp: could not read source", "could not read " + src + ": read failed: Input/output error"},
      {"cp of a source that cannot be opened", HIO_OPEN, 1, "cp('/big.txt', '/dst.txt')",
       "cp: could not read source",
       "could not read " + src + ": cannot be opened: Input/output error"},
      {"a store whose write fails", HIO_WRITE, 1, "put('/dst.txt', 'new') ~= nil", "true",
       "could not write host file /dst.txt (" + dst + "); not saved"},
      {"a store whose rename fails", HIO_RENAME, 1, "put('/dst.txt', 'new') ~= nil", "true",
       "over " + dst + ": Input/output error"},
      {"a store whose temporary file cannot be made", HIO_OPEN, 1, "put('/dst.txt', 'new') ~= nil",
       "true", ".dst.txt~kvdtmp~"},
      {"a cp whose write fails", HIO_WRITE, 1, "cp('/big.txt', '/dst.txt')",
       "cp: could not write destination", "could not write host file /dst.txt"},
      {"a folder the host would not make", HIO_MKDIR, 1, "mkdir('/new')", "mkdir failed", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    write_host("big.txt", big);
    write_host("dst.txt", "old");
    int before = host_entries();
    hio_reset();
    hio_fail(r.call, r.nth, EIO);
    size_t mark = test_log_end();
    EXPECT_EQ(call(r.expr), r.result);
    EXPECT_EQ(hio_injected(), 1);
    EXPECT_NE(test_log_since(mark).find(r.log), std::string::npos) << test_log_since(mark);
    EXPECT_EQ(host_file("dst.txt"), "old");
    EXPECT_EQ(host_file("big.txt"), big);
    EXPECT_EQ(host_entries(), before);
    hio_reset();
    // and with nothing failing, the same call works
    EXPECT_EQ(call("put('/dst.txt', 'new')"), "");
    EXPECT_EQ(host_file("dst.txt"), "new");
  }
}

// The commit worker's fsync fails after the close reported the save: the
// file holds its new bytes, and the failure is logged with the file's or
// the folder's name and its reason.
TEST_F(HostFaults, AFailedForceAfterTheSaveIsLogged) {
  const std::string names[] = {"the file " + host + "/dst.txt", "the folder " + host + "/"};
  for (int nth = 1; nth <= 2; nth++) {
    SCOPED_TRACE(names[nth - 1]);
    host_commit_drain();
    host_commit_hold(true);
    const int64_t failed = host_commits.failed;
    EXPECT_EQ(call("put('/dst.txt', 'new " + std::to_string(nth) + "')"), "");
    hio_reset();
    hio_fail(HIO_FSYNC, nth, EIO);
    size_t mark = test_log_end();
    host_commit_drain();  // the file, then its folder
    EXPECT_EQ(hio_injected(), 1);
    hio_reset();
    EXPECT_EQ(host_commits.failed - failed, 1);
    EXPECT_NE(test_log_since(mark).find("could not force " + names[nth - 1] +
                                        " to the disk: Input/output error"),
              std::string::npos)
        << test_log_since(mark);
    EXPECT_EQ(host_file("dst.txt"), "new " + std::to_string(nth));
  }
}

// A cartridge whose file could not be read whole is not mounted, or only
// read-only: whichever read or open fails, a.txt stays in the file, b.txt is
// in it exactly when its store was reported done, and the failure is logged
// with its reason.
TEST_F(HostFaults, CartridgeThatCouldNotBeReadIsNotRewritten) {
  const std::string a(3000, 'a');
  for (const char *name : {"c.kvd.rom", "t.kvd"}) {
    std::string cart = std::string("/") + name;
    ASSERT_EQ(call("mkdir('" + cart + "')"), "");
    ASSERT_EQ(call("put('" + cart + "/a.txt', '" + a + "')"), "");
    flush_dirty_mounts_immediately();
    delete_mount_point(cart.c_str());
    const std::string saved = host_file(name);
    for (hio_call fail : {HIO_READ, HIO_OPEN})
      for (int nth = 1; nth <= 4; nth++) {
        SCOPED_TRACE(std::string(name) + (fail == HIO_READ ? " read " : " open ") +
                     std::to_string(nth));
        hio_reset();
        hio_fail(fail, nth, EIO);
        size_t mark = test_log_end();
        std::string got = call("fetch('" + cart + "/a.txt')");
        if (hio_injected() > 0) {  // the read that failed is logged with its reason
          std::string why = fail == HIO_READ ? "read failed" : "cannot be opened";
          EXPECT_NE(test_log_since(mark).find("could not read " + host + "/" + name + ": " + why +
                                              ": Input/output error"),
                    std::string::npos);
        }
        EXPECT_TRUE(got == a || got.empty()) << got.size();
        bool stored = call("put('" + cart + "/b.txt', 'b')").empty();
        flush_dirty_mounts_immediately();
        delete_mount_point(cart.c_str());
        hio_reset();
        EXPECT_EQ(call("#fetch('" + cart + "/a.txt')"), "3000");
        EXPECT_EQ(call("fetch('" + cart + "/b.txt')"), stored ? "b" : "");
        if (!stored) {
          EXPECT_TRUE(host_file(name) == saved);
        }
        delete_mount_point(cart.c_str());
        write_host(name, saved);
      }
  }
}

// A cartridge reached through a second mount point after a store whose
// write-back failed: dropping the clean cartridges keeps it, with the store,
// whichever point took the store, until a write-back saves it.
TEST_F(HostFaults, UnsavedCartridgeIsKeptThroughItsOtherMountPoint) {
  ASSERT_NE(mount_p_path("/alias", "/"), nullptr);
  ASSERT_EQ(call("mkdir('/t.kvd')"), "");
  ASSERT_EQ(call("put('/t.kvd/a.txt', 'old')"), "");
  flush_dirty_mounts_immediately();
  for (const char *first : {"/t.kvd", "/alias/t.kvd"}) {
    SCOPED_TRACE(first);
    const std::string other = first[1] == 'a' ? "/t.kvd" : "/alias/t.kvd";
    delete_clean_ram_mounts();
    ASSERT_EQ(call(std::string("put('") + first + "/a.txt', 'new')"), "");
    hio_reset();
    hio_fail(HIO_OPEN, 1, EIO);
    flush_dirty_mounts_immediately();
    EXPECT_EQ(hio_injected(), 1);
    hio_reset();
    EXPECT_EQ(call("fetch('" + other + "/a.txt')"), "new");
    delete_clean_ram_mounts();
    EXPECT_EQ(call("fetch('" + other + "/a.txt')"), "new");
    flush_dirty_mounts_immediately();
    delete_clean_ram_mounts();
    EXPECT_EQ(call(std::string("fetch('") + first + "/a.txt')"), "new");
    ASSERT_EQ(call(std::string("put('") + first + "/a.txt', 'old')"), "");
    flush_dirty_mounts_immediately();
  }
}

// The limits of the ROM form: a store or a folder that would pass one is
// refused with the limit named, and everything taken before is saved.
TEST_F(HostFaults, RomCartridgeLimitsRefuseTheStoreThatPassesThem) {
  ASSERT_EQ(call("mkdir('/r.kvd.rom')"), "");
  // names of up to 255 characters a folder: 400 takes two
  const std::string dir = std::string(200, 'd');
  const std::string name400 = dir + "/" + std::string(199 - 4, 'n') + ".txt";
  ASSERT_EQ(call("mkdir('/r.kvd.rom/" + dir + "')"), "");
  EXPECT_EQ(call("put('/r.kvd.rom/" + name400 + "', 'longest name')"), "");
  EXPECT_EQ(call("put('/r.kvd.rom/" + dir + "/x" + name400.substr(201) + "', 'x')"),
            "a name in a ROM cartridge is at most 400 characters long");
  EXPECT_EQ(call("mkdir('/r.kvd.rom/" + dir + "/" + std::string(199, 'e') + "')"),
            "mkdir failed: a name in a ROM cartridge is at most 400 characters long");
  EXPECT_EQ(call("put('/r.kvd.rom/notes.txt', 'kept')"), "");
  // Fill to the entry limit (past the API, as an unpacking would), then
  // one more file or folder is refused; replacing a file still works.
  for (int i = 4; i <= ROM_MAX_ENTRIES; i++) {
    pfile_entry *f = pfopen(("/r.kvd.rom/f" + std::to_string(i)).c_str(), "w");
    ASSERT_NE(f, nullptr);
    pfclose(f);
  }
  EXPECT_EQ(call("put('/r.kvd.rom/one_more.txt', 'x')"),
            "a ROM cartridge holds at most 16384 files and folders");
  EXPECT_EQ(call("mkdir('/r.kvd.rom/sub')"),
            "mkdir failed: a ROM cartridge holds at most 16384 files and folders");
  EXPECT_EQ(
      call("cp('/r.kvd.rom/notes.txt', '/r.kvd.rom/copy.txt')"),
      "cp: could not write destination: a ROM cartridge holds at most 16384 files and folders");
  EXPECT_EQ(call("put('/r.kvd.rom/notes.txt', 'updated')"), "");
  // The check is paid for by the records it looks at: those of the full
  // cartridge, and not those of the full one for a store beside it.
  ASSERT_EQ(call("mkdir('/s.kvd.rom')"), "");
  root_eval("function store_twice(p) put(p, 'a') put(p, 'b') end");
  auto cycles_of = [&](const char *path) {
    cpu_budget.cycles = 0;
    root_eval(std::string("store_twice('") + path + "')");
    return cpu_budget.cycles;
  };
  EXPECT_GT(cycles_of("/r.kvd.rom/f5"), ROM_MAX_ENTRIES);
  EXPECT_LT(cycles_of("/s.kvd.rom/notes.txt"), 4096);
  EXPECT_EQ(flush_dirty_mounts_at_exit(), 0);
  delete_mount_point("/r.kvd.rom");
  EXPECT_EQ(call("fetch('/r.kvd.rom/notes.txt')"), "updated");
  EXPECT_EQ(call("fetch('/r.kvd.rom/" + name400 + "')"), "longest name");
  EXPECT_EQ(call("fstat('/r.kvd.rom/f" + std::to_string(ROM_MAX_ENTRIES) + "')"), "file,0,nil");
  EXPECT_EQ(call("fstat('/r.kvd.rom/copy.txt')"), "");
}

// The largest contents a ROM cartridge unpacks to are taken and saved; one
// byte more is refused.
TEST_F(HostFaults, RomCartridgeTakesTheLargestPayload) {
  ASSERT_EQ(call("mkdir('/b.kvd.rom')"), "");
  // Four files of nearly 16 MiB (past the API: a process holds less), each
  // with its name, its end and a 5-byte length before its bytes.
  const int64_t big = (16 << 20) - 64, entry = 10;
  for (int i = 0; i < 4; i++) {
    pfile_entry *f = pfopen(("/b.kvd.rom/big" + std::to_string(i)).c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ballocate(f->data, uint64_t(big)), 0);
    memset(f->data->data, 'z', size_t(big));
    f->data->length = int32_t(big);
    pfclose(f);
  }
  // "last", its end and a 1-byte length (under 255 bytes) before its bytes
  const int64_t room = ROM_MAX_PAYLOAD - 4 * (entry + big) - 6;
  root_eval("N = " + std::to_string(room));
  EXPECT_EQ(call("put('/b.kvd.rom/last', string.rep('z', N + 1))"),
            "a ROM cartridge unpacks to at most 64 MiB");
  EXPECT_EQ(call("put('/b.kvd.rom/last', string.rep('z', N))"), "");
  EXPECT_EQ(call("put('/b.kvd.rom/x', '')"), "a ROM cartridge unpacks to at most 64 MiB");
  EXPECT_EQ(flush_dirty_mounts_at_exit(), 0);
  delete_mount_point("/b.kvd.rom");
  EXPECT_EQ(call("#fetch('/b.kvd.rom/last')"), std::to_string(room));
  EXPECT_EQ(call("fstat('/b.kvd.rom/big3')"), "file," + std::to_string(big) + ",nil");
}

// A PNG cartridge carries its packed ROM in the picture: a store that would
// take it to 256 KiB is refused; the largest one that fits is taken and
// saved.
TEST_F(HostFaults, PngCartridgeRefusesAStoreItsPictureCannotCarry) {
  ASSERT_EQ(call("mkdir('/p.kvd.png')"), "");
  // compressible bytes: far more than 256 KiB unpacked, packed to little
  EXPECT_EQ(call("put('/p.kvd.png/zeros.bin', string.rep('z', 1 << 20))"), "");
  // the largest store that fits: about 250 KiB packed in all
  lua_pushlstring(root->L, noise(240 << 10, 1).data(), 240 << 10);
  lua_setglobal(root->L, "NOISE");
  EXPECT_EQ(call("put('/p.kvd.png/noise.bin', NOISE)"), "");
  lua_pushlstring(root->L, noise(16000, 2).data(), 16000);
  lua_setglobal(root->L, "MORE");
  EXPECT_EQ(call("put('/p.kvd.png/more.bin', MORE)"),
            "a PNG cartridge's packed ROM is under 256 KiB");
  EXPECT_EQ(call("put('/p.kvd.png/small.txt', 'fits')"), "");
  EXPECT_EQ(flush_dirty_mounts_at_exit(), 0);
  EXPECT_GT(host_file("p.kvd.png").size(), 100000u);
}

// A cartridge inside a PNG cartridge that grows past what the picture can
// carry is not written into it: the outer cartridge keeps what it took and
// stays saveable, and the inner one takes no more stores.
TEST_F(HostFaults, NestedCartridgeCannotTakeItsHolderPastItsLimit) {
  ASSERT_EQ(call("mkdir('/p.kvd.png')"), "");
  ASSERT_EQ(call("mkdir('/p.kvd.png/sub.kvd')"), "");
  lua_pushlstring(root->L, noise(300 << 10, 3).data(), 300 << 10);
  lua_setglobal(root->L, "NOISE");
  EXPECT_EQ(call("put('/p.kvd.png/sub.kvd/noise.bin', NOISE)"), "");
  EXPECT_EQ(call("put('/p.kvd.png/notes.txt', 'kept')"), "");
  EXPECT_GT(flush_dirty_mounts_at_exit(), 0);
  EXPECT_NE(call("put('/p.kvd.png/sub.kvd/more.txt', 'x')"), "");
  delete_mount_point("/p.kvd.png/sub.kvd");
  delete_mount_point("/p.kvd.png");
  EXPECT_EQ(call("fetch('/p.kvd.png/notes.txt')"), "kept");
}

// A cartridge made straight in "/ram" is written like one a folder down.
TEST_F(HostFaults, CartridgeDirectlyUnderRamIsWritten) {
  ASSERT_EQ(call("mkdir('/ram/a.kvd')"), "");
  ASSERT_EQ(call("put('/ram/a.kvd/main.lua', 'print(1)')"), "");
  EXPECT_EQ(flush_dirty_mounts_at_exit(), 0);
  std::string size = root_eval("local k, n = fstat('/ram/a.kvd') return n");
  EXPECT_NE(size, "0");
  EXPECT_EQ(call("cp('/ram/a.kvd', '/a.kvd')"), "");
  EXPECT_EQ(std::to_string(host_file("a.kvd").size()), size);
  EXPECT_EQ(call("fetch('/a.kvd/main.lua')"), "print(1)");
}

// A full disk: the drive and the application-data folder (the history's
// store) on one file system that takes no more bytes, either a small memory
// file system filled to the last byte or, where none can be mounted, every
// write refused by the host call seam as a full disk refuses it.
struct FullDisk : HostFaults {
  std::string base = folder.path, filler;
  bool real = false;  // a real file system of its own, filled
  void SetUp() override {
    kernel_fixture::SetUp();
    real = mount("tmpfs", base.c_str(), "tmpfs", 0, "size=512k") == 0;
    host = base + "/drive";
    fs::create_directories(host);
    fs::create_directories(base + "/home");
    ASSERT_EQ(mount_host_path("/", host.c_str()), 0);
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    snprintf(config.home, sizeof config.home, "%s/home", base.c_str());
    config.anywhen = 1;
    root_eval(
        "RAW = '--[[pod_format=\"raw\",metadata_format=\"none\"]]' "
        "function put(p, s) return store(p, s, RAW) end");
  }
  void TearDown() override {
    kernel_fixture::TearDown();
    config.anywhen = 0;
    config.home[0] = 0;
    if (real) umount(base.c_str());
  }
  void fill() {
    if (!real) return hio_fail_randomly(1u << HIO_WRITE, 1, 1);
    filler = base + "/filler";
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 1024 && out.write(block.data(), 4096) && out.flush(); i++) {}
    for (int i = 0; i < 4096 && out.write("f", 1) && out.flush(); i++) {}
  }
  void free_room() {
    if (!real) return hio_reset();
    fs::remove(filler);
  }
  int temporaries() const {
    int n = 0;
    for (auto &e : fs::recursive_directory_iterator(base))
      n += e.path().filename().string().find("~kvdtmp~") != std::string::npos;
    return n;
  }
};

// Stores, copies, cartridge write-backs and the history's records that find
// no room fail with an error and keep every file as it was; a cartridge
// keeps its change in memory and saves it once there is room; the history
// lists no moment it could not keep.
TEST_F(FullDisk, WritesThatFindNoRoomKeepEveryFile) {
  const std::string big(64 << 10, 'n');
  root_eval("BIG = string.rep('n', 65536)");
  ASSERT_EQ(call("put('/a.txt', 'old')"), "");
  ASSERT_EQ(call("mkdir('/c.kvd')"), "");
  ASSERT_EQ(call("put('/c.kvd/main.lua', 'old')"), "");
  ASSERT_EQ(flush_dirty_mounts_at_exit(), 0);
  const std::string cart = host_file("c.kvd");
  printf("a full %s\n", real ? "memory file system" : "disk through the host call seam");

  fill();
  size_t mark = test_log_end();
  EXPECT_NE(call("put('/a.txt', BIG)"), "");
  EXPECT_NE(call("put('/b.txt', BIG)"), "");
  EXPECT_EQ(call("cp('/c.kvd', '/d.kvd')").rfind("cp: could not write destination", 0), 0u);
  EXPECT_EQ(call("put('/c.kvd/main.lua', BIG)"), "");  // in memory
  flush_dirty_mounts_immediately();
  EXPECT_EQ(call("fetch('/c.kvd/main.lua') == BIG"), "true");
  EXPECT_EQ(host_file("a.txt"), "old");
  EXPECT_EQ(host_file("b.txt"), "<none>");
  EXPECT_EQ(host_file("d.kvd"), "<none>");
  EXPECT_TRUE(host_file("c.kvd") == cart);
  EXPECT_EQ(temporaries(), 0);
  std::string log = test_log_since(mark);
  EXPECT_NE(log.find("could not save cartridge /c.kvd"), std::string::npos) << log;
  EXPECT_NE(log.find("could not write host file /a.txt"), std::string::npos) << log;

  free_room();
  flush_dirty_mounts_immediately();
  delete_mount_point("/c.kvd");
  EXPECT_EQ(call("fetch('/c.kvd/main.lua') == BIG"), "true");
  EXPECT_EQ(call("put('/a.txt', BIG)"), "");
  EXPECT_TRUE(host_file("a.txt") == big);
  // what the history lists of a.txt today fetches what a.txt held then
  std::string day = anywhen_moment_text(anywhen_now()).substr(0, ANYWHEN_DATE_LENGTH);
  std::string moments =
      root_eval("return table.concat(_list_anywhen_by_day('/a.txt @ " + day + "'), ' ')");
  EXPECT_FALSE(moments.empty());
  std::istringstream in(moments);
  for (std::string m; in >> m;) {
    std::string got = root_eval("local v = _fetch_anywhen('/a.txt @ " + day + "_" + m +
                                "') return v == 'old' and 'old' or v == BIG and 'big' or 'other'");
    EXPECT_NE(got, "other") << m;
  }
}

}  // namespace
