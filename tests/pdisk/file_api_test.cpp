// The file functions as a process sees them.
#include "kernel/file_api.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/config.h"
#include "machine/alloc.h"
#include "machine/memory.h"
#include "machine/memory_room.h"
#include "machine/message.h"
#include "userdata/udata.h"
#include "pdisk/cache.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "host/fetch.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"
#include "pdisk_fixture.h"

namespace {

struct FileApi : kernel_fixture {
  temp_folder folder{"file_api_test_"};
  std::string host = folder.path;
  void SetUp() override {
    kernel_fixture::SetUp();
    pfile_init();
    pfile_reset();
    std::filesystem::create_directory(host + "/root");
    ASSERT_EQ(mount_host_path("/", (host + "/root").c_str()), 0);
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    snprintf(config.home, sizeof config.home, "%s/home", host.c_str());
    config.network_access = 1;
  }
  void TearDown() override {
    pfile_reset();
    config.home[0] = 0;
    kernel_fixture::TearDown();
  }
  std::string host_file(const std::string &rel) { return read_file(host + "/" + rel); }
  void write_file(const std::string &rel, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(host + "/" + rel).parent_path());
    std::ofstream(host + "/" + rel, std::ios::binary) << bytes;
  }
  // Every result of a call, joined by ",".
  std::string call(const std::string &expr) { return root_results(expr); }
};

TEST_F(FileApi, StoreAndFetchValuesAndRawStrings) {
  EXPECT_EQ(call("store('/ram/t.pod', {a = 1, b = {'x'}})"), "");
  EXPECT_EQ(call("fetch('/ram/t.pod').b[1]"), "x");
  EXPECT_EQ(call("fetch('/ram/t.pod', 2):sub(1, 10)"), "--[[pod]]\n");
  EXPECT_EQ(call("store('/t.txt', 'body', '--[[pod_format=\"raw\"]]')"), "");
  EXPECT_EQ(host_file("root/t.txt"), "--[[pod_format=\"raw\"]]\nbody");
  EXPECT_EQ(call("fetch('/t.txt', 2)"), "--[[pod_format=\"raw\"]]\nbody");
  root_eval("store('/n.txt', 'body', '--[[pod_format=\"raw\",metadata_format=\"none\"]]')");
  EXPECT_EQ(host_file("root/n.txt"), "body");
  EXPECT_EQ(call("fetch('/missing.pod')"), "");
  EXPECT_EQ(call("fetch()"), "");
  // metadata kept apart from the body
  root_eval("_store_metadata_str_to_file('/t.txt', '--[[pod,title=\"t\"]]\\n')");
  EXPECT_EQ(host_file("root/t.txt"), "--[[pod,title=\"t\"]]\nbody");
  EXPECT_EQ(call("_fetch_metadata_from_file('/t.txt').title"), "t");
  EXPECT_EQ(call("_fetch_metadata_from_file('/n.txt')"), "");
}

// Pixels stored as a PNG come back as the same pixels: i32 elements as
// 0xAARRGGBB, u8 elements through the process palette.
TEST_F(FileApi, ImagesStoredAsPng) {
  lua_State *L = root->L;
  const uint32_t pixels[] = {0xff102030, 0x80405060, 0x00708090, 0xffffffff};
  udata *ud = create_userdata(L, "i32", 2, 2, 2, nullptr);
  memcpy(udata_elements(ud), pixels, sizeof pixels);
  lua_setglobal(L, "img");
  udata *idx = create_userdata(L, "u8", 2, 2, 2, nullptr);
  udata_elements(idx)[0] = 0;
  udata_elements(idx)[1] = 7;
  lua_setglobal(L, "idx");
  poke4(0x5000, 0x00a0b0c0);
  poke4(0x5000 + 4 * 7, 0x00123456);
  EXPECT_EQ(call("store('/ram/p.png', img)"), "");
  EXPECT_EQ(call("store('/ram/i.png', idx)"), "");
  const std::string wrong = "could not store: not a value this kind of file holds";
  EXPECT_EQ(call("store('/ram/bad.png', 'text')"), wrong);
  EXPECT_EQ(call("store('/ram/bad.kvd', {1})"), wrong);
  EXPECT_EQ(call("fetch('/ram/bad.png')"), "");
  for (auto [path, want] : {std::make_pair("/ram/p.png", std::vector<uint32_t>(pixels, pixels + 4)),
                            std::make_pair("/ram/i.png", std::vector<uint32_t>{0, 0, 0, 0})}) {
    ASSERT_EQ(root_eval(std::string("got = fetch('") + path + "', 1) return 'ok'"), "ok");
    lua_getglobal(L, "got");
    udata *back = to_udata(L, -1);
    ASSERT_NE(back, nullptr) << path;
    ASSERT_EQ(udata_count(back), 4u) << path;
    std::vector<uint32_t> got(want.size());
    memcpy(got.data(), udata_elements(back), 4 * got.size());
    lua_pop(L, 1);
    if (std::string(path) == "/ram/p.png") {
      EXPECT_EQ(got, want);
    } else {
      // palette entries 0 and 7 of the process, fully opaque
      EXPECT_EQ(got[0], 0xffa0b0c0u);
      EXPECT_EQ(got[1], 0xff123456u);
    }
  }
}

