// Bounded, non-blocking reads of host files.
#include "base/host_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/host_io.h"

// A buffer holds fewer than INT32_MAX bytes.
static constexpr int64_t buffer_room = INT32_MAX - 1;
// Files are read in chunks of this size on the stack. A cut bound is checked only between chunks,
// so the bytes read can pass the limit by up to one chunk: with a limit of 20000, the first chunk
// leaves 16384 (< 20000), so a second read runs and can bring the total to 32768.
static constexpr int64_t chunk_bytes = 16384;

// Closes any descriptor and records the status and errno. Because fd is then -1, host_read_some
// gives -1 from then on, which ends the loop in host_read_file. It returns the status so callers
// can return it directly.
static int refuse(host_reader *r, int status, int err) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  r->status = status;
  r->err = err;
  return status;
}

// The reader is reset first, so each field starts at its default and limit is -1.
int host_read_open(host_reader *r, const char *path) {
  *r = host_reader{};
  if (!path) return refuse(r, HOST_READ_CANNOT_OPEN, ENOENT);
  // O_NONBLOCK stays on: a FIFO opens without a writer, and a file that
  // only looks regular (a kernel queue) fails its read instead of waiting.
  r->fd = hio_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (r->fd < 0) {
    // errno is kept before stat can overwrite it.
    int err = errno;
    // A socket does not open: it is named for what it is.
    if (err == ENXIO && stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
      // The mode is kept so host_read_why can name the file a socket.
      r->mode = st.st_mode;
      return refuse(r, HOST_READ_NOT_A_FILE, EINVAL);
    }
    return refuse(r, HOST_READ_CANNOT_OPEN, err);
  }
  // fstat runs on the open descriptor, not the path, so the checks below apply to the file that
  // was actually opened.
  if (fstat(r->fd, &st) != 0) return refuse(r, HOST_READ_CANNOT_OPEN, errno);
  r->mode = st.st_mode;
  r->size = st.st_size;
  // A folder is tested before the general non-regular case, so it gets its own code.
  if (S_ISDIR(st.st_mode)) return refuse(r, HOST_READ_FOLDER, EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(r, HOST_READ_NOT_A_FILE, EINVAL);
  return HOST_READ_OK;
}

int64_t host_read_some(host_reader *r, void *dst, int64_t n) {
  // A refused or closed reader gives -1. A request of zero bytes, or one after the end, gives 0
  // without a read.
  if (r->fd < 0 || n <= 0 || r->ended) return r->fd < 0 ? -1 : 0;
  ssize_t got = hio_read(r->fd, dst, size_t(n));
  if (got < 0) {
    refuse(r, HOST_READ_FAILED, errno);
    return -1;
  }
  if (got == 0) r->ended = true;
  r->got += got;
  return got;
}

void host_read_close(host_reader *r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
}

int host_read_file(const char *path, pbuffer *out, int64_t limit, host_read_bound bound,
                   host_reader *why) {
  host_reader r;
  // The buffer's length on entry, restored if the read is refused.
  int32_t had = out->length;
  if (host_read_open(&r, path) == HOST_READ_OK) {
    // What out can still take: with had at 1000, room is INT32_MAX minus 1001.
    int64_t room = buffer_room - had;
    r.limit = limit;
    // A file known to be too large is refused before a byte is read.
    bool cut_in_room = bound == host_read_bound::cut && limit >= 0 && limit <= room;
    if (bound == host_read_bound::refuse && limit >= 0 && r.size > limit)
      refuse(&r, HOST_READ_TOO_LARGE, EFBIG);
    else if (r.size > room && !cut_in_room)
      refuse(&r, HOST_READ_NO_ROOM, EFBIG);
    uint8_t chunk[chunk_bytes];
    // A refusal inside the loop changes status and ends it.
    while (r.status == HOST_READ_OK) {
      // Counts only the bytes this call has appended.
      int64_t held = out->length - had;
      if (bound == host_read_bound::cut && limit >= 0 && held >= limit) break;
      int64_t n = host_read_some(&r, chunk, chunk_bytes);
      if (n <= 0) break;
      // Files that grow while read, or report no size (kernel files), meet
      // the bound here.
      if (bound == host_read_bound::refuse && limit >= 0 && held + n > limit)
        refuse(&r, HOST_READ_TOO_LARGE, EFBIG);
      else if (held + n > room)
        refuse(&r, HOST_READ_NO_ROOM, EFBIG);
      else if (bwrite(chunk, 1, uint64_t(n), out) != n)
        refuse(&r, HOST_READ_NO_ROOM, ENOMEM);
      out->cursor = out->length;
    }
    host_read_close(&r);
  }
  // This also runs when the open failed. Partial bytes are cut back and zeroed, so out holds just
  // what it had before.
  if (r.status != HOST_READ_OK) {
    out->length = had;
    memset(out->data + had, 0, out->capacity - uint64_t(had));
  }
  out->cursor = out->length;
  if (why) *why = r;
  return r.status;
}

static const char *file_kind(uint32_t mode) {
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

const char *host_read_why(const host_reader *r, char *text, size_t size) {
  switch (r->status) {
    case HOST_READ_OK:
      snprintf(text, size, "was read");
      break;
    case HOST_READ_CANNOT_OPEN:
      snprintf(text, size, "cannot be opened: %s", strerror(r->err));
      break;
    case HOST_READ_FOLDER:
      snprintf(text, size, "is a folder");
      break;
    case HOST_READ_NOT_A_FILE:
      snprintf(text, size, "%s", file_kind(r->mode));
      break;
    case HOST_READ_TOO_LARGE:
      snprintf(text, size, "is larger than %lld bytes", (long long)r->limit);
      break;
    case HOST_READ_FAILED:
      // A non-blocking read that would wait is told in words instead of as errno text.
      if (r->err == EAGAIN || r->err == EWOULDBLOCK)
        snprintf(text, size, "cannot be read without waiting");
      else
        snprintf(text, size, "read failed: %s", strerror(r->err));
      break;
    // This covers HOST_READ_NO_ROOM.
    default:
      snprintf(text, size, "is too large to hold");
      break;
  }
  return text;
}
