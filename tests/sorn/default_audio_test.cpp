// Default audio data in new processes: the root builds the tables, later
// processes copy the root's pages (changes included) and share the pages
// nobody wrote until they write them, and every process gets instrument 0
// with its two wavetable slots.
#include <string>
#include <vector>

#include "base/ram_layout.h"
#include "machine/memory.h"
#include "kernel/process_life.h"
#include "tests/kernel/kernel_fixture.h"

using DefaultAudio = kernel_fixture;

TEST_F(DefaultAudio, LaterProcessesCopyTheRootsTables) {
  EXPECT_GE(peek2_proc(root, RAM_WAVE_ROWS + 2 * 768), 32700);  // inverted sine, row 0
  poke2_proc(root, RAM_WAVE_ROWS + 2 * 5, 1234);
  int64_t id = spawn("--");
  ASSERT_GE(id, 2);
  proc *p = get_process(id);
  EXPECT_EQ(peek2_proc(p, RAM_WAVE_ROWS + 2 * 5), 1234);
  for (int32_t a = int32_t(RAM_WAVE_NOISE); a < int32_t(RAM_SIZE); a += 4093)
    ASSERT_EQ(peek_proc(p, a), peek_proc(root, a)) << std::hex << a;
  // Instrument 0: a container with envelope-shaped volume, slots 0 and 1.
  const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x06, 0x20, 0x00, 0x00};
  const uint8_t slots[8] = {0x00, 0xF8, 0x0A, 0xFF, 0x80, 0xF7, 0x0D, 0x01};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(peek_proc(p, int32_t(RAM_DEFAULT_INSTRUMENT) + i), head[i]);
    EXPECT_EQ(peek_proc(p, int32_t(RAM_DEFAULT_INSTRUMENT + INST_WAVETABLE_SLOTS) + i), slots[i]);
  }
}

using DefaultAudioWithoutRoot = workstation_fixture;

// A process created while process 1 is absent builds the tables itself.
TEST_F(DefaultAudioWithoutRoot, ANewProcessBuildsItsOwnTables) {
  procs.next_id = 2;
  proc *p = create_process_from_code("--", "p", "/p.lua", "");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(get_process(PID_ROOT), nullptr);
  EXPECT_GE(peek2_proc(p, RAM_WAVE_ROWS + 2 * 768), 32700);  // inverted sine, row 0
  int nonzero = 0;
  for (int32_t i = 0; i < 64; i++) nonzero += peek2_proc(p, int32_t(RAM_WAVE_NOISE) + 2 * i) != 0;
  EXPECT_GT(nonzero, 60);  // noise
}

// The tables are written whole, byte for byte as they were recorded when each
// sample was written on its own (an FNV-1a hash of the 16-bit samples from the
// noise to the top of memory), and every page they cover is marked written.
TEST_F(DefaultAudio, TablesHoldTheirRecordedSamples) {
  uint64_t h = 0xcbf29ce484222325;
  for (int32_t a = int32_t(RAM_WAVE_NOISE); a < int32_t(RAM_SIZE); a += 2)
    h = (h ^ uint16_t(peek2_proc(root, a))) * 0x100000001b3;
  EXPECT_EQ(h, 0xf0e9cf3b5a8e0461ull);
  for (uint32_t a = RAM_WAVE_NOISE; a < RAM_SIZE; a += PROC_PAGE_SIZE)
    ASSERT_EQ(root->mem.page_flags[a >> 12], PAGE_WRITTEN) << std::hex << a;
}

namespace {

constexpr int32_t first_table_page = int32_t(RAM_WAVE_NOISE / RAM_PAGE_SIZE);
constexpr int32_t table_pages = int32_t((RAM_SIZE - RAM_WAVE_NOISE) / RAM_PAGE_SIZE);

bool page_shared(const proc *p, int32_t page) {
  return (p->mem.shared_page_bits[page / 64] >> (page % 64)) & 1;
}

int32_t shared_table_pages(const proc *p) {
  int32_t n = 0;
  for (int32_t page = first_table_page; page < int32_t(RAM_PAGES); page++)
    n += page_shared(p, page);
  return n;
}

}  // namespace

