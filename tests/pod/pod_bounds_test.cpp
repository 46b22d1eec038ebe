// Hostile texts and values inside a process: reading and writing stop at
// what the process may still hold, and fail with the empty result. Each
// bomb runs in a child process, whose time and peak memory are printed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <lz4hc.h>

#include "base/sanitizer.h"
#include "pod/pod_read.h"
#include "pod/pod_write.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

void put_u32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += char(v >> (8 * i));
}

// An LZ4 length field past its 4-bit nibble: 255s, then the rest.
void put_length(std::string &s, uint64_t extra) {
  for (; extra >= 255; extra -= 255) s += char(255);
  s += char(extra);
}

// The lz4 form of head + (the `period` bytes before it, repeated to `run`
// bytes) + tail, as one hand-made LZ4 block: a few bytes that claim many.
std::string lz4_repeating(const std::string &head, int period, uint64_t run,
                          const std::string &tail) {
  std::string block;
  uint64_t lit = head.size(), match = run - 4;
  block += char((lit < 15 ? lit : 15) << 4 | (match < 15 ? match : 15));
  if (lit >= 15) put_length(block, lit - 15);
  block += head;
  block += char(period), block += char(period >> 8);
  if (match >= 15) put_length(block, match - 15);
  block += char((tail.size() < 15 ? tail.size() : 15) << 4);  // the last sequence: literals only
  if (tail.size() >= 15) put_length(block, tail.size() - 15);
  block += tail;
  std::string form("lz4\0", 4);
  put_u32(form, uint32_t(block.size()));
  put_u32(form, uint32_t(head.size() + run + tail.size()));
  return form + block;
}

// The lz4 form of a text made here (for small inner texts).
std::string lz4_of(const std::string &text) {
  std::string block(size_t(LZ4_compressBound(int(text.size()))), '\0');
  int c = LZ4_compress_HC(text.data(), block.data(), int(text.size()), int(block.size()), 9);
  std::string form("lz4\0", 4);
  put_u32(form, uint32_t(c));
  put_u32(form, uint32_t(text.size()));
  return form + block.substr(0, size_t(c));
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  out.reserve(s.size() * size_t(n));
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// "{" + "{}," x n + "}" through one lz4 block.
std::string empty_tables(uint64_t n) { return lz4_repeating("{{},", 3, 3 * (n - 2), "{},}"); }

struct PodBounds : kernel_fixture {
  // Runs body in a child process: the values it pushed (-1 when it did not
  // end normally); prints its CPU time and peak memory under name.
  int in_child(const char *name, const std::function<int()> &body) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    double ms = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("[bomb] %-28s %8.1f ms CPU  peak %6.1f MB (test before: %.1f MB)\n", name, ms,
                use.ru_maxrss / 1024.0, self.ru_maxrss / 1024.0);
    peak_kb = use.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int read_in_child(const char *name, const std::string &text) {
    return in_child(name,
                    [&] { return destringify_object(root->L, text.data(), int64_t(text.size())); });
  }
  long peak_kb = 0;
};

// Far below what any of them would take unbounded (265 MB to 9 GB), far
// above what one process may hold.
constexpr long peak_bound_kb = 700 * 1024;

TEST_F(PodBounds, ReaderBombsFailWithinTheProcessLimit) {
  // The hand-made block is sound: a small one reads as its tables.
  ASSERT_EQ(
      destringify_object(root->L, empty_tables(1000).data(), int64_t(empty_tables(1000).size())),
      1);
  EXPECT_EQ(lua_rawlen(root->L, -1), 1000u);
  lua_settop(root->L, 0);

  std::string quoted = "\"" + std::string(3'000'000, 'q') + "\",";
  struct {
    const char *name;
    std::string text;
  } bombs[] = {
      {"89M empty tables via lz4", empty_tables(89'000'000)},
      {"3M empty tables, plain", "{" + repeat("{},", 3'000'000) + "}"},
      {"255M blanks", lz4_repeating("    ", 1, 255u << 20, "    1")},
      {"255M zeros", lz4_repeating(std::string(4, '\0'), 1, 255u << 20, std::string(5, '\0'))},
      {"255M string", lz4_repeating("\"aaaa", 1, 255u << 20, "aaaa\"")},
      {"lz4 in lz4", lz4_of(lz4_repeating("    ", 1, 200u << 20, "    1"))},
      {"20 x 3M quoted strings", "{" + repeat(quoted, 20) + "}"},
  };
  for (auto &b : bombs) {
    EXPECT_EQ(read_in_child(b.name, b.text), 0) << b.name;
    EXPECT_LT(peak_kb, peak_bound_kb) << b.name;
  }
#ifndef KVD_UNDER_ASAN  // some 700 MB: too much beside the sanitizer's own
  // Outside a process the host's own bound holds (256 MiB of Lua values).
  cproc = nullptr;
  EXPECT_EQ(read_in_child("89M empty tables, no process", bombs[0].text), 0);
  EXPECT_LT(peak_kb, 1024 * 1024);
  cproc = root;
#endif
}

TEST_F(PodBounds, WriterStopsAtWhatTheCallerCanHold) {
  EXPECT_EQ(root_eval("return #pod({string.rep('y', 4000000)})"), "4000004");
  // The root holds all but 2 MiB of its limit, so the writer meets the
  // limit early; 41 tables, each shared twice at every level: 2^40 strings
  // to write.
  root_eval("collectgarbage()");
  int64_t fill = memory_room_left() - (2 << 20);
  ASSERT_GT(fill, 0);
  std::string r = root_eval("filler = string.rep('f', " + std::to_string(fill) +
                            ") t = {'x'} for i = 1, 40 do t = {t, t} end "
                            "local a, why = pod(t) local b, why2 = pod(t, 2) "
                            "return tostring(a) .. ' ' .. tostring(b) .. ' ' .. why");
  EXPECT_EQ(r, "nil nil pod: the text would not fit in memory");
  root_eval("collectgarbage()");
  EXPECT_LT(memory_room_left(), 3 << 20);
  int got = in_child("pod of 2^40 shared strings", [&] {
    lua_State *L = root->L;
    lua_getglobal(L, "t");
    pbuffer_owner b(create_empty_buffer(16, 'p'));
    return stringify_object(L, -1, b.get(), 0, 0) == -1 && b->length == 0 ? 0 : 1;
  });
  EXPECT_EQ(got, 0);
  EXPECT_LT(peak_kb, peak_bound_kb);
}

}  // namespace