TEST_F(FileApi, CartridgesThroughTheApi) {
  EXPECT_EQ(call("mkdir('/c.kvd')"), "");
  EXPECT_EQ(
      call("store('/c.kvd/main.lua', 'x', '--[[pod_format=\"raw\",metadata_format=\"none\"]]')"),
      "");
  EXPECT_EQ(call("mkdir('/c.kvd')"), "mkdir: directory already exists");
  // fetch of the cartridge path writes it back first and reads the file
  std::string bytes = root_eval("return fetch('/c.kvd')");
  EXPECT_NE(bytes.find(":: main.lua\nx\n:: [eoc]"), std::string::npos) << bytes;
  EXPECT_EQ(host_file("root/c.kvd"), bytes);
  std::string origin = to_cstr(get_mount_by_mount_point("/c.kvd", 0)->origin);
  EXPECT_EQ(call("fstat('/c.kvd')"), "folder," + std::to_string(bytes.size()) + "," + origin);
  EXPECT_EQ(call("fstat('/c.kvd/main.lua')"), "file,1,nil");
  EXPECT_EQ(call("fstat('/nothing')"), "");
  EXPECT_EQ(call("store('/p.kvd.png', 'short')"), "invalid .kvd.png file: not a valid PNG");
  EXPECT_EQ(call("mkdir('/no/such/dir')"), "mkdir failed");
  EXPECT_EQ(call("mkdir()"), "mkdir: no path");
}

TEST_F(FileApi, ListCopyMoveDelete) {
  root_eval("mkdir('/d') store('/d/b2.lua', 1) store('/d/b10.lua', 2) mkdir('/d/sub')");
  EXPECT_EQ(call("table.concat(ls('/d'), ' ')"), "sub b2.lua b10.lua");
  EXPECT_EQ(call("select(2, ls('/d'))"), "1");
  EXPECT_EQ(call("table.concat(ls('/'), ' ')"), "d ram");
  root_eval("cp('/d/b2.lua', '/ram/b2.lua') _fdelete('/d/b2.lua')");
  EXPECT_EQ(call("(fetch('/ram/b2.lua'))"), "1");
  EXPECT_EQ(call("fstat('/d/b2.lua')"), "");
  EXPECT_EQ(call("table.concat(ls('/d'), ' ')"), "sub b10.lua");
  EXPECT_EQ(call("ls('/no such')"), "");
}

TEST_F(FileApi, StoreCopyAndDeleteSayWhenTheyFail) {
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  write_file("root/f.txt", "file");
  write_file("root/gone.txt", "gone");
  write_file("root/full/in.txt", "in");
  const std::string head = "kavelund cartridge // x\nversion 2\n\n";
  write_file("root/skip.kvd", head + ":: a.lua\nx\n:: my notes.txt\nn\n:: [eoc]\n");
  write_file("root/ok.kvd", head + ":: a.lua\nx\n:: [eoc]\n");
  std::filesystem::create_directory(host + "/root/dir");
  const std::pair<std::string, bool> cases[] = {
      {"store('/ok.txt', 'x'" + raw + ")", false},
      {"store('/ok.pod', {1})", false},
      {"store('/f.txt/under.txt', 'x'" + raw + ")", true},  // a path under a file
      {"store('/f.txt/under.pod', {1})", true},
      {"store('/dir', 'x'" + raw + ")", true},  // the host refuses to replace a folder
      {"store('/f.txt/c.kvd', 'kvd')", true},
      {"cp('/f.txt', '/copy.txt')", false},
      {"cp('/missing.txt', '/copy2.txt')", true},
      {"cp('/f.txt', '/f.txt/x')", true},
      {"cp('/f.txt', '/dir')", true},
      {"_fdelete('/gone.txt')", false},
      {"_fdelete('/gone.txt')", false},  // names nothing already
      {"_fdelete('/full')", true},       // a host folder with contents stays
      {"_fdelete('/')", true},
      {"_fdelete('/skip.kvd/a.lua')", true},  // a cartridge not read whole takes no change
      {"_fdelete('/ok.kvd/a.lua')", false},   // inside a cartridge not mounted yet
      {"_fdelete('/ram/none')", false},
  };
  for (auto &[expr, fails] : cases) {
    std::string result = call(expr);
    EXPECT_EQ(result.empty(), !fails) << expr << " -> " << result;
  }
  EXPECT_EQ(host_file("root/f.txt"), "file");
  EXPECT_EQ(host_file("root/copy.txt"), "file");
  EXPECT_EQ(host_file("root/copy2.txt"), "<none>");
  EXPECT_EQ(host_file("root/gone.txt"), "<none>");
  EXPECT_EQ(host_file("root/full/in.txt"), "in");
  EXPECT_EQ(call("fetch('/ok.kvd/a.lua')"), "");
  EXPECT_EQ(call("fetch('/skip.kvd/a.lua')"), "x");
}

