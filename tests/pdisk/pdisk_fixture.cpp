/*
 * Gives each test an empty workstation: the tables are reset, a fresh temporary host folder is
 * mounted at "/" and a RAM folder at "/ram". Tests then read and write either through the
 * workstation file API (put, get) or straight on the host folder (write_host, read_host,
 * host_names). TearDown resets the subsystems before the temporary folder is removed.
 */
#include "pdisk_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pdisk/mount.h"
#include "pdisk/pfile.h"
#include "tests/support/read_file.h"

void PdiskTest::set_up_under(const std::string &root) {
  reset_workstation();
  // Tries the folder under root first; an empty path means it could not be made there, so it falls
  // back to the default temporary location.
  host = folder.emplace("pdisk_test_", root).path;
  if (host.empty()) host = folder.emplace("pdisk_test_").path;
  ASSERT_EQ(mount_host_path("/", host.c_str()), 0);
  ASSERT_EQ(mount_ram_folder("/ram"), 0);
}

void PdiskTest::SetUp() { set_up_under(temp_root()); }

void PdiskTest::set_up_in_memory() { set_up_under("/dev/shm"); }

void PdiskTest::TearDown() {
  // The subsystems are reset while the host folder still exists, so anything they write back on
  // reset still has a place to land before the folder is deleted.
  reset_subsystems();
  folder.reset();
}

void PdiskTest::write_host(const std::string &rel, const std::string &bytes) const {
  std::ofstream(host_path(rel), std::ios::binary) << bytes;
}

std::string PdiskTest::read_host(const std::string &rel) const { return read_file(host_path(rel)); }

bool PdiskTest::put(const char *path, const std::string &bytes, const char *mode) {
  pfile_entry *f = pfopen(path, mode);
  if (!f) return false;
  // The bytes go into the open file's buffer; success is decided by pfclose, so a failure when
  // closing also makes put return false.
  bwrite(bytes.data(), 1, bytes.size(), f->data);
  return pfclose(f) == 0;
}

std::string PdiskTest::get(const char *path) {
  pfile_entry *f = pfopen(path, "r");
  if (!f) return "<none>";
  std::string s = buffer_text(f->data);
  pfclose(f);
  return s;
}

std::vector<std::string> PdiskTest::host_names(const std::string &rel) const {
  std::vector<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(host_path(rel)))
    names.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string buffer_text(const pbuffer *b) {
  // A null buffer gives "<null>", so tests can compare a missing result as text.
  return b ? std::string((const char *)b->data, b->length) : "<null>";
}
