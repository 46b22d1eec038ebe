// Host folder rules.
#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/host_io.h"

// Filled by paths_set_argv0 and paths_set_export_name and read by paths_prefix_program and
// paths_append_export_home; as a zero-initialised global, both fields start empty, so before the
// setters run the program prefix is empty and the export level is "shared/".
paths_state paths;

// Keeps the folder part of every written path to 1023 bytes, so a 1024-byte buffer holds the
// folder and its terminator before the name.
static constexpr size_t folder_max = 1023;

// Copies at most folder_max bytes of s into out, then appends name.
static char *folder_plus_name(const std::string &folder, const char *name, char *out) {
  // The memcpy leaves the folder unterminated; the strcpy of the name (empty when null) supplies
  // the terminator. Example: folder "/home/u/" and name "a.txt" give "/home/u/a.txt".
  size_t n = folder.size() < folder_max ? folder.size() : folder_max;
  memcpy(out, folder.data(), n);
  strcpy(out + n, name ? name : "");
  return out;
}

// A configuration text counts when its first byte is neither NUL nor space.
static bool text_set(const char *s) { return s[0] != 0 && s[0] != ' '; }

// An unset variable and one set to empty both give an empty string, and the callers treat both as
// missing.
static std::string env_text(const char *var) {
  const char *v = getenv(var);
  return v ? std::string(v) : std::string();
}

static void add_slash(std::string &s) {
  // The callers here only pass non-empty text, so this only adds a missing trailing slash.
  if (s.empty() || s.back() != '/') s += '/';
}

int paths_mkdir(const char *path) { return hio_mkdir(path, 0755); }

// Creates a folder and every missing parent (mode 0755).
static void mkdir_parents(const std::string &path) { paths_mkdir_parents(path.c_str()); }

int paths_mkdir_parents(const char *path) {
  std::string p = path ? path : "";
  // Starting at 1 skips the empty prefix before a leading "/"; each prefix that ends just before a
  // slash, and then the whole path, is made in order. Example "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= p.size(); i++) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      // Levels that already exist are expected; any other failure returns at once and leaves the
      // deeper levels unmade.
      if (hio_mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
  }
  struct stat st;
  // Only this check catches a path that exists as a file: mkdir then reports EEXIST at every
  // level. An empty path also gives -1.
  if (p.empty() || stat(p.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return 0;
  // stat succeeded here, so errno is set by hand to say why the call failed.
  errno = ENOTDIR;
  return -1;
}

void paths_set_argv0(const char *argv0) {
  // Cleared first so every early return leaves an empty, terminated string.
  paths.argv0[0] = 0;
  if (!argv0) return;
  if (!strpbrk(argv0, "/\\")) {
    // readlink does not terminate, so one byte is kept free for the terminator added below; when
    // it fails (n <= 0), the bare name is copied as given.
    ssize_t n = readlink("/proc/self/exe", paths.argv0, sizeof paths.argv0 - 1);
    if (n > 0) {
      paths.argv0[n] = 0;
      return;
    }
  }
  // snprintf cuts at 1023 bytes and always terminates.
  snprintf(paths.argv0, sizeof paths.argv0, "%s", argv0);
}

void paths_set_export_name(const uint8_t *blob, int32_t length) {
  // Reset first, so a refused or empty name leaves the "shared/" level in use.
  paths.export_name[0] = 0;
  if (!blob || length < 1 || blob[0] == 0) return;
  size_t n = 0;
  while (n < size_t(length) && n < sizeof paths.export_name - 1 && blob[n] != 0) n++;
  // The name stops at the first zero byte, at length bytes, or at 255 bytes. Example: a blob
  // "abc\0..." of length 10 gives n = 3.
  std::string name(reinterpret_cast<const char *>(blob), n);
  // The name becomes one folder level: refuse anything that would leave it.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return;
  memcpy(paths.export_name, name.data(), n);
  paths.export_name[n] = 0;
}

char *paths_prefix_program(const char *name, char *out) {
  std::string p(paths.argv0, strnlen(paths.argv0, folder_max));
  // With no program path, the result is the name alone, relative to the current folder.
  if (p.empty()) return folder_plus_name("", name, out);
  size_t cut = p.find_last_of("/\\");
  // The folder keeps everything before the last separator plus "/"; no separator, or one at index
  // 0, gives "/". Example "/opt/k/bin/prog" gives "/opt/k/bin/".
  std::string folder = cut != std::string::npos && cut >= 1 ? p.substr(0, cut) + "/" : "/";
  return folder_plus_name(folder, name, out);
}

void paths_append_export_home(char *path) {
  std::string p(path, strnlen(path, folder_max));
  p += "exp/";
  // Each level is made with a single mkdir, and the result is not checked, so levels that already
  // exist pass.
  paths_mkdir(p.c_str());
  // Example: root "/home/u/data/" with export name "abc" becomes "/home/u/data/exp/abc/".
  p += paths.export_name[0] ? std::string(paths.export_name) + "/" : std::string("shared/");
  paths_mkdir(p.c_str());
  // Written back into the caller's buffer, with the folder part cut at 1023 bytes.
  folder_plus_name(p, "", path);
}

static std::string appdata_folder() {
  // A configured home wins. Backslashes become slashes, the folder is created with its parents,
  // and it is returned without the "exp/" levels.
  if (text_set(config.home)) {
    std::string root(config.home, strnlen(config.home, sizeof config.home));
    for (char &c : root)
      if (c == '\\') c = '/';
    add_slash(root);
    mkdir_parents(root);
    return root;
  }
  std::string base = env_text("XDG_DATA_HOME");
  std::string home = env_text("HOME");
  std::string root;
  // A relative XDG_DATA_HOME is passed over in favour of HOME.
  if (!base.empty() && base[0] == '/')
    root = base + "/Kavelund";  // XDG wants absolute
  else if (!home.empty())
    root = home + "/.local/share/Kavelund";
  // When neither variable is usable, root stays empty, so "exp/..." is made relative to the
  // current folder.
  if (!root.empty()) {
    mkdir_parents(root);
    root += '/';
  }
  // 1024 bytes, which is what paths_append_export_home expects to extend.
  char buf[1024];
  folder_plus_name(root, "", buf);
  paths_append_export_home(buf);
  return buf;
}

char *paths_prefix_appdata(const char *name, char *out) {
  // appdata_folder runs, and creates its folders, on every call.
  return folder_plus_name(appdata_folder(), name, out);
}

char *paths_prefix_desktop(const char *name, char *out) {
  if (text_set(config.desktop_root)) {
    std::string root(config.desktop_root, strnlen(config.desktop_root, sizeof config.desktop_root));
    // Only the last level is made here, not its parents.
    paths_mkdir(root.c_str());
    add_slash(root);
    return folder_plus_name(root, name, out);
  }
  // XDG_DESKTOP_DIR is used as given, relative or absolute, and is never created.
  std::string desk = env_text("XDG_DESKTOP_DIR");
  if (desk.empty()) {
    std::string home = env_text("HOME");
    // Without HOME, the result is the bare name.
    if (home.empty()) return folder_plus_name("", name, out);
    desk = home + "/Desktop";
  }
  add_slash(desk);
  return folder_plus_name(desk, name, out);
}