TEST_F(FileApi, DeletingAFolderTheSystemMountedIsRefused) {
  write_file("data/d.txt", "data");
  ASSERT_EQ(mount_ram_folder("/system"), 0);
  ASSERT_EQ(mount_host_path("/host_data", (host + "/data").c_str()), 0);
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  for (const char *file : {"/ram/r.txt", "/system/s.txt"})
    ASSERT_EQ(call(std::string("store('") + file + "', 'kept'" + raw + ")"), "");
  ASSERT_EQ(call("mount('/mine', '/ram')"), "");
  const int before = pdisk.mount_count;
  // each point stays mounted, with what lies behind it
  const std::pair<const char *, const char *> kept[] = {
      {"/ram", "/ram/r.txt"},
      {"/ram/", "/ram/r.txt"},
      {"/ram/../ram", "/ram/r.txt"},
      {"/system", "/system/s.txt"},
      {"/host_data", "/host_data/d.txt"},
  };
  for (auto &[point, file] : kept) {
    EXPECT_EQ(call(std::string("_fdelete('") + point + "')"), "could not delete file") << point;
    EXPECT_EQ(call(std::string("fstat('") + point + "')").substr(0, 6), "folder") << point;
    EXPECT_EQ(call(std::string("fetch('") + file + "')"), file[1] == 'h' ? "data" : "kept")
        << point;
  }
  EXPECT_EQ(pdisk.mount_count, before);
  EXPECT_EQ(host_file("data/d.txt"), "data");
  // a program's own mount is still taken down by deleting its point, and
  // the folder it stood for keeps its files
  EXPECT_EQ(call("_fdelete('/mine')"), "");
  EXPECT_EQ(pdisk.mount_count, before - 1);
  EXPECT_EQ(call("fstat('/mine')"), "");
  EXPECT_EQ(call("fetch('/ram/r.txt')"), "kept");
  // a program's mount made at a point before the system mounted there goes,
  // the system's folder behind it stays (empty, as a host folder that
  // nothing else would keep)
  std::filesystem::create_directory(host + "/desk");
  ASSERT_EQ(call("mount('/desk', '/ram')"), "");
  ASSERT_EQ(mount_host_path("/desk", (host + "/desk").c_str()), 0);
  EXPECT_EQ(call("_fdelete('/desk')"), "could not delete file");
  EXPECT_EQ(call("fstat('/desk/r.txt')"), "");
  EXPECT_EQ(call("_fdelete('/desk')"), "could not delete file");
  EXPECT_TRUE(std::filesystem::is_directory(host + "/desk"));
  EXPECT_EQ(call("store('/desk/n.txt', 'new'" + raw + ")"), "");
  EXPECT_EQ(host_file("desk/n.txt"), "new");
}

TEST_F(FileApi, TheRamFolderOfAMountedCartridgeIsNotDeletedUnderIt) {
  const std::string head = "kavelund cartridge // x\nversion 2\n\n";
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  write_file("root/c.kvd", head + ":: a.lua\nx\n:: [eoc]\n");
  ASSERT_EQ(call("store('/c.kvd/b.lua', 'new'" + raw + ")"), "");  // waits to be written back
  const std::string folder = call("select(3, fstat('/c.kvd'))");
  ASSERT_EQ(folder.rfind("/ram/mount/m", 0), 0u) << folder;
  for (const std::string &path : {std::string("/ram/mount"), folder, folder + "/.."})
    EXPECT_EQ(call("_fdelete('" + path + "')"), "could not delete file") << path;
  flush_dirty_mounts_immediately();
  EXPECT_EQ(call("fetch('/c.kvd/a.lua')"), "x");
  const std::string saved = host_file("root/c.kvd");
  EXPECT_NE(saved.find("\n\n:: a.lua\nx\n:: b.lua\nnew\n:: [eoc]\n"), std::string::npos) << saved;
  // with the cartridge gone, the folder of cartridges is still the system's
  EXPECT_EQ(call("_fdelete('/c.kvd')"), "");
  EXPECT_EQ(call("_fdelete('/ram/mount')"), "could not delete file");
}

TEST_F(FileApi, ProgramsKeepOutOfTheSystemsFolders) {
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  write_file("root/f.txt", "file");
  const std::pair<std::string, std::string> cases[] = {
      {"mount('/ram/mount', '/')", "mount: can not mount over a system folder"},
      {"mount('/ram/mount/m3', '/')", "mount: can not mount over a system folder"},
      {"mount('/ram', '/')", "mount: can not mount over a system folder"},
      {"mount('/system', '/')", "mount: can not mount over a system folder"},
      {"mount('/system/apps', '/')", "mount: can not mount over a system folder"},
      {"mount('//ram//mount/', '/')", "mount: can not mount over a system folder"},
      {"mount('/x/../ram/', '/')", "mount: can not mount over a system folder"},
      {"mount('/y', '/ram/mount/../mount')", "mount: no cartridge is mounted there"},
      {"mkdir('/ram//mount/m45/')", "mkdir failed"},
      {"mount('/x', '/ram/mount/m99')", "mount: no cartridge is mounted there"},
      {"mount('/ram/cart', '/')", ""},
      {"mount('/ramx', '/ram')", ""},
      {"store('/ram/mount/m40/a.txt', 'x'" + raw + ")", "could not open file for writing"},
      {"store('/ram/mount/m41', {1})", "could not open file for writing"},
      {"mkdir('/ram/mount/m42')", "mkdir failed"},
      {"cp('/f.txt', '/ram/mount/m43')", "cp: could not write destination"},
      {"_fdelete('/ram/mount')", "could not delete file"},
      {"store('/ramx/mount/m44/a.txt', 'x'" + raw + ")", "could not open file for writing"},
  };
  for (auto &[expr, want] : cases) EXPECT_EQ(call(expr), want) << expr;
  EXPECT_EQ(get_mount_by_mount_point("/ram/mount", 0), nullptr);
  // a mount over a folder with a cartridge mounted shows the new folder's
  write_file("root/a/c.kvd", "kavelund cartridge // x\nversion 2\n\n:: a.lua\n1\n:: [eoc]\n");
  write_file("root/b/c.kvd", "kavelund cartridge // x\nversion 2\n\n:: a.lua\n2\n:: [eoc]\n");
  root_eval("mount('/w', '/a')");
  EXPECT_EQ(call("fetch('/w/c.kvd/a.lua')"), "1");
  root_eval("mount('/w/', '/b') _fdelete('/w')");
  EXPECT_EQ(call("fetch('/w/c.kvd/a.lua')"), "2");
  // a new cartridge is unpacked into RAM as before, and saved
  write_file("root/c.kvd", "kavelund cartridge // x\nversion 2\n\n:: a.lua\nx\n:: [eoc]\n");
  EXPECT_EQ(call("fetch('/c.kvd/a.lua')"), "x");
  EXPECT_EQ(call("store('/c.kvd/b.lua', 'y'" + raw + ")"), "");
  flush_dirty_mounts_immediately();
  EXPECT_NE(host_file("root/c.kvd").find(":: b.lua\ny\n"), std::string::npos);
}

