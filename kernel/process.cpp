// The process manager: a table of 512 slots kept compact from slot 0. Each
// record is allocated on its own and the table holds pointers, so compacting
// moves pointers, never records: `cproc` and the callers saved by nested
// slices stay valid while slots and `get_process_by_index` follow the table.
#include "machine/process.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/cpu_budget.h"
#include "base/debug_log.h"
#include "base/klog.h"
#include "base/os_time.h"
#include "base/pbuffer.h"
#include "base/ram_layout.h"
#include "machine/alloc.h"
#include "machine/app.h"
#include "machine/memory.h"
#include "machine/message.h"
#include "lang/libset.h"
#include "lang/lua_api.h"
#include "lang/state_fill.h"
#include "userdata/udata.h"
#include "gfx/print.h"
#include "gfx/ud_metatable.h"
#include "sorn/audio_owner.h"
#include "sorn/sorn.h"
#include "pdisk/cart_mount.h"
#include "anywhen/anywhen.h"
#include "host/fetch.h"
#include "host/os_host.h"
#include "host/sockets.h"
#include "kernel/api.h"
#include "kernel/keep_alive.h"
#include "kernel/process_life.h"
#include "kernel/slice.h"

static bool resetting;  // processes_init is emptying the table

static void copy_text(char *dst, size_t cap, const char *src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

udata *get_null_sprite() {
  alignas(8) static uint8_t block[sizeof(udata) + 16 * 16];
  udata *ud = reinterpret_cast<udata *>(block);
  ud->utype = UTYPE_U8;
  ud->dims = 2;
  ud->width = 16;
  ud->height = 16;
  return ud;
}

// The libraries and the API of a new state, registered under protection: an
// allocation that fails here ends the creation instead of the program.
static int register_state_functions(lua_State *L) {
  // The globals table is sized once for every name registered below, so it
  // is never rehashed on the way.
  lang_reserve_globals(L, lang_library_globals + (int)api_row_count + host_public_function_count +
                              1 /* USERDATA */ + socket_public_function_count);
  lang_openlibs(L);
  api_add_c_functions(L);
  host_add_public_c_functions(L);
  add_userdata_metatable_functions(L);
  socket_add_public_c_functions(L);
  lang_release_collector(L);
  return 0;
}

// A creation that failed after p's state was opened: the state and its
// chunks are released and the previous current process is current again.
static int abandon_state(proc *p, proc *previous) {
  lua_close(p->L);
  alloc_state_closed(p);
  p->L = nullptr;
  p->keeper = nullptr;
  cproc = previous;
  return 1;
}

int init_process(proc *p, int64_t id, const char *code, size_t code_len, const char *name,
                 const char *path, const char *env) {
  p->id = id;
  copy_text(p->name, sizeof p->name, name);
  copy_text(p->prog_path, sizeof p->prog_path, path);
  copy_text(p->env, sizeof p->env, env);
  p->env_given = p->env[0] != 0;
  if (std::strncmp(p->prog_path, "/system/", 8) == 0) p->flags |= 1;
  if (p->env_given) p->flags |= 2;
  if (std::strcmp(p->prog_path, "/system/apps/terminal.lua") == 0) p->flags &= ~1;
  p->parent_id = cproc ? cproc->id : 0;
  // A sandbox's descendants draw on its family's shares.
  p->family_id = p->env_given && cproc && cproc->env_given ? cproc->family_id : id;
  p->priority = 1.0;
  copy_text(p->pwd, sizeof p->pwd, "/");

  proc *previous = cproc;
  cproc = p;  // its allocations are charged to it
  lua_State *L = lua_newstate(l_alloc, p);
  if (!L) {
    alloc_state_closed(p);
    cproc = previous;
    return 1;
  }
  p->L = L;
  // Everything made from here to the program's loading is kept for good:
  // the collector would find no garbage in it.
  lang_hold_collector(L);
  // The keeper goes first, at the bottom of the main stack, below the
  // program's main function.
  bool kept = keep_alive_open(p);
  if (kept) lua_pushcfunction(L, register_state_functions);
  if (!kept || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    klog("could not set up the process's state. ** could not create process **\n");
    return abandon_state(p, previous);
  }

  // The text is kept with 16 zero bytes after it.
  p->source = code_len <= SIZE_MAX - 16 ? (char *)alloc_host_block(code_len + 16) : nullptr;
  if (!p->source) {
    klog("no memory for the program text. ** could not create process **\n");
    return abandon_state(p, previous);
  }
  std::memcpy(p->source, code, code_len);
  std::memset(p->source + code_len, 0, 16);
  p->source_len = code_len;

  char chunkname[256];
  std::snprintf(chunkname, sizeof chunkname, "@%s", p->name);
  // Text only: a precompiled chunk could break the interpreter's invariants.
  if (luaL_loadbufferx(L, p->source, code_len, chunkname, "t") != LUA_OK) {
    const char *msg = lua_tostring(L, -1);
    std::string message = msg ? msg : "?";
    report_error("*syntax error");
    report_error(message.c_str());
    klog("syntax error. ** could not create process **\n");
    klog("%s\n", message.c_str());
    std::free(p->source);
    p->source = nullptr;
    return abandon_state(p, previous);
  }

  p->message_buffer = create_empty_buffer(message_queue_first_capacity, 'r');
  proc_memory_init(p);
  p->state = 0;
  generate_default_wavetable(p);
  generate_default_audio_data(p);
  if (previous) cproc = previous;
  return 0;
}

// Slots 0 .. procs.count - 1 hold records in the order of their ids, every
// later slot is empty.
[[maybe_unused]] static bool process_table_is_compact() {
  if (procs.count < 0 || procs.count > max_processes) return false;
  for (int32_t i = 0; i < max_processes; i++)
    if ((procs.slot[i] != nullptr) != (i < procs.count)) return false;
  for (int32_t i = 1; i < procs.count; i++)
    if (procs.slot[i - 1]->id >= procs.slot[i]->id) return false;
  return true;
}

proc *create_process_from_code(const char *code, const char *name, const char *path,
                               const char *env) {
  if (procs.next_id <= PROCESS_CREATIONS_LOGGED)
    klog("creating process %d %s %s\n", (int)procs.next_id, name ? name : "", path ? path : "");
  else if (procs.next_id == PROCESS_CREATIONS_LOGGED + 1)
    klog("creating process %d %s %s (later creations are not logged)\n", (int)procs.next_id,
         name ? name : "", path ? path : "");
  int64_t id = procs.next_id++;  // every attempt uses up an id
  if (procs.count >= max_processes) {
    klog("process table full\n");
    return nullptr;
  }
  proc *p = proc_record_new();
  if (!p) return nullptr;
  int32_t slot = procs.count++;
  procs.slot[slot] = p;
  if (init_process(p, id, code ? code : "", code ? std::strlen(code) : 0, name, path, env) != 0) {
    if (id > PROCESS_CREATIONS_LOGGED)
      klog("could not create process %d %s %s\n", (int)id, name ? name : "", path ? path : "");
    procs.slot[slot] = nullptr;
    procs.count--;
    proc_record_delete(p);
    return nullptr;
  }
  INVARIANT(process_table_is_compact());
  return p;
}

void free_process(proc *p) {
  if (!p) return;
  if (app.exclusive_process == p->id) app.exclusive_process = 0;
  if (app.audio_owner == p->id) app.audio_owner = 0;
  if (p->L) {
    proc *previous = cproc;
    cproc = p;  // the frees are counted against it
    // Finalisers run here: while they do, the state counts as running, so
    // they cannot resume, restart or remove the process being closed.
    // They also get a budget of their own, so one that never returns ends
    // with an error (a warning) even outside a slice, as in a reboot; the
    // cycles they use are then charged as before.
    p->slice_depth++;
    cpu_slice_saved saved = cpu_slice_enter(0, 0);
    lua_close(p->L);
    int32_t used = cpu_budget.cycles;
    cpu_slice_leave(saved);
    cpu_counter_add(cpu_budget.cycles, used);
    p->slice_depth--;
    p->L = nullptr;
    keep_alive_forget(p);
    alloc_state_closed(p);
    p->pending_op = pending_none;
    cproc = previous;
  }
  proc_memory_free(p);
  destroy_print_buffer(&p->print);
  destroy_buffer(p->message_buffer);
  p->message_buffer = nullptr;
  std::free(p->source);
  p->source = nullptr;
  delete_sockets_by_process((int32_t)p->id);
  gurl_cancel_jobs_of(p->id);
  prune_process_mounts(p->id);
}

// The process above p for its debt: its parent while that lives, else the
// one recorded when the parent went.
static int64_t payer_above(const proc *p) {
  return get_process(p->parent_id) ? p->parent_id : p->debt_heir_id;
}

proc *debt_heir(const proc *p) {
  // Restarts may make parents into a loop: the walk is bounded by the table.
  int64_t id = payer_above(p);
  for (int32_t step = 0; step < max_processes && id != 0 && id != PID_ROOT; step++) {
    proc *a = get_process(id);
    if (!a || a == procs.root) return nullptr;
    if (a != p) return a;
    id = payer_above(a);
  }
  return nullptr;
}

// p is being removed: those who would have passed their debt to p pass it
// to p's heir from now on, so an orphan's debt is not lost with its parent.
static void hand_on_debt_heirs(const proc *p) {
  proc *heir = debt_heir(p);
  int64_t heir_id = heir ? heir->id : 0;
  for (int32_t i = 0; i < procs.count; i++) {
    proc *q = procs.slot[i];
    if (q != p && (q->parent_id == p->id || q->debt_heir_id == p->id)) q->debt_heir_id = heir_id;
  }
}

void pass_debt_to_heir(const proc *p, int64_t cycles) {
  if (cycles <= 0) return;
  if (proc *heir = debt_heir(p)) cpu_counter_add(heir->debt, cycles);
}

// Accounted heap bytes of a state that closing it frees for one cycle:
// each block is visited and freed, about a nanosecond a byte at most.
static constexpr int64_t close_bytes_per_cycle = 64;

// What p leaves unpaid as it goes: its debt, and the closing of its state,
// which frees every block of its heap.
static int64_t unpaid_at_removal(const proc *p) {
  return int64_t(p->debt) + (p->L ? p->heap_bytes / close_bytes_per_cycle : 0);
}

// Runs p's program again in its record, with parent as its parent.
static void restart_process_now(proc *p, int64_t parent) {
  // The old run's text is handed over, not copied: it can be as large as a
  // process's memory.
  char *source = p->source;
  size_t source_len = source ? p->source_len : 0;
  p->source = nullptr;
  std::string name = p->name, path = p->prog_path, env = p->env;
  int64_t id = p->id;
  // The new run starts afresh and what the old one owed goes up the family;
  // with nobody there to pay it (a child of the root) it stays with the new
  // run, or a process could drop its debt by restarting itself.
  int32_t debt = debt_heir(p) ? 0 : p->debt;
  pass_debt_to_heir(p, unpaid_at_removal(p));
  // the RAM files it wrote stay, and stay charged to the same id
  int64_t file_bytes = p->file_bytes;
  int64_t family = p->family_id;  // a restart keeps its family's shares
  audio_owner_restart(id);
  free_process(p);
  proc_record_clear(p);
  int failed = init_process(p, id, source ? source : "", source_len, name.c_str(), path.c_str(),
                            env.c_str());
  std::free(source);
  p->file_bytes = file_bytes;
  p->family_id = family;
  p->debt = debt;
  p->parent_id = parent;
  if (!failed) poke_proc(p, RAM_PROCESS_FLAGS, PFLAG_INCREMENTAL_GC);
}

void restart_process(proc *p) {
  if (!p) return;
  if (p == procs.root) {  // the root's own program is the boot script: reboot
    app.reboot_request = 1;
    if (p->pending_op == pending_restart) p->pending_op = pending_none;
    return;
  }
  // The process that asks for the restart becomes the parent (it hears of
  // the new run's end); a process restarting itself keeps its parent.
  int64_t parent = cproc && cproc != p ? cproc->id : p->parent_id;
  if (p->slice_depth > 0) {  // its Lua state is running: restart when its slice ends
    if (p->pending_op != pending_kill) {
      p->pending_op = pending_restart;
      p->restart_parent_id = parent;
    }
    return;
  }
  restart_process_now(p, parent);
}

void finish_pending_restart(proc *p) { restart_process_now(p, p->restart_parent_id); }

bool process_reaches(const proc *caller, const proc *target) {
  if (!target) return false;
  if (!caller || !caller->env_given) return true;
  // A family is the first sandboxed process and every process started under
  // it: the first reaches all of them, whatever became of their parents.
  if (caller->family_id == caller->id && target->family_id == caller->id) return true;
  // Up the line of parents; a restart may have made a loop, so the walk is
  // bounded by the table's size. A line broken by a removed parent ends.
  // The caller pays a cycle a step: a sandbox's own deep line of
  // descendants makes the walk long.
  const proc *p = target;
  int32_t steps = 0;
  for (; p && p != caller && p->parent_id != 0 && steps < procs.count; steps++)
    p = get_process(p->parent_id);
  if (steps > 0) spend_cpu(steps);
  return p == caller;
}

proc *reachable_process(int64_t id) {
  proc *p = get_process(id);
  return process_reaches(cproc, p) ? p : nullptr;
}

void kill_process_by_index(int32_t slot) {
  if (slot < 0 || slot >= procs.count) return;
  proc *p = procs.slot[slot];
  if (p->slice_depth > 0) {  // its Lua state is running: remove it when its slice ends
    p->pending_op = pending_kill;
    return;
  }
  if (p == procs.root && !resetting) slice_fatal_error(SLOT_KERNEL, "root process removed");
  if (!resetting) {
    pass_debt_to_heir(p, unpaid_at_removal(p));
    hand_on_debt_heirs(p);
  }
  if (p->parent_id != 0) {
    if (proc *parent = get_process(p->parent_id)) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "{event=\"child_completed\",_from=2,_sent_t=%lld,proc_id=%lld}",
                    (long long)os_get_time(), (long long)p->id);
      send_process_message_string(parent, text);
    }
  }
  free_process(p);
  slot = get_process_slot(p);  // finalisers may have removed other processes
  std::memmove(&procs.slot[slot], &procs.slot[slot + 1],
               sizeof(procs.slot[0]) * (size_t)(procs.count - slot - 1));
  procs.count--;
  procs.slot[procs.count] = nullptr;
  INVARIANT(process_table_is_compact());
  if (cproc == p) cproc = nullptr;
  proc_record_delete(p);
}

void kill_process_by_id(int64_t id) {
  for (int32_t i = 0; i < procs.count; i++)
    if (procs.slot[i]->id == id) return kill_process_by_index(i);
}

void kill_process(proc *p) {
  if (p) kill_process_by_index(get_process_slot(p));
}

void processes_init() {
  resetting = true;
  // Last slot first; finalisers run by the removals may create processes.
  while (procs.count > 0) kill_process_by_index(procs.count - 1);
  resetting = false;
  process_table_reset();
  cproc = nullptr;
  // The video mode is read from process 3's memory every frame: with no
  // process 3 the picture is full size, so there is no mode to reset here.
}
