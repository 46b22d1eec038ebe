// The bounded host reader: what it refuses (and says why), where it cuts, and
// the largest read each bound lets through.
#include "base/host_read.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/host_io.h"
#include "tests/support/temp_folder.h"

namespace {

void write_file(const std::string &path, size_t n) {
  FILE *f = fopen(path.c_str(), "wb");
  for (size_t i = 0; i < n; i++) fputc(int('a' + i % 26), f);
  fclose(f);
}

struct read_case {
  const char *name;
  std::string path;
  int64_t limit;
  host_read_bound bound;
  int status;
  int64_t length;   // bytes read on success
  const char *why;  // words of host_read_why
};

TEST(HostRead, RefusalsCutsAndBounds) {
  temp_folder folder("kvd_host_read_");
  const std::string &dir = folder.path;
  write_file(dir + "/small", 100);
  write_file(dir + "/chunks", 100000);
  write_file(dir + "/empty", 0);
  mkfifo((dir + "/fifo").c_str(), 0600);
  symlink("/dev/zero", (dir + "/zero").c_str());
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", dir.c_str());
  ASSERT_EQ(bind(sock, (sockaddr *)&addr, sizeof addr), 0);
  // A kernel file reports size 0 and then gives its bytes: the bound is met
  // while reading.
  std::string kernel = "/proc/self/maps";

  const read_case cases[] = {
      {"whole file", dir + "/small", -1, host_read_bound::refuse, HOST_READ_OK, 100, "was read"},
      {"exactly at the bound", dir + "/small", 100, host_read_bound::refuse, HOST_READ_OK, 100, ""},
      {"one byte over the bound", dir + "/small", 99, host_read_bound::refuse, HOST_READ_TOO_LARGE,
       0, "is larger than 99 bytes"},
      {"cut in whole chunks", dir + "/chunks", 65536, host_read_bound::cut, HOST_READ_OK, 65536,
       ""},
      {"cut past the end", dir + "/chunks", 1 << 20, host_read_bound::cut, HOST_READ_OK, 100000,
       ""},
      {"empty", dir + "/empty", 10, host_read_bound::refuse, HOST_READ_OK, 0, ""},
      {"missing", dir + "/none", -1, host_read_bound::refuse, HOST_READ_CANNOT_OPEN, 0,
       "cannot be opened: No such file or directory"},
      {"folder", dir, -1, host_read_bound::refuse, HOST_READ_FOLDER, 0, "is a folder"},
      {"fifo without a writer", dir + "/fifo", -1, host_read_bound::cut, HOST_READ_NOT_A_FILE, 0,
       "is a FIFO"},
      {"endless device", dir + "/zero", 1000, host_read_bound::cut, HOST_READ_NOT_A_FILE, 0,
       "is a device"},
      {"socket", dir + "/sock", -1, host_read_bound::refuse, HOST_READ_NOT_A_FILE, 0,
       "is a socket"},
      {"kernel file over its bound", kernel, 16, host_read_bound::refuse, HOST_READ_TOO_LARGE, 0,
       "is larger than 16 bytes"},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    pbuffer_owner out(create_empty_buffer(16, 'q'));
    bwrite("kept", 1, 4, out.get());  // what the buffer held stays in front
    host_reader why;
    EXPECT_EQ(host_read_file(c.path.c_str(), out.get(), c.limit, c.bound, &why), c.status);
    EXPECT_EQ(out->length, 4 + c.length);
    EXPECT_EQ(out->cursor, out->length);
    EXPECT_EQ(std::memcmp(out->data, "kept", 4), 0);
    for (uint64_t i = uint64_t(out->length); i < out->capacity; i++) ASSERT_EQ(out->data[i], 0);
    char text[256];
    if (c.why[0]) {
      EXPECT_STREQ(host_read_why(&why, text, sizeof text), c.why);
    }
  }
  // The kernel file is read whole when its bound allows.
  pbuffer_owner maps(create_empty_buffer(16, 'q'));
  EXPECT_EQ(host_read_file(kernel.c_str(), maps.get(), -1, host_read_bound::refuse), HOST_READ_OK);
  EXPECT_GT(maps->length, 16);

  close(sock);
}

// A file that only looks regular (a kernel queue) may have no bytes to give
// yet: its read must fail rather than wait. The descriptor stays
// non-blocking from its open to its last read, and a read that would block
// is refused in words.
TEST(HostRead, ReadsNeverWait) {
  temp_folder folder("kvd_host_read_");
  const std::string &dir = folder.path;
  write_file(dir + "/small", 40000);
  host_reader r;
  ASSERT_EQ(host_read_open(&r, (dir + "/small").c_str()), HOST_READ_OK);
  char chunk[16384];
  for (int64_t n = 1; n > 0;) {
    ASSERT_NE(fcntl(r.fd, F_GETFL) & O_NONBLOCK, 0);
    n = host_read_some(&r, chunk, sizeof chunk);
  }
  EXPECT_EQ(r.got, 40000);
  host_read_close(&r);

  hio_reset();
  hio_fail(HIO_READ, 2, EAGAIN);
  pbuffer_owner out(create_empty_buffer(16, 'q'));
  EXPECT_EQ(host_read_file((dir + "/small").c_str(), out.get(), -1, host_read_bound::refuse, &r),
            HOST_READ_FAILED);
  hio_reset();
  EXPECT_EQ(out->length, 0);
  char text[256];
  EXPECT_STREQ(host_read_why(&r, text, sizeof text), "cannot be read without waiting");
}

}  // namespace
