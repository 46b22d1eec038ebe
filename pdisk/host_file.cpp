// Host file reads and atomic host file replacement.
#include "pdisk/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_commit.h"
#include "base/host_io.h"
#include "base/host_read.h"
#include "base/klog.h"
#include "pdisk/path.h"
#include "pdisk/pdisk_state.h"

// Marks the temporary files of host_write_begin: "~" is no path character.
static constexpr const char *TEMP_MARK = "~kvdtmp~";

bool host_file_is_readable(const char *host_path) {
  host_reader r;
  int status = host_read_open(&r, host_path);
  host_read_close(&r);
  return status == HOST_READ_OK || status == HOST_READ_FOLDER;
}

// A read that was refused, logged with its reason, unless there is no such
// file or it is a folder (asked for as a file, not a failure of the host).
static void log_read_failure(const char *host_path, const host_reader &r) {
  if (r.status == HOST_READ_FOLDER) return;
  if (r.status == HOST_READ_CANNOT_OPEN && (r.err == ENOENT || r.err == ENOTDIR)) return;
  char why[160];
  klog("** could not read %s: %s\n", host_path, host_read_why(&r, why, sizeof why));
}

int host_file_read(const char *host_path, pbuffer *out, int limit) {
  host_reader r;
  if (host_read_file(host_path, out, limit, host_read_bound::cut, &r) == HOST_READ_OK) return 0;
  log_read_failure(host_path, r);
  errno = r.err;
  return -1;
}

pbuffer *host_real_path(const char *host_path) {
  std::string out = host_path;
  if (char *real = realpath(host_path, nullptr)) {
    out = real;
    free(real);
  } else if (size_t slash = out.rfind('/'); slash != std::string::npos && slash > 0) {
    if (char *folder = realpath(out.substr(0, slash).c_str(), nullptr)) {
      out = std::string(folder) + out.substr(slash);
      free(folder);
    }
  }
  return create_buffer_from_str(out.c_str());
}

// The file a write of host_path replaces: the target of a symbolic link, so
// that the rename keeps the link, else host_path itself.
static std::string write_target(const char *host_path) {
  struct stat st;
  if (lstat(host_path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char *real = realpath(host_path, nullptr);
    if (real) {
      std::string r = real;
      free(real);
      return r;
    }
  }
  return host_path;
}

FILE *host_write_begin(const char *host_path, pbuffer **tmp_path) {
  std::string target = write_target(host_path);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // An existing file the host would not let us write stays refused, even
  // though its folder would take the replacement; so does anything but a
  // regular file (a folder, a pipe, a device), which the rename would
  // replace or fail on.
  struct stat existing;
  bool exists = stat(target.c_str(), &existing) == 0;
  if (base.empty() || (exists && (!S_ISREG(existing.st_mode) || access(target.c_str(), W_OK) != 0)))
    return nullptr;
  // The temporary name keeps within the host's 255-byte name limit however
  // long the target's name is; O_EXCL keeps it unique. Its "~" marks and a
  // stem of path characters only make a name no workstation path can give,
  // so a person's file is never taken for one.
  std::string stem = base.substr(0, 200);
  for (char &c : stem)
    if (!is_path_char((unsigned char)c)) c = '_';
  for (int attempt = 0; attempt < 64; attempt++) {
    std::string tmp = dir + "." + stem + TEMP_MARK + std::to_string(getpid()) + "~" +
                      std::to_string(pdisk.temp_file_counter++);
    int fd = hio_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      klog("** could not create %s: %s\n", tmp.c_str(), strerror(errno));
      return nullptr;
    }
    if (exists) fchmod(fd, existing.st_mode & 07777);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
      close(fd);
      unlink(tmp.c_str());
      return nullptr;
    }
    *tmp_path = create_buffer_from_str(tmp.c_str());
    return f;
  }
  return nullptr;
}

static bool copy_existing(int tmp, const std::string &target) {
  host_reader r;
  if (host_read_open(&r, target.c_str()) != HOST_READ_OK) {
    if (r.status == HOST_READ_CANNOT_OPEN && r.err == ENOENT) return true;
    log_read_failure(target.c_str(), r);
    return false;
  }
  unsigned char chunk[16384];  // downloads write from their worker threads
  bool ok = true;
  int64_t n = 0;
  while (ok && (n = host_read_some(&r, chunk, sizeof chunk)) > 0)
    ok = hio_write_all(tmp, chunk, size_t(n)) == 0;
  if (n < 0) log_read_failure(target.c_str(), r);
  host_read_close(&r);
  return ok && n == 0;
}

// Writes the bytes (after the target's when appending) straight to the
// temporary file's descriptor: nothing stays buffered in tmp. false when any
// of it failed (errno set).
static bool write_bytes(FILE *tmp, const char *host_path, const pbuffer *data, int append) {
  bool ok = fflush(tmp) == 0;
  ok = ok && (!append || copy_existing(fileno(tmp), write_target(host_path)));
  if (ok && data->length > 0)
    ok = hio_write_all(fileno(tmp), data->data, size_t(data->length)) == 0;
  return ok;
}