TEST_F(FileApi, RamFilesCountAgainstTheWritersMemoryLimit) {
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  root_eval("s = string.rep('x', 1 << 20)");
  // one MiB files until the limit refuses one
  std::string got = call("(function() for i = 1, 64 do local e = store('/ram/f' .. i, s" + raw +
                         ") if e then return i, e end end end)()");
  ASSERT_EQ(got.substr(got.find(',')), ",could not write file: out of memory") << got;
  int refused = std::stoi(got);
  EXPECT_GT(refused, 20);
  EXPECT_LE(proc_counted_memory(root), memory_limit);
  EXPECT_GT(proc_counted_memory(root), memory_limit - (int64_t(2) << 20));
  EXPECT_EQ(call("fetch('/ram/f" + std::to_string(refused) + "')"), "");
  // rewriting a file it holds, the largest write that still fits, and a
  // copy past the limit
  EXPECT_EQ(call("store('/ram/f1', s" + raw + ")"), "");
  EXPECT_EQ(call("cp('/ram/f1', '/ram/copy')"), "cp: could not write destination");
  const int64_t room = memory_room_left(), name = int64_t(sizeof(pfile_entry)) + 10;
  EXPECT_TRUE(pfile_write_fits("/ram/edge", room - name));
  EXPECT_FALSE(pfile_write_fits("/ram/edge", room - name + 1));
  EXPECT_TRUE(pfile_write_fits("/edge", room + 1));
  // a file rewritten shorter holds no more than its new size
  EXPECT_EQ(call("store('/ram/f2', 'short'" + raw + ")"), "");
  EXPECT_LT(pfile_size("/ram/f2", 0) + 1, 64);
  EXPECT_LT(get_ram_file_by_name("/ram/f2")->data->capacity, 64);
  // deleting gives the room back
  root_eval("for i = 1, 64 do _fdelete('/ram/f' .. i) end");
  EXPECT_EQ(root->file_bytes, 0);
  EXPECT_EQ(call("store('/ram/f1', s" + raw + ")"), "");
  // a restarted program is the same writer: its files stay charged to it
  proc *q = get_process(spawn("flip()"));
  ASSERT_NE(q, nullptr);
  set_current_process(q);
  pfile_entry *f = pfopen("/ram/q", "w");
  ASSERT_NE(f, nullptr);
  bwrite("12345678", 1, 8, f->data);
  pfile_charge_writer(f);
  pfclose(f);
  const int64_t charged = q->file_bytes;
  EXPECT_GT(charged, 8);
  restart_process(q);
  EXPECT_EQ(q->file_bytes, charged);
  EXPECT_EQ(delete_path("/ram/q"), 0);
  EXPECT_EQ(q->file_bytes, 0);
  set_current_process(root);
  // a RAM folder's record counts too, and is refused past the room
  const std::string dir = "/ram/" + std::string(200, 'd');
  const int64_t held = root->file_bytes;
  EXPECT_EQ(call("mkdir('" + dir + "')"), "");
  EXPECT_GT(root->file_bytes, held + 200);
  EXPECT_EQ(call("_fdelete('" + dir + "')"), "");
  EXPECT_EQ(root->file_bytes, held);
  root->file_bytes += memory_room_left() - 100;
  EXPECT_EQ(call("mkdir('" + dir + "')"), "mkdir failed");
  root->file_bytes = held;
  // host files are not held in memory: they count for nothing
  for (int i = 0; i < 40; i++)
    ASSERT_EQ(call("store('/h" + std::to_string(i) + "', s" + raw + ")"), "") << i;
}

TEST_F(FileApi, ACartridgeReachedThroughALinkedFolderIsMountedOnce) {
  // two ways to one host file share one folder: a change through either is
  // kept, and deleting the cartridge through one leaves nothing to write back
  const std::string head = "kavelund cartridge // x\nversion 2\n\n";
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  write_file("root/b/c.kvd", head + ":: a.lua\nx\n:: [eoc]\n");
  std::filesystem::create_directory_symlink(host + "/root/b", host + "/root/a");
  ASSERT_EQ(call("store('/a/c.kvd/y.lua', 'y'" + raw + ")"), "");
  ASSERT_EQ(call("store('/b/c.kvd/z.lua', 'z'" + raw + ")"), "");
  EXPECT_EQ(call("fetch('/a/c.kvd/z.lua')"), "z");
  flush_dirty_mounts_immediately();
  const std::string saved = host_file("root/b/c.kvd");
  EXPECT_NE(saved.find(":: y.lua\ny\n:: z.lua\nz\n"), std::string::npos) << saved;
  ASSERT_EQ(call("store('/a/c.kvd/w.lua', 'w'" + raw + ")"), "");
  EXPECT_EQ(call("_fdelete('/b/c.kvd')"), "");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(host_file("root/b/c.kvd"), "<none>");
}