// Every process shows the same table pages until it writes one: the writer
// gets a copy of its own (which its page bytes counted all along), the others
// keep reading the defaults, and nothing else is shared.
TEST_F(DefaultAudio, TablePagesAreSharedUntilAProcessWritesOne) {
  proc *p = get_process(spawn("--")), *q = get_process(spawn("--"));
  ASSERT_TRUE(p && q);
  for (proc *x : {root, p, q}) {
    EXPECT_EQ(shared_table_pages(x), table_pages);
    for (int32_t page = 0; page < first_table_page; page++) ASSERT_FALSE(page_shared(x, page));
    EXPECT_EQ(x->mem.page_bytes, 65536 + (table_pages + 1) * 4096);  // and instrument 0's page
  }
  for (int32_t page = first_table_page; page < int32_t(RAM_PAGES); page++)
    ASSERT_TRUE(p->mem.own_page[page] == root->mem.own_page[page] &&
                q->mem.page_pointer[page] == root->mem.own_page[page]);

  const int32_t at = int32_t(RAM_WAVE_ROWS) + 2 * 768;  // row 0's maximum
  const int32_t recorded = peek2_proc(root, at);
  EXPECT_GE(recorded, 32700);
  poke2_proc(p, at, 1234);
  EXPECT_EQ(peek2_proc(p, at), 1234);
  EXPECT_EQ(peek2_proc(q, at), recorded);
  EXPECT_EQ(peek2_proc(root, at), recorded);
  EXPECT_EQ(shared_table_pages(p), table_pages - 1);
  EXPECT_EQ(shared_table_pages(q), table_pages);
  EXPECT_EQ(p->mem.page_bytes, 65536 + (table_pages + 1) * 4096);
  // The copy holds the rest of the page as it was.
  for (int32_t a = at & ~4095; a < (at & ~4095) + 4096; a++)
    if (a != at && a != at + 1) {
      ASSERT_EQ(peek_proc(p, a), peek_proc(q, a)) << std::hex << a;
    }

  // A process made after the root wrote a page copies that page and shares the rest.
  poke_proc(root, int32_t(RAM_WAVE_NOISE), 7);
  proc *r = get_process(spawn("--"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(peek_proc(r, int32_t(RAM_WAVE_NOISE)), 7);
  EXPECT_FALSE(page_shared(r, first_table_page));
  EXPECT_EQ(shared_table_pages(r), table_pages - 1);
  EXPECT_EQ(peek_proc(p, int32_t(RAM_WAVE_NOISE)), peek_proc(q, int32_t(RAM_WAVE_NOISE)));
}

// Every way the running process writes its memory gives a shared page a copy
// first, and only the pages it writes.
TEST_F(DefaultAudio, EveryKindOfWriteCopiesASharedPageFirst) {
  const int32_t at = int32_t(RAM_WAVE_ROWS) + 4096 + 100;  // inside a page, away from its ends
  const uint8_t bytes[3] = {1, 2, 3};
  struct {
    const char *what;
    void (*write)(int32_t at, const uint8_t *bytes);
  } cases[] = {
      {"poke", [](int32_t a, const uint8_t *) { poke(a, 1); }},
      {"poke4", [](int32_t a, const uint8_t *) { poke4(uint32_t(a), 0x01010101); }},
      {"memset", [](int32_t a, const uint8_t *) { (void)kvd_memset(a, 1, 3); }},
      {"memcpy from low memory", [](int32_t a, const uint8_t *) { (void)kvd_memcpy(a, 0x100, 3); }},
      {"memcpy within the page", [](int32_t a, const uint8_t *) { (void)kvd_memcpy(a, a + 1, 3); }},
      {"pwrite", [](int32_t a, const uint8_t *b) { kvd_pwrite(cproc, a, b, 3); }},
  };
  for (auto &c : cases) {
    proc *p = get_process(spawn("--"));
    ASSERT_NE(p, nullptr);
    const int32_t before = peek_proc(p, at), next = peek_proc(p, at + 5000);
    set_current_process(p);
    poke(0x100, 1);  // a source byte for the copies
    c.write(at, bytes);
    set_current_process(root);
    EXPECT_NE(peek_proc(p, at), before) << c.what;
    EXPECT_EQ(peek_proc(root, at), before) << c.what;
    EXPECT_EQ(peek_proc(p, at + 5000), next) << c.what;  // the next page, still shared
    EXPECT_FALSE(page_shared(p, at >> 12)) << c.what;
    EXPECT_EQ(shared_table_pages(p), table_pages - 1) << c.what;
  }
}

// Programs writing into the tables through every road the language offers
// (userdata mapped over them whole or in part, copies that overlap or wrap
// round the top of memory, userdata poked into memory, wide pokes across a
// page's end): each sees its own writes, the root and a new process keep the
// shared defaults, and a restart gives the writer the shared defaults again.
TEST_F(DefaultAudio, ProgramsWritingTheTablesChangeOnlyTheirOwnCopy) {
  struct {
    const char *code;   // returns true when the writer sees what it wrote
    int32_t copied;     // table pages it then has copies of
    int32_t new_pages;  // pages it gains outside the tables
  } cases[] = {
      {"local d = peek(0xF80010) local u = userdata('u8', 8192) _map_ram(u, 0xF80000) "
       "poke(0xF80010, 7) memset(0xF81000, 3, 4096) local a, b = u[0x10], u[0x1000] "
       "_unmap_ram(u) return a == 7 and b == 3 and peek(0xF80010) == d",
       0, 0},
      {"local d = peek(0xF80050) local u = userdata('u8', 100) _map_ram(u, 0xF80000) "
       "memset(0xF80000, 5, 8192) _unmap_ram(u) return u[0x50] == 5 and peek(0xF80050) == d "
       "and peek(0xF80070) == 5 and peek(0xF81000) == 5",
       2, 0},
      {"memset(0xF78000, 0, 0x88000) return peek(0xF78000) + peek(0xF9ABCD) + peek(0xFFFFFF) == 0",
       136, 0},
      {"local a, b = peek(0xF80000), peek(0xF82FFF) memcpy(0xF80001, 0xF80000, 0x3000) "
       "return peek(0xF80001) == a and peek(0xF83000) == b",
       4, 0},
      {"local a, b = peek(0xF80001), peek(0xF83000) memcpy(0xF80000, 0xF80001, 0x3000) "
       "return peek(0xF80000) == a and peek(0xF82FFF) == b",
       3, 0},
      {"local b = peek(0xF97FFF) memcpy(0xF80000, 0xF90000, 0x8000) return peek(0xF87FFF) == b", 8,
       0},
      {"local u = userdata('u8', 4096) u:set(0, 9) u:poke(0xF81000) "
       "return peek(0xF81000) == 9 and peek(0xF81001) == 0",
       1, 0},
      {"local u = userdata('i16', 4096) u:peek(0xF81000) u:poke(0xF81001) "
       "return peek2(0xF81001) == u[0]",
       3, 0},
      {"poke8(0xFFFFFC, -1) return peek(0xFFFFFF) == 255 and peek(3) == 255", 1, 0},
      {"poke4(0xF7FFFE, -1) return peek(0xF7FFFE) == 255 and peek(0xF80001) == 255", 2, 0},
      {"memcpy(0x7FF000, 0xFFF000, 0x2000) "
       "return peek(0x7FF000) == peek(0xFFF000) and peek(0x800FFF) == peek(0xFFF)",
       0, 2},
      {"local d = peek(0xF80000) local u = userdata('u8', 8192) _map_ram(u, 0xF80000) "
       "_map_ram(u, 0xF82000) poke(0xF80000, 4) local twice = peek(0xF82000) "
       "_unmap_ram(u, 0xF80000, 4096) poke(0xF80000, 1) "
       "return twice == 4 and peek(0xF82000) == 4 and u[0] == 4 and peek(0xF80000) == 1",
       1, 0},
  };
  for (auto &c : cases) {
    proc *p = get_process(spawn("--"));
    ASSERT_NE(p, nullptr);
    const int64_t bytes = p->mem.page_bytes;
    EXPECT_EQ(eval_in(p, c.code), "true") << c.code;
    EXPECT_EQ(p->mem.page_bytes, bytes + c.new_pages * 4096) << c.code;
    EXPECT_EQ(table_pages - shared_table_pages(p), c.copied) << c.code;
    proc *q = get_process(spawn("--"));
    ASSERT_NE(q, nullptr);
    for (proc *x : {root, q}) {
      EXPECT_EQ(shared_table_pages(x), table_pages) << c.code;
    }
    for (int32_t page = first_table_page; page < int32_t(RAM_PAGES); page++) {
      ASSERT_EQ(q->mem.page_pointer[page], root->mem.own_page[page]) << c.code;
    }
    restart_process(p);
    EXPECT_EQ(shared_table_pages(p), table_pages) << c.code;
    EXPECT_EQ(p->mem.page_bytes, 65536 + (table_pages + 1) * 4096) << c.code;
    kill_process(q);
  }
}

// A full process table, each process writing one byte of a different table
// page: each copies that one page and no more, and its memory figure is that
// of a process that wrote nothing; restarts give the copies back, kills free
// them (the sanitizer build checks nothing shared is freed or written).
TEST_F(DefaultAudio, AFullTableOfProcessesEachWritingOneTableByte) {
  std::vector<proc *> writers;
  while (procs.count < max_processes) {
    proc *p = get_process(spawn("--"));
    ASSERT_NE(p, nullptr);
    const int32_t page = int32_t(writers.size()) % table_pages;
    EXPECT_EQ(eval_in(p, "poke(" + std::to_string((first_table_page + page) * 4096 + 7) +
                             ", 1) return 1"),
              "1");
    writers.push_back(p);
  }
  EXPECT_EQ(get_process(spawn("--")), nullptr);  // the table is full
  EXPECT_EQ(shared_table_pages(root), table_pages);
  for (size_t i = 0; i < writers.size(); i++) {
    proc *p = writers[i];
    const int32_t page = first_table_page + int32_t(i) % table_pages;
    ASSERT_FALSE(page_shared(p, page)) << i;
    ASSERT_EQ(shared_table_pages(p), table_pages - 1) << i;
    ASSERT_EQ(peek_proc(p, page * 4096 + 7), 1) << i;
    ASSERT_EQ(p->mem.page_bytes, 65536 + (table_pages + 1) * 4096) << i;
  }
  for (size_t i = 0; i < 40; i++) {
    restart_process(writers[i]);
    ASSERT_EQ(shared_table_pages(writers[i]), table_pages) << i;
    kill_process(writers[i + 100]);
  }
  EXPECT_EQ(procs.count, max_processes - 40);
  const int32_t page = first_table_page + 41 % table_pages;
  EXPECT_EQ(peek_proc(writers[41], page * 4096 + 7), 1);
  EXPECT_EQ(peek_proc(writers[0], first_table_page * 4096 + 7),
            peek_proc(root, first_table_page * 4096 + 7));
}