// Closes tmp after its bytes were written (and forced to disk when sync is
// set); fd receives a descriptor of it that stays open, when asked for. On a
// failure the reason is logged and the temporary file removed.
static int settle(FILE *tmp, const pbuffer *tmp_path, const char *host_path, const pbuffer *data,
                  int append, bool sync, int *fd) {
  const char *tmp_name = (const char *)tmp_path->data;
  bool ok = write_bytes(tmp, host_path, data, append);
  ok = ok && (!sync || hio_fsync(fileno(tmp)) == 0);
  if (ok && fd && (*fd = dup(fileno(tmp))) < 0) ok = false;
  int err = ok ? 0 : errno;
  if (fclose(tmp) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) return 0;
  if (fd && *fd >= 0) close(*fd);
  if (fd) *fd = -1;
  klog("** could not write %s: %s\n", tmp_name, strerror(err));
  unlink(tmp_name);
  return -1;
}

int host_write_settle(FILE *tmp, const pbuffer *tmp_path, const char *host_path,
                      const pbuffer *data, int append) {
  return settle(tmp, tmp_path, host_path, data, append, true, nullptr);
}

int host_write_settle_unsynced(FILE *tmp, const pbuffer *tmp_path, const char *host_path,
                               const pbuffer *data, int append, int *fd) {
  *fd = -1;
  return settle(tmp, tmp_path, host_path, data, append, false, fd);
}

void host_write_force_later(int fd, const char *host_path) {
  std::string target = write_target(host_path);
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  host_commit_later(fd, folder.c_str(), host_path);
}

int host_write_commit(const pbuffer *tmp_path, const char *host_path) {
  const char *tmp_name = (const char *)tmp_path->data;
  if (hio_rename(tmp_name, write_target(host_path).c_str()) == 0) return 0;
  klog("** could not rename %s over %s: %s\n", tmp_name, host_path, strerror(errno));
  unlink(tmp_name);
  return -1;
}

int host_write_finish_later(FILE *tmp, const pbuffer *tmp_path, const char *host_path,
                            const pbuffer *data, int append) {
  int fd = -1;
  if (host_write_settle_unsynced(tmp, tmp_path, host_path, data, append, &fd) != 0) return -1;
  if (host_write_commit(tmp_path, host_path) != 0) {
    close(fd);
    return -1;
  }
  host_write_force_later(fd, host_path);
  return 0;
}

int host_write_finish(FILE *tmp, const pbuffer *tmp_path, const char *host_path,
                      const pbuffer *data, int append) {
  if (host_write_settle(tmp, tmp_path, host_path, data, append) != 0) return -1;
  return host_write_commit(tmp_path, host_path);
}

void host_write_abandon(FILE *tmp, const pbuffer *tmp_path) {
  fclose(tmp);
  if (tmp_path) unlink((const char *)tmp_path->data);
}

bool host_entry_is_folder(const char *host_folder, const struct dirent *e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  std::string path = std::string(host_folder) + "/" + e->d_name;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The writer's process id of a temporary file name ".STEM~kvdtmp~PID~N"
// (STEM of path characters), or -1 for any other name.
static long temp_file_writer(const char *name) {
  const char *mark = strstr(name, TEMP_MARK);
  if (name[0] != '.' || !mark || mark == name + 1) return -1;
  for (const char *c = name; c < mark; c++)
    if (!is_path_char((unsigned char)*c)) return -1;
  const char *p = mark + strlen(TEMP_MARK);
  if (*p < '1' || *p > '9') return -1;
  char *end = nullptr;
  long pid = strtol(p, &end, 10);
  if (*end != '~' || pid <= 0) return -1;
  p = end + 1;
  if (*p < '0' || *p > '9') return -1;
  strtoul(p, &end, 10);
  return *end == 0 ? pid : -1;
}

static bool writer_is_running(long pid) {
  return pid == (long)getpid() || kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

static int remove_stale_in(const std::string &folder, int depth) {
  DIR *d = hio_opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  std::vector<std::string> below;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      below.push_back(path);
      continue;
    }
    long pid = S_ISREG(st.st_mode) ? temp_file_writer(e->d_name) : -1;
    if (pid > 0 && !writer_is_running(pid) && unlink(path.c_str()) == 0) removed++;
  }
  closedir(d);
  if (depth < 32)
    for (const std::string &sub : below) removed += remove_stale_in(sub, depth + 1);
  return removed;
}

int host_remove_stale_temp_files(const char *host_folder) {
  if (!host_folder || !host_folder[0]) return 0;
  int removed = remove_stale_in(host_folder, 0);
  if (removed > 0) klog("removed %d unfinished temporary files under %s\n", removed, host_folder);
  return removed;
}
