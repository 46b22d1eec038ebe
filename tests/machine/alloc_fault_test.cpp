// Every allocation of a process's Lua state is made to fail in turn, over
// creating the process and running a slice that sends a message and round-
// trips a value through pod: each time the process is either not created,
// ends cleanly, or is removed, and the kernel's tables stay consistent (the
// sanitizer build also checks that nothing leaks). The program text's copy,
// in host memory outside the process's heap, fails the same way; the
// largest text a process can hand over still starts.
#include <cstring>
#include <string>

#include "base/pbuffer.h"
#include "base/ram_layout.h"
#include "machine/alloc.h"
#include "machine/memory_room.h"
#include "kernel/process_life.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/test_log.h"

namespace {

const char *const program = R"(
  local t = {}
  for i = 1, 40 do t[i] = {n = i, s = "item" .. i} end
  send_message(1, {event = "probe", count = #t})
  local v = unpod(pod({a = 1, b = {2, 3}, c = "text"}))
  assert(v.b[2] == 3)
)";

struct alloc_fault_test : kernel_fixture {
  // Creates the program (with fail_at as given) and runs it for one frame;
  // the number of allocations attempted.
  int64_t run_with_failure_at(int64_t fail_at) {
    // Slots 0 and 1 and ids below 4 are the system's: fill them first so that
    // the program is an ordinary user process.
    while (procs.next_id < PID_FIRST_USER) EXPECT_NE(spawn("-- filler"), 0);
    int32_t before = procs.count;
    alloc_faults = {0, fail_at, false, 0};
    proc *p = create_process_from_code(program, "probe", "/probe.lua", "");
    if (!p) {
      EXPECT_EQ(procs.count, before) << "failed creation left a record, N=" << fail_at;
    } else {
      int64_t id = p->id;
      prepare_processes_for_frame();
      run_process_slice(p, 1.0);
      update_processes_after_frame();
      if (proc *q = get_process(id)) {
        EXPECT_NE(q->state, 0) << "did not end, N=" << fail_at;
      }
    }
    int64_t attempts = alloc_faults.attempts;
    alloc_faults = {};
    // The root's queue holds whole messages only.
    const pbuffer *q = root->message_buffer;
    EXPECT_TRUE(q->length == 0 || q->data[q->length - 1] == 0) << "N=" << fail_at;
    for (int32_t i = 0; i < max_processes; i++)
      EXPECT_EQ(procs.slot[i] != nullptr, i < procs.count) << "slot " << i << ", N=" << fail_at;
    return attempts;
  }
};

TEST_F(alloc_fault_test, EachFailedAllocationLeavesTheSystemConsistent) {
  int64_t total = run_with_failure_at(0);
  ASSERT_GT(total, 100);
  EXPECT_GE(root->message_buffer->length, 1) << "the program's message was not sent";
  for (int64_t n = 1; n <= total && !HasFailure(); n++) {
    TearDown();
    SetUp();
    run_with_failure_at(n);
  }
  std::printf("each of %lld allocations failed in turn\n", (long long)total);
}

TEST_F(alloc_fault_test, NoMemoryForTheProgramTextFailsTheCreation) {
  while (procs.next_id < PID_FIRST_USER) ASSERT_NE(spawn("-- filler"), 0);
  // A creation that succeeds tells which attempt copies the text.
  alloc_faults = {};
  proc *p = create_process_from_code(program, "probe", "/probe.lua", "");
  ASSERT_NE(p, nullptr);
  int64_t copy_attempt = alloc_faults.host_block_attempt;
  ASSERT_GT(copy_attempt, 0);
  kill_process_by_id(p->id);
  int32_t before = procs.count;
  int64_t next_id = procs.next_id;
  size_t mark = test_log_end();
  alloc_faults = {0, copy_attempt, false, 0};
  EXPECT_EQ(create_process_from_code(program, "probe", "/probe.lua", ""), nullptr);
  alloc_faults = {};
  EXPECT_EQ(procs.count, before);
  EXPECT_EQ(procs.next_id, next_id + 1) << "the failed attempt uses up an id";
  EXPECT_EQ(cproc, root);
  EXPECT_NE(test_log_since(mark).find("could not create process"), std::string::npos)
      << test_log_since(mark);
  // Nothing is left half made: the next creation runs as usual.
  p = create_process_from_code(program, "probe", "/probe.lua", "");
  ASSERT_NE(p, nullptr);
  auto queued = root->message_buffer->length;
  prepare_processes_for_frame();
  run_process_slice(p, 1.0);
  update_processes_after_frame();
  EXPECT_GT(root->message_buffer->length, queued);
}

// No Lua string, and so no program text a process hands over, is larger
// than a process's memory with its headroom: a text that large is copied
// whole and runs.
TEST_F(alloc_fault_test, TheLargestProgramTextStarts) {
  const size_t size = size_t(memory_limit + alloc_headroom);
  const std::string tail = "\nsend_message(1, {event = \"large\"})\n";
  const std::string line = "-- " + std::string(60, 'c') + "\n";
  std::string code;
  code.reserve(size);
  while (code.size() + line.size() + tail.size() <= size) code += line;
  code.append(size - code.size() - tail.size(), '-');
  code += tail;
  ASSERT_EQ(code.size(), size);
  proc *p = create_process_from_code(code.c_str(), "large", "/large.lua", "");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->source_len, size);
  EXPECT_EQ(std::memcmp(p->source, code.data(), size), 0);
  EXPECT_EQ(p->source[size], 0);
  auto queued = root->message_buffer->length;
  prepare_processes_for_frame();
  run_process_slice(p, 1.0);
  update_processes_after_frame();
  EXPECT_GT(root->message_buffer->length, queued) << "the large program did not run";
}

}  // namespace
