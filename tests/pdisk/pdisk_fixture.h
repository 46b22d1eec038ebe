// A fresh file system for each test: the tables emptied, "/" mounted on a
// temporary host folder and "/ram" as a RAM folder.
#pragma once

#include <optional>
#include <string>

#include "base/pbuffer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/workstation_fixture.h"

class PdiskTest : public workstation_fixture {
 protected:
  std::optional<temp_folder> folder;  // removed once the file system is reset
  std::string host;                   // the host folder behind "/"
  void SetUp() override;
  void TearDown() override;
  // SetUp, with the host folder in memory when the host has a memory file
  // system (for tests that force thousands of files to disk).
  void set_up_in_memory();
  // SetUp with the host folder made under root (in TMPDIR when it cannot be).
  void set_up_under(const std::string &root);

  std::string host_path(const std::string &rel) const { return host + "/" + rel; }
  void write_host(const std::string &rel, const std::string &bytes) const;
  std::string read_host(const std::string &rel) const;
  // Writes a workstation file whole; false when it cannot be opened.
  bool put(const char *path, const std::string &bytes, const char *mode = "w");
  // The whole contents of a workstation file, or "<none>".
  std::string get(const char *path);
  // Names in a host folder.
  std::vector<std::string> host_names(const std::string &rel = "") const;
};

std::string buffer_text(const pbuffer *b);