TEST_F(FileApi, StoringAWholeCartridgeReplacesItsMount) {
  const std::string head = "kavelund cartridge // x\nversion 2\n\n";
  write_file("root/s1.kvd", head + ":: a.lua\nold\n:: [eoc]\n");
  EXPECT_EQ(call("fetch('/s1.kvd/a.lua')"), "old");
  // a change still waiting to be written back is overtaken by the store
  root_eval("store('/s1.kvd/b.lua', 'b', '--[[pod_format=\"raw\",metadata_format=\"none\"]]')");
  std::string stored = head + ":: a.lua\nnew\n:: [eoc]\n";
  EXPECT_EQ(call("store('/s1.kvd', '" + std::string("kavelund cartridge // x\\nversion 2") +
                 "\\n\\n:: a.lua\\nnew\\n:: [eoc]\\n')"),
            "");
  EXPECT_EQ(call("fetch('/s1.kvd/a.lua')"), "new");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(host_file("root/s1.kvd"), stored);
  // a cartridge is copied as its file, so copy-then-delete keeps it
  EXPECT_EQ(call("cp('/s1.kvd', '/moved.kvd')"), "");
  root_eval("_fdelete('/s1.kvd')");
  EXPECT_EQ(host_file("root/moved.kvd"), stored);
  EXPECT_EQ(call("fetch('/moved.kvd/a.lua')"), "new");
}

TEST_F(FileApi, ProgramsCannotFillTheMountTable) {
  // mounts stop with an error well before the table is full
  int base = pdisk.mount_count;
  EXPECT_EQ(call("(function() for i = 1, 8190 do local e = mount('/m' .. i, '/ram') "
                 "if e then return i, e end end end)()"),
            std::to_string(PDISK_USERLAND_MOUNTS - base + 1) + ",mount: too many mounts");
  // cartridges that cannot be written back fill the rest; pruning a full
  // table of them ends nothing
  root_eval("mkdir('/gone')");
  for (int i = 0; pdisk.mount_count < PDISK_MAX_MOUNTS; i++)
    ASSERT_EQ(pmkdir(("/gone/c" + std::to_string(i) + ".kvd").c_str()), 0);
  std::filesystem::remove_all(host + "/root/gone");
  EXPECT_EQ(call("mount('/late', '/ram')"), "mount: too many mounts");
  prune_mounts();
  EXPECT_EQ(pdisk.mount_count, PDISK_MAX_MOUNTS);  // kept dirty, and the program goes on
}

