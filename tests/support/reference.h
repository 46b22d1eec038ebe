// The independent references tests check against: stock lua5.4, its
// compiler, penlight, and the Python interpreter ctest names (KVD_PYTHON),
// each run on a program text.
//
// A test whose reference is missing skips, and ctest reports it skipped.
// Where references are required (KVD_REQUIRE_REFERENCES=1, which the CI
// build gives every test) it fails instead: a machine without them cannot
// pass without their checks.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

inline constexpr const char *REFERENCE_LUA = "/usr/bin/lua5.4";
inline constexpr const char *REFERENCE_LUAC = "/usr/bin/luac5.4";

// The Python interpreter ctest names; "" when the test runs on its own.
inline std::string reference_python() {
  const char *py = std::getenv("KVD_PYTHON");
  return py ? py : "";
}

// Whether a program can be run from that path.
inline bool reference_present(const std::string &path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

inline bool references_required() {
  const char *r = std::getenv("KVD_REQUIRE_REFERENCES");
  return r && std::strcmp(r, "1") == 0;
}

// Leaves the test unless present: a skip, or a failure where references are
// required. what names the missing reference.
#define KVD_NEED_REFERENCE(present, what)                                                 \
  do {                                                                                    \
    if (!(present)) {                                                                     \
      if (references_required())                                                          \
        FAIL() << "reference missing: " << (what) << " (tools/setup.sh installs it)";     \
      GTEST_SKIP() << "reference missing: " << (what) << " (tools/setup.sh installs it)"; \
    }                                                                                     \
  } while (0)

// Everything a shell command prints on standard output ("" when it cannot
// run).
inline std::string command_output(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// What interpreter prints running program, written for it to a file (whose
// name ends in suffix) in a temporary folder that goes afterwards.
inline std::string reference_output(const std::string &interpreter, const std::string &program,
                                    const std::string &suffix) {
  temp_folder folder("kvd_reference_");
  std::string path = folder / ("program" + suffix);
  std::ofstream(path, std::ios::binary) << program;
  return command_output(interpreter + " " + path);
}
