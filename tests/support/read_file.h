// The whole of a host file, for tests that check what was written there.
#pragma once

#include <cstdio>
#include <string>

// The file's bytes, all of them (an empty file gives ""). A file that cannot
// be opened or read to its end (missing, a folder, not readable) gives
// "<none>", which is no file's content in any test.
inline std::string read_file(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return "<none>";
  std::string bytes;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? "<none>" : bytes;
}