TEST_F(FileApi, FailedWriteBackNotifiesTheWindowManagerOnce) {
  ASSERT_EQ(spawn("flip()"), 2);
  ASSERT_EQ(spawn("flip()"), 3);
  root_eval("mkdir('/e') mkdir('/e/f.kvd') store('/e/f.kvd/a.pod', 1)");
  std::filesystem::remove_all(host + "/root/e");
  flush_dirty_mounts_immediately();
  flush_dirty_mounts_immediately();
  proc *wm = get_process(3);
  pbuffer *m = read_process_message(wm, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(std::string(to_cstr(m)).find("could not save /e/f.kvd"), std::string::npos);
  EXPECT_EQ(read_process_message(wm, nullptr), nullptr);
  EXPECT_EQ(get_mount_by_mount_point("/e/f.kvd", 0)->dirty, 1u);
}

TEST_F(FileApi, CacheNamesAreChecked) {
  std::string cache = host + "/home/cache/f/";
  write_file("home/cache/f/short", std::string(511, 's'));
  write_file("home/cache/f/v3", std::string(600, '3'));
  write_file("home/cache/f/v7", std::string(600, '7'));
  EXPECT_EQ(call("_cache_fetch('f', 'short')"), "");
  EXPECT_EQ(call("_cache_fetch('f', 'v%d', true):sub(1, 1)"), "7");
  EXPECT_EQ(call("_cache_fetch('f', 'v%d')"), "");
  root_eval("_cache_store('g', 'item', string.rep('i', 600))");
  EXPECT_EQ(host_file("home/cache/g/item"), std::string(600, 'i'));
  for (const char *bad : {"'../x'", "'/etc/x'", "'%s%s%n'", "'a b'", "'v%d%d'"}) {
    root_eval(std::string("_cache_store('g', ") + bad + ", string.rep('i', 600))");
    EXPECT_EQ(call(std::string("_cache_fetch('g', ") + bad + ", true)"), "") << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(host + "/home/x"));
  EXPECT_EQ(cart_cache_name("https://carts.kavelund.invalid/a.kvd.png"), "carts/a.kvd.png");
  EXPECT_TRUE(cart_host_address("https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=x"));
  EXPECT_FALSE(cart_host_address("http://carts.kavelund.invalid/a.kvd.png"));
  EXPECT_EQ(cart_cache_name("https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=abc-1"),
            "carts/abc-1.kvd.png");
  for (const char *url : {"https://carts.kavelund.invalid/../../x", "https://other.invalid/a.png",
                          "https://carts.kavelund.invalid//etc/x",
                          "https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=%s"})
    EXPECT_EQ(cart_cache_name(url), "") << url;
}

// The cache folder holds at most its bound, the oldest entries (an earlier
// run's among them) going first; what a sandbox and its descendants write
// holds at most one family's share, their own oldest going first, while
// another process's entries stay. An entry as large as the share fits.
TEST_F(FileApi, TheCacheStaysWithinItsBounds) {
  pdisk.cache_limits.bytes_max = 16 * CACHE_BLOCK;
  pdisk.cache_limits.family_share = 8 * CACHE_BLOCK;
  write_file("home/cache/old/x", std::string(2 * CACHE_BLOCK, 'o'));
  std::filesystem::last_write_time(
      host + "/home/cache/old/x",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  auto store = [&](proc *p, const std::string &name, int64_t blocks) {
    results_in(p, "_cache_store('c', '" + name + "', string.rep('z', " +
                      std::to_string(blocks * CACHE_BLOCK) + "))");
  };
  auto held = [&](const std::string &name) {
    return std::filesystem::exists(host + "/home/cache/c/" + name);
  };
  store(root, "keep", 4);
  proc *boxed = get_process(
      std::stoll(root_results("_create_process_from_code('flip()', 'boxed', '/b.lua', 'box')")));
  proc *kid = get_process(
      std::stoll(results_in(boxed, "_create_process_from_code('flip()', 'kid', '/k.lua')")));
  ASSERT_TRUE(boxed && kid);
  for (int i = 0; i < 20; i++) store(i % 2 ? kid : boxed, "f" + std::to_string(i), 1);
  for (int i = 0; i < 20; i++) EXPECT_EQ(held("f" + std::to_string(i)), i >= 12) << i;
  EXPECT_TRUE(held("keep"));
  EXPECT_TRUE(std::filesystem::exists(host + "/home/cache/old/x"));

  // Past the whole bound the oldest go: the earlier run's file first.
  store(root, "big", 4);
  EXPECT_FALSE(std::filesystem::exists(host + "/home/cache/old/x"));
  EXPECT_TRUE(held("keep"));
  store(root, "bigger", 8);  // as large as a share: it fits
  EXPECT_EQ(call("#_cache_fetch('c', 'bigger')"), std::to_string(8 * CACHE_BLOCK));
  EXPECT_FALSE(held("keep"));
  store(root, "too_big", 9);
  EXPECT_FALSE(held("too_big"));
  int64_t on_disk = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(host + "/home/cache"))
    if (e.is_regular_file()) on_disk += (int64_t)e.file_size();
  EXPECT_LE(on_disk, pdisk.cache_limits.bytes_max);
  EXPECT_LE(cache_bytes_held(), pdisk.cache_limits.bytes_max);
}

// Storing into the cache costs what writing a host file costs: the fixed
// part and a cycle for every few bytes, so a loop of stores runs at a
// writer's pace. Fetching costs a cycle for every few bytes read.
TEST_F(FileApi, CacheCallsAreChargedForTheirBytes) {
  const int64_t n = 1 << 20;
  root_eval("s = string.rep('z', " + std::to_string(n) + ")");
  auto cycles_of = [&](const std::string &body) {
    root_eval("f = function() " + body + " end");
    cpu_budget.cycles = 0;
    root_eval("f()");
    return int64_t(cpu_budget.cycles);
  };
  int64_t base = cycles_of("local t = s");
  int64_t store = cycles_of("_cache_store('c', 'x', s)") - base;
  EXPECT_GE(store, HOST_WRITE_CYCLES + n / HOST_WRITE_BYTES_PER_CYCLE);
  EXPECT_LE(store, HOST_WRITE_CYCLES + n / HOST_WRITE_BYTES_PER_CYCLE + 64);
  int64_t fetch = cycles_of("local t = _cache_fetch('c', 'x')") - base;
  EXPECT_GE(fetch, n / HOST_WRITE_BYTES_PER_CYCLE);
  // the copy's allocation besides, on fresh host pages at most
  EXPECT_LE(fetch, 2 * n / HOST_WRITE_BYTES_PER_CYCLE + n / int64_t(ALLOC_FRESH_BYTES_PER_CYCLE));
}

// The download callback stores a finished PNG of at least 512 bytes in the
// file its job was started for, and nothing else.
TEST_F(FileApi, DownloadCallbackStoresCartPngs) {
  EXPECT_EQ(cart_cache_host_path("https://other.invalid/a.png"), "");
  EXPECT_FALSE(std::filesystem::exists(host + "/home/cache"));
  std::string png = "\x89PNG" + std::string(600, 'p');
  struct job_case {
    const char *url;
    std::string body;
    uint32_t status;
    const char *file;  // where it lands; null: nowhere
  } cases[] = {
      {"https://carts.kavelund.invalid/a.kvd.png", png, GURL_DONE, "a.kvd.png"},
      {"https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=c-1", png, GURL_DONE,
       "c-1.kvd.png"},
      {"https://carts.kavelund.invalid/b.kvd.png", png.substr(0, 511), GURL_DONE, nullptr},
      {"https://carts.kavelund.invalid/d.kvd.png", png, GURL_RECEIVING, nullptr},
      {"https://carts.kavelund.invalid/e.kvd.png", png, GURL_FAILED, nullptr},
      {"https://carts.kavelund.invalid/f.kvd.png", "GIF8" + png, GURL_DONE, nullptr},
  };
  for (const job_case &c : cases) {
    gurl_job job;
    std::string target = cart_cache_host_path(c.url);
    ASSERT_NE(target, "") << c.url;
    gurl_buffer_write(&job.url, c.url, strlen(c.url));
    gurl_buffer_write(&job.extra, target.data(), target.size());
    gurl_buffer_write(&job.response, c.body.data(), c.body.size());
    job.status = c.status;
    gurl_cb(&job);
    std::string name = std::filesystem::path(target).filename();
    EXPECT_EQ(host_file("home/cache/carts/" + name), c.file ? c.body : "<none>") << c.url;
  }
  // A job started for any other address has no file to store in.
  gurl_job job;
  gurl_buffer_write(&job.url, "https://other.invalid/a.png", 27);
  gurl_buffer_write(&job.response, png.data(), png.size());
  job.status = GURL_DONE;
  gurl_cb(&job);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host + "/home/cache/carts"), {}), 2);
}

