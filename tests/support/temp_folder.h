// Temporary folders for tests: each made under $TMPDIR (/tmp when that is
// unset or empty) and removed, with all it holds, when its record goes,
// however the test ends. Files a test needs for a moment go in one.
//
// Only the process that made a folder removes it: the child of a death test,
// which ends through exit(), leaves its parent's folders alone.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Where temporary folders are made.
inline std::string temp_root() {
  const char *t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

struct temp_folder {
  std::string path;  // empty when the folder could not be made
  pid_t maker = getpid();

  // Makes <root>/<prefix>XXXXXX, in TMPDIR unless another root is named.
  explicit temp_folder(const std::string &prefix = "kvd_test_",
                       const std::string &root = temp_root()) {
    std::string pattern = root + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  temp_folder(const temp_folder &) = delete;
  temp_folder &operator=(const temp_folder &) = delete;
  ~temp_folder() {
    if (path.empty() || getpid() != maker) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

  // The path of name inside the folder.
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};
