// Bounded reads of host files: every host file the workstation reads goes
// through here. A file is opened without blocking and stays so while it is
// read: a pipe, a device or a socket is refused before a byte is read, a
// regular-looking file whose read would block fails at that read, and no file
// is read past the bound its reader gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pbuffer.h"

// What a read came to: 0, or one of the negative codes below. host_read_why
// puts each in words.
inline constexpr int HOST_READ_OK = 0;
inline constexpr int HOST_READ_CANNOT_OPEN = -1;  // the host refused the open (errno in err)
inline constexpr int HOST_READ_FOLDER = -2;
inline constexpr int HOST_READ_NOT_A_FILE = -3;  // a pipe, a device or a socket
inline constexpr int HOST_READ_TOO_LARGE = -4;   // more bytes than the bound refuses
inline constexpr int HOST_READ_FAILED = -5;      // a read failed or would block (errno in err)
inline constexpr int HOST_READ_NO_ROOM = -6;     // the bytes do not fit a buffer

// An open host file being read.
struct host_reader {
  int fd = -1;
  int status = HOST_READ_OK;
  int err = 0;         // errno of a failed open or read
  uint32_t mode = 0;   // the file's type and permission bits
  int64_t size = 0;    // its size when opened
  int64_t got = 0;     // bytes read so far
  int64_t limit = -1;  // the bound of a whole-file read, -1 for none
  bool ended = false;  // the end of the file was reached
};

// Opens a regular file for reading. HOST_READ_OK, or the refusal (status and
// err set, nothing left open).
int host_read_open(host_reader *r, const char *path);
// Reads up to n bytes into dst: the count, 0 at the end of the file, -1 on a
// failure (status and err set).
int64_t host_read_some(host_reader *r, void *dst, int64_t n);
void host_read_close(host_reader *r);

// How a whole-file read treats its bound.
enum class host_read_bound {
  refuse,  // a file of more than limit bytes is refused (HOST_READ_TOO_LARGE)
  cut,     // reading stops once out holds limit bytes or more (whole 16 KiB chunks)
};

// Appends the file's bytes to out (cursor left at the end). A limit below 0
// bounds the read by what a buffer holds. HOST_READ_OK or a refusal; on a
// refusal out keeps what it held before. With why set, the reader's record is
// copied there (for host_read_why).
int host_read_file(const char *path, pbuffer *out, int64_t limit, host_read_bound bound,
                   host_reader *why = nullptr);

// Why a read was refused, in words ("is a FIFO", "is larger than 16 bytes",
// "read failed: Input/output error", ...), written into text; text.
const char *host_read_why(const host_reader *r, char *text, size_t size);