// Downloaded cartridges are cache entries like any other: they count toward
// the folder's bound and their family's share, a sandbox's own oldest
// going first past its share and the oldest of all past the bound, and a
// cartridge as large as a share still fits.
TEST_F(FileApi, DownloadedCartridgesStayWithinTheCacheBounds) {
  pdisk.cache_limits.bytes_max = 6 * CACHE_BLOCK;
  pdisk.cache_limits.family_share = 3 * CACHE_BLOCK;
  write_file("home/cache/old/x", std::string(CACHE_BLOCK, 'o'));
  std::filesystem::last_write_time(
      host + "/home/cache/old/x",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  proc *plain = get_process(spawn("flip()", "plain"));
  proc *other = get_process(spawn("flip()", "other"));
  proc *boxed = get_process(
      std::stoll(root_results("_create_process_from_code('flip()', 'boxed', '/b.lua', 'box')")));
  ASSERT_TRUE(plain && other && boxed);
  proc *kid = get_process(
      std::stoll(results_in(boxed, "_create_process_from_code('flip()', 'kid', '/k.lua')")));
  ASSERT_NE(kid, nullptr);
  // A finished download of a cartridge, as its worker hands it to the callback.
  auto download = [&](proc *p, const std::string &name, int64_t blocks) {
    std::string url = "https://carts.kavelund.invalid/" + name + ".kvd.png";
    std::string target = cart_cache_host_path(url.c_str());
    std::string body = "\x89PNG" + std::string(blocks * CACHE_BLOCK - 4, 'p');
    gurl_job job;
    job.family = p->family_id;
    gurl_buffer_write(&job.url, url.data(), url.size());
    gurl_buffer_write(&job.extra, target.data(), target.size());
    gurl_buffer_write(&job.response, body.data(), body.size());
    job.status = GURL_DONE;
    gurl_cb(&job);
  };
  auto held = [&](const std::string &name) {
    return std::filesystem::exists(host + "/home/cache/carts/" + name + ".kvd.png");
  };
  results_in(plain,
             "_cache_store('c', 'keep', string.rep('k', " + std::to_string(CACHE_BLOCK) + "))");
  for (int i = 1; i <= 4; i++) download(i % 2 ? boxed : kid, "d" + std::to_string(i), 1);
  EXPECT_FALSE(held("d1"));
  EXPECT_TRUE(held("d2") && held("d3") && held("d4"));
  EXPECT_TRUE(std::filesystem::exists(host + "/home/cache/c/keep"));
  EXPECT_TRUE(std::filesystem::exists(host + "/home/cache/old/x"));
  EXPECT_EQ(cache_bytes_held(), 5 * CACHE_BLOCK);

  // Past the folder's bound the oldest of all go: the earlier run's file,
  // then the plain process's entry; the sandbox's stay.
  download(other, "o1", 2);
  EXPECT_FALSE(std::filesystem::exists(host + "/home/cache/old/x"));
  EXPECT_TRUE(std::filesystem::exists(host + "/home/cache/c/keep"));
  download(other, "o2", 1);
  EXPECT_FALSE(std::filesystem::exists(host + "/home/cache/c/keep"));
  EXPECT_TRUE(held("d2") && held("d3") && held("d4") && held("o1") && held("o2"));
  EXPECT_EQ(cache_bytes_held(), 6 * CACHE_BLOCK);

  // The largest download a family may cache fits; a larger one is not written.
  download(kid, "share", 3);
  EXPECT_TRUE(held("share"));
  EXPECT_FALSE(held("d2") || held("d3") || held("d4"));
  download(kid, "too_big", 4);
  EXPECT_FALSE(held("too_big"));
  EXPECT_TRUE(held("share") && held("o1") && held("o2"));
  EXPECT_LE(cache_bytes_held(), pdisk.cache_limits.bytes_max);
}

// A download from the cart server is held to https, redirects included, and
// is cached under the cartridge's name; any other download follows http
// redirects and is cached nowhere. (No worker starts: every worker is taken.)
TEST_F(FileApi, CartServerDownloadsAreHeldToHttps) {
  proc *boxed = get_process(
      std::stoll(root_results("_create_process_from_code('flip()', 'boxed', '/b.lua', 'box')")));
  ASSERT_NE(boxed, nullptr);
  const struct {
    const char *url;
    bool https_only;
    std::string cached_as;
  } rows[] = {
      {"https://carts.kavelund.invalid/a.kvd.png", true,
       cart_cache_host_path("https://carts.kavelund.invalid/a.kvd.png")},
      {"https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=b-1", true,
       cart_cache_host_path("https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=b-1")},
      {"http://carts.kavelund.invalid/a.kvd.png", false, ""},
      {"https://other.invalid/a.kvd.png", false, ""},
  };
  const int32_t running = gurl.in_flight.exchange(GURL_IN_FLIGHT_MAX);
  for (proc *p : {root, boxed})
    for (const auto &row : rows) {
      SCOPED_TRACE(row.url);
      std::string id = results_in(p, std::string("_fetch_remote('") + row.url + "')");
      const gurl_job *job = gurl_get_job(uint32_t(std::stoll(id)));
      ASSERT_NE(job, nullptr);
      EXPECT_EQ(job->https_redirects_only, row.https_only);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(job->extra.data), job->extra.length),
                row.cached_as);
      EXPECT_EQ(job->family, p->family_id);
      gurl_release_job(job->id);
    }
  gurl.in_flight.store(running);
}

TEST_F(FileApi, RemoteFetchWithoutNetwork) {
  config.network_access = 0;
  EXPECT_EQ(call("_fetch_remote('https://x.invalid/')"), "nil,no network access");
  EXPECT_EQ(call("_fetch_remote_result(1)"), "nil,nil,no network access");
  config.network_access = 1;
  setenv("no_proxy", "*", 1);  // no host proxy stands in for the loopback
  // Nothing listens on port 9 of the loopback: the job fails.
  std::string id = call("_fetch_remote('http://127.0.0.1:9/')");
  EXPECT_EQ(call("math.type(" + id + ")"), "integer");
  std::string result;
  for (int i = 0; i < 1000 && result.empty(); i++) {
    result = call("_fetch_remote_result(" + id + ")");
    if (result.empty()) usleep(10000);
  }
  EXPECT_EQ(result, "nil,nil,could not download");
}

TEST_F(FileApi, TextsTakenApart) {
  const std::pair<const char *, const char *> cases[] = {
      {"split('1,2,,x', ',')", "1,2,,x"},
      {"math.type(split('1,2,,x', ',')[1])", "integer"},
      {"split('1,2', ',', false)[1] == '1'", "true"},
      {"#split('1,2,,x', ',')", "4"},
      {"split('abc', 2)", "ab,c"},
      {"split('a;b c', '; ')", "a,b,c"},
      {"split('a1', '')", "a,1.0"},
      {"#split('', 3)", "0"},
      {"split('a,b')", "a,b"},
      {"_ext('x.kvd.png#3')", "kvd.png"},
      {"_ext('/a/main.lua#12')", "lua"},
      {"_ext('a.Lua')", "nil"},
      {"_ext('.lua')", "nil"},
      {"_ext('noext')", "nil"},
      {"_path('a#b#c')", "a"},
      {"_hloc('a#b#c')", "b#c"},
      {"_hloc('a')", "nil"},
      {"fullpath('anywhen://x/y')", "anywhen://x/y"},
      {"fullpath('/a/../b/')", "/b"},
      {"fullpath('a b')", ""},
  };
  for (auto [expr, want] : cases) {
    std::string got = root_eval("local t = " + std::string(expr) +
                                " if type(t) == 'table' then return table.concat(t, ',') end "
                                "return tostring(t)");
    if (std::string(want).empty())
      EXPECT_EQ(call(expr), "") << expr;
    else
      EXPECT_EQ(got, want) << expr;
  }
}

// A file operation makes each of its paths canonical once, at its edge, and
// hands the record down: the checks, the open and the cartridges on the way
// take the record, and resolve it again only when the tables changed.
TEST_F(FileApi, EachPathOfAnOperationIsNormalisedOnce) {
  const std::string raw = ", '--[[pod_format=\"raw\",metadata_format=\"none\"]]'";
  write_file("root/h/a.txt", "x");
  write_file("root/c.kvd", "kavelund cartridge // x\nversion 2\n\n:: a.txt\nx\n:: [eoc]\n");
  ASSERT_EQ(call("mkdir('/ram/d')"), "");
  ASSERT_EQ(call("store('/ram/d/a.txt', 'x'" + raw + ")"), "");
  ASSERT_EQ(call("fetch('/c.kvd/a.txt')"), "x");  // mounted before anything is counted
  struct row {
    std::string expr;
    int paths;
  };
  for (const std::string base : {"/h", "/ram/d", "/c.kvd"}) {
    const std::vector<row> rows = {
        {"store('" + base + "/n.txt', 'v'" + raw + ")", 1},
        {"fetch('" + base + "/a.txt')", 1},
        {"ls('" + base + "')", 1},
        {"cp('" + base + "/a.txt', '" + base + "/b.txt')", 2},
        // a move is a copy and a deletion
        {"cp('" + base + "/b.txt', '" + base + "/m.txt')", 2},
        {"_fdelete('" + base + "/b.txt')", 1},
        {"_fdelete('" + base + "/n.txt')", 1},
        {"mkdir('" + base + "/sub')", 1},
        {"fstat('" + base + "/a.txt')", 1},
        {"fstat('" + base + "')", 1},
    };
    for (const row &r : rows) {
      flush_dirty_mounts_immediately();  // no write-back falls into the count
      pdisk.path_work = pdisk_path_work{};
      std::string got = call(r.expr);
      EXPECT_EQ(pdisk.path_work.normalised, r.paths) << r.expr << " -> " << got;
      // Resolving is done once for each path, once more for a cartridge on
      // the way (its own path is looked at as it is mounted), and again
      // after a change of the tables (a record made, a cartridge dropped).
      const int per_path = base == "/c.kvd" ? 4 : 2;
      EXPECT_LE(pdisk.path_work.resolved, per_path * r.paths) << r.expr;
    }
    EXPECT_EQ(call("fetch('" + base + "/m.txt')"), "x") << base;
    EXPECT_EQ(call("(fstat('" + base + "/sub'))"), "folder") << base;
  }
}

// Odd spellings of a path give what its canonical spelling gives.
TEST_F(FileApi, OddSpellingsOfAPathActAsItsCanonicalForm) {
  ASSERT_EQ(call("mkdir('/ram/d')"), "");
  ASSERT_EQ(call("store('//ram//d/x.pod/', 7)"), "");
  const std::string too_long = "/" + std::string(PDISK_MAX_PATH, 'a');
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"(fetch('/ram/d/x.pod'))", "7"},
      {"(fetch('/x/../ram/d/./x.pod'))", "7"},
      {"fstat('//ram//d/')", "folder,0,nil"},
      {"fstat('/ram/d/x.pod/')", call("fstat('/ram/d/x.pod')")},
      {"table.concat(ls('/x/../ram/d/'), ',')", "x.pod"},
      {"fetch('" + too_long + "')", ""},
      {"store('" + too_long + "', 1)", "could not open file for writing"},
      {"fstat('/ram/d/x.pod/..')", "folder,0,nil"},
  };
  for (const auto &[expr, want] : rows) EXPECT_EQ(call(expr), want) << expr;
}

}  // namespace
