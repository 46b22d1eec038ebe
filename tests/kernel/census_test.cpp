// A census of every function a process reaches (its globals, the library
// tables and the records' metatable), each called once with its worst legal
// arguments from a sandboxed process, in code that cannot yield, at the
// start of a frame. A call either ends within HOSTILE_CALL_MS of CPU or is
// charged at least the CPU it took (never more than five times that bound),
// both loosely, for a busy host;
// none is charged less than a fixed share of its CPU. A function
// registered without a row here fails the census.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/kernel_fixture.h"
#include "tests/support/cpu_clock.h"

namespace {

// One or more functions (space-separated names: "string.lower", ":sort" for
// a record's method) called by `call` with `$` standing for the function;
// `setup` makes the call's data first, unmeasured.
struct census_row {
  const char *names, *setup, *call;
};

// Data the rows share.
#define TEXT    "A = ('a'):rep(8 << 20)"
#define LIST    "A = {} for i = 1, 500000 do A[i] = i end"
#define DEEP    "A = {} local t = A for i = 1, 100000 do t[1] = {} t = t[1] end"
#define REC     "A = userdata('u8', 2048, 2048)"
#define F64     "A = userdata('f64', 1 << 20) for i = 0, (1 << 20) - 1, 97 do A[i] = i * 0.37 end"
#define I32     "A = userdata('i32', 1 << 20)"
#define MAT     "A = userdata('f64', 512, 512) B = userdata('f64', 512, 512)"
#define STACK   "B = {} for i = 1, 100000 do B[i] = 65 end"
#define NUMERAL "A = ('9'):rep(8 << 20)"
#define MAXI    "math.maxinteger"

const census_row rows[] = {
    // Lists.
    {"deli", LIST, "$(A, 1)"},
    {"add", LIST, "$(A, 0, 1)"},
    {"del count", LIST, "$(A, -1)"},
    {"time t _yielded_to_escape_slice pid _pwd pwd _get_process_list _read_message btn btnp "
     "_get_userland_clipboard_text _update_buttons cls _get_process_display_size _process_state "
     "_flip flip",
     "", "$()"},
    {"stat", "", "for i = 0, 1000 do $(i) end"},
    {"date", "A = ('%c'):rep(4 << 20) date('%c')", "$(A)"},
    // Drawing over the whole of a large target.
    {"fillp pset pget fset fget mset mget camera clip cursor color pal palt spr sspr _set_spr", "",
     "$(" MAXI ", " MAXI ", " MAXI ", " MAXI ")"},
    {"rectfill rect ovalfill oval rrect rrectfill line",
     "_set_draw_target(userdata('u8', 2048, 2048))", "$(-10000, -10000, 10000, 10000, 7)"},
    {"circfill circ", "_set_draw_target(userdata('u8', 2048, 2048))", "$(1024, 1024, 10000, 7)"},
    {"tline3d", "_set_draw_target(userdata('u8', 2048, 2048)) B = userdata('u8', 2048, 2048)",
     "$(B, -10000, 5, 10000, 2000, 0, 0, 2048, 2048)"},
    {"_draw_map", "_set_draw_target(userdata('u8', 2048, 2048)) B = userdata('i16', 1024, 1024)",
     "$(B, 0, 0, 0, 0, 1024, 1024)"},
    {"blit", REC " B = userdata('u8', 2048, 2048)", "$(A, B)"},
    {"_print_q7scii", "_set_draw_target(userdata('u8', 2048, 2048)) A = ('a'):rep(1 << 20)",
     "$(A, 0, 0)"},
    {"_printh printh", TEXT, "$(A)"},
    // Taking the audio from its owner is paid once, before the loop.
    {"note sfx music", "note(60)", "$(" MAXI ", 0, " MAXI ", " MAXI ")"},
    {"unpod", "A = '{' .. ('1,'):rep(4 << 20) .. '}'", "$(A)"},
    {"apply_delta", TEXT " B = ('\\0'):rep(1 << 20)", "$(A, B)"},
    {"store _store_local", TEXT, "$('/ram/census.txt', A)"},
    {"_cache_fetch", "", "$(('x'):rep(4096))"},
    {"_fetch_anywhen _list_anywhen_by_day _list_anywhen_by_loc _list_anywhen_folder_moment", "",
     "$('/ram/census.txt', " MAXI ")"},
    {"_fetch_remote_result", "", "$(" MAXI ")"},
    {"_mkdir mkdir cp _fcopy _fdelete", "", "$('/ram/census.txt', '/ram/census2.txt')"},
    {"send_message _send_message", TEXT, "$(pid(), {data = A})"},
    {"chr", "A = {} for i = 1, 100000 do A[i] = 65 end", "$(table.unpack(A))"},
    {"ord", TEXT, "$(A, 1, 200000)"},
    {"tokenoid", "A = ('a = b + 1 '):rep(1 << 19)", "$(A)"},
    {"rnd srand abs sgn max min mid sqrt cos sin atan2 flr ceil", "",
     "$(" MAXI ", math.mininteger, -0.0)"},
    {"userdata", "", "$('u8', 4096, 4096)"},
    {"vec", "A = {} for i = 1, 100000 do A[i] = i end", "$(table.unpack(A))"},
    {"get", F64, "$(A, 0, 1 << 20)"},
    {"set", F64 " B = {} for i = 1, 100000 do B[i] = i end", "$(A, 0, table.unpack(B))"},
    {"burn", "", "$(100000)"},
    {"split", "A = ('a,'):rep(1 << 20)", "$(A, ',', true)"},
    {"_ext _path _hloc", "A = ('a/'):rep(2 << 20)", "$(A)"},
    {"_set_userland_clipboard_text", TEXT, "$(A)"},
    {"_create_process_from_code", "A = ('a = 1 '):rep(1 << 20)",
     "_kill_process($(A, 'child', '/c.lua'))"},
    {"_run_process_slice _kill_process _close_process_host_resources _blit_process_video", "",
     "$(999999, 1.0)"},
    {"_halt", "", "$(0)"},
    {"_mount mount", "", "$('/ram/census_mount', '/ram/census_mount')"},
    {"_set_draw_target _map_ram _unmap_ram _set_host_window_icon", REC, "$(A, 0x100000)"},
    {"_apply_system_settings", "", "$({volume = 1})"},
    {"_signal", "", "for _, n in ipairs({15, 22, 23, 38, 43, 44, 46, 47}) do $(n) end"},
    {"_warp_mouse", "", "$(" MAXI ", " MAXI ")"},
    {"_set_host_window_title", TEXT, "$(A)"},
    {"_md5 _crc", TEXT, "$(A)"},
    {"_strindex", TEXT, "$(A, " MAXI ")"},
    {"peek peek2 peek4 peek8", "", "$(0, 1 << 20)"},
    {"poke poke2 poke4 poke8", "A = {} for i = 1, 100000 do A[i] = i end", "$(0, table.unpack(A))"},
    {"_ppeek _ppeek4", "", "$(pid(), 0, 1 << 20)"},
    {"memcpy", "", "$(0, 0x800000, 0x800000)"},
    {"memset", "", "$(0, 7, 0x1000000)"},
    {"_fetch_remote", "A = ('a'):rep(1 << 20)", "$('http://127.0.0.1:9/' .. A)"},
    {"_open_host_path", "", "$('/ram/census_nothing')"},
    {"_get_host_clipboard_text _req_host_clipboard_text", "", "$()"},
    {"_create_tcp_socket _create_udp_socket", "", "$(9, '127.0.0.1')"},
    {"_accept_socket _read_socket _close_socket _sock_status", "", "$(1, 1 << 24)"},
    {"_write_socket", TEXT, "$(1, A)"},
    // The string library over the longest text.
    {"string.len string.lower string.upper string.reverse utf8.len", TEXT, "$(A)"},
    {"string.sub", TEXT, "$(A, 2)"},
    {"string.rep", "", "$('ab', 4 << 20)"},
    {"string.byte utf8.codepoint", TEXT, "$(A, 1, 100000)"},
    {"string.char utf8.char", STACK, "$(table.unpack(B))"},
    {"string.format", "A = ('\\\\'):rep(4 << 20)", "$('%q', A)"},
    {"string.find string.match", TEXT, "$(A, '.-b')"},
    {"string.gmatch", TEXT, "for m in $(A, '.-b') do end"},
    {"string.gsub", TEXT, "$(A, '.', '%0')"},
    {"string.pack", TEXT, "$('s4', A)"},
    {"string.unpack", "A = string.pack('s4', ('a'):rep(8 << 20))", "$('s4', A)"},
    {"string.packsize", "A = ('i16'):rep(1 << 20)", "$(A)"},
    {"utf8.offset", TEXT, "$(A, 8 << 20)"},
    {"utf8.codes", TEXT, "for p, c in $(A) do end"},
    // The table library over the longest list.
    {"table.concat", "A = {} for i = 1, 500000 do A[i] = 'abcdefgh' end", "$(A)"},
    {"table.unpack table.remove", LIST, "$(A, 1)"},
    {"table.insert", LIST, "$(A, 1, 0)"},
    {"table.move", LIST, "$(A, 1, #A, 2)"},
    {"table.pack select", STACK, "$(1, table.unpack(B))"},
    // The base library.
    {"tonumber tonum math.tointeger", NUMERAL, "$(A)"},
    {"error", TEXT, "pcall($, A)"},
    {"pcall", TEXT, "$(error, A)"},
    {"collectgarbage", LIST, "$()"},
    {"tostring warn", TEXT, "$(A)"},
    {"assert type rawlen rawget rawset rawequal next ipairs pairs getmetatable setmetatable", LIST,
     "$(A, #A)"},
    {"load", "A = ('a = 1 '):rep(1 << 20)", "$(A)"},
    {"coroutine.create coroutine.wrap", "", "$(print)"},
    {"coroutine.resume coroutine.close coroutine.status",
     "B = coroutine.create(function() for i = 1, 100000 do end end)", "$(B)"},
    {"coroutine.running coroutine.isyieldable coroutine.yield", "", "$()"},
    {"math.abs math.ceil math.floor math.sqrt math.sin math.cos math.tan math.asin math.acos "
     "math.atan math.atan2 math.exp math.log math.log10 math.pow math.fmod math.modf math.ult "
     "math.type math.min math.max math.random math.randomseed math.deg math.rad math.ldexp "
     "math.frexp math.cosh math.sinh math.tanh",
     "", "$(" MAXI ", 2)"},
    {"debug.traceback", "A = ('a'):rep(1 << 20)", "$(A)"},
    {"debug.getinfo debug.getlocal debug.setlocal debug.getupvalue debug.setupvalue "
     "debug.upvalueid debug.upvaluejoin debug.getuservalue debug.setuservalue debug.getmetatable "
     "debug.setmetatable debug.getregistry debug.sethook debug.gethook debug.debug",
     "", "$(1, 1, 1, 1)"},
    // The records' methods over the largest records.
    {":add :sub :mul :div :mod :idiv :pow :max :min :__add :__sub :__mul :__div :__mod :__idiv "
     ":__pow",
     F64, "$(A, A)"},
    {":abs :sgn :sgn0 :copy :clear :crc :sort :transpose :magnitude :width :height :attribs "
     ":__len :__tostring",
     F64, "$(A)"},
    {":band :bor :bxor :shl :shr :__band :__bor :__bxor :__shl :__shr", I32, "$(A, A)"},
    {":matmul :matmul2d :matmul3d :dot :cross :distance :lerp :take :blit", MAT, "$(A, B)"},
    {":row :column :__index :get", MAT, "$(A, 0, 1 << 18)"},
    {":set :__newindex", F64 " " STACK, "$(A, 0, table.unpack(B))"},
    {":convert", F64, "$(A, 'u8')"},
    {":mutate", F64, "$(A, 'u8', 8 << 20)"},
    {":peek :poke", F64, "$(A, 0, 1 << 20)"},
    // Paths, printing, the clipboard, the cache and host writes, pod.
    {"_fullpath fullpath _normalise_userland_path norm _is_well_formed_bbs_path _cd cd",
     "A = ('a/../'):rep(3 << 20)", "$(A)"},
    {"fetch _fetch_local ls _ls fstat _fstat _fetch_metadata_from_file",
     "A = ('a/../'):rep(3 << 20)", "$(A)"},
    {"_set_host_clipboard_text", TEXT, "$(A)"},
    {"create_delta", "A = ('a'):rep(4 << 20) B = ('b'):rep(4 << 20)", "$(A, B)"},
    {"_cache_store", TEXT, "$('census', A)"},
    {"_store_metadata_str_to_file", "A = ('a'):rep(1 << 20)", "$('/ram/census.txt', A)"},
    {"pod _pod", "A = userdata('u8', 4096, 4096)", "$(A)"},
    {"print", TEXT, "$(A)"},
};

// A cycle of the budget in milliseconds of the host (a frame's cycles span
// one frame of 60 per second).
constexpr double CYCLE_MS = 1000.0 / 60.0 / CPU_CYCLES_PER_FRAME;
// The share of its CPU a call is charged at least (today's honest calls are
// charged more than this).
constexpr double CHARGED_SHARE = 0.25;
// A busy host stretches the CPU time of the largest calls (caches and
// memory shared with other programs): the bounds on it are this loose.
constexpr double LOOSE = 2.0;
// Below this much CPU a call's share is not weighed: the clock's and the
// collector's noise outweigh it.
constexpr double WEIGHED_MS = 2.0;

// Every function a process reaches, by name ("string.lower", ":sort").
const char *const enumerate = R"(
  local names = {}
  local function add(prefix, t)
    for k, v in next, t do
      if type(v) == 'function' then names[#names + 1] = prefix .. k end
    end
  end
  for k, v in next, _G do
    if type(v) == 'function' then names[#names + 1] = k end
  end
  local mt = getmetatable(userdata('u8', 1))
  for k, v in next, _G do
    if type(v) == 'table' and v ~= _G and v ~= mt then add(k .. '.', v) end
  end
  add(':', mt)
  if type(mt.__index) == 'table' then add(':', mt.__index) end
  return table.concat(names, ' '))";

std::vector<std::string> words(const char *text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// How a call of `fn` went.
struct census_call {
  std::string fn;
  double ms = 0, charged_ms = 0;
};

struct census_test : kernel_fixture {
  proc *boxed = nullptr;
  int64_t boxed_id = 0;

  // A fresh sandboxed process (the last one gone with what it held).
  void fresh_box() {
    if (boxed && get_process(boxed_id) == boxed) kill_process(boxed);
    boxed_id = spawn("", "boxed");
    boxed = get_process(boxed_id);
    ASSERT_NE(boxed, nullptr);
    boxed->env_given = 1;
  }

  // Runs `code` in the boxed process as root_eval does (not yieldable);
  // its error message, or "".
  std::string run(const std::string &code) {
    set_current_process(boxed);
    lua_State *L = boxed->L;
    int top = lua_gettop(L);  // the kernel's own values stay below
    boxed->slice_depth++;
    int rc = luaL_loadstring(L, code.c_str());
    if (rc == LUA_OK) rc = lua_pcall(L, 0, 0, 0);
    boxed->slice_depth--;
    std::string e = rc == LUA_OK ? "" : lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    set_current_process(root);
    return e;
  }

  census_call measure(const std::string &fn, const census_row &r) {
    census_call c;
    c.fn = fn;
    cpu_slice_begin(CPU_UNBUDGETED);
    fresh_box();
    std::string e = run(r.setup);
    EXPECT_EQ(e, "") << fn << " setup";
    lua_gc(boxed->L, LUA_GCCOLLECT);
    std::string call = r.call;
    // A record's method is looked up in the records' metatable.
    std::string callee = fn[0] == ':' ? "(MI." + fn.substr(1) + " or M." + fn.substr(1) + ")" : fn;
    for (size_t at; (at = call.find('$')) != std::string::npos;) call.replace(at, 1, callee);
    call =
        "local M = getmetatable(userdata('u8', 1)) "
        "local MI = type(M.__index) == 'table' and M.__index or M " +
        call;
    // What the call prints goes nowhere.
    std::fflush(stdout);
    int saved = dup(1), saved_in = dup(0);
    FILE *null = std::fopen("/dev/null", "r+");
    dup2(fileno(null), 1);
    dup2(fileno(null), 0);
    cpu_slice_begin(CPU_CYCLES_PER_FRAME);
    double start = thread_cpu_ms();
    e = run(call);
    c.ms = thread_cpu_ms() - start;
    c.charged_ms = double(cpu_budget.cycles) * CYCLE_MS;
    std::fflush(stdout);
    dup2(saved, 1);
    dup2(saved_in, 0);
    close(saved);
    close(saved_in);
    std::fclose(null);
    cpu_slice_begin(CPU_UNBUDGETED);
    return c;
  }

  // The functions of `table` by name, with their rows.
  static void index(const census_row *table, size_t n,
                    std::map<std::string, const census_row *> &out) {
    for (size_t i = 0; i < n; i++)
      for (const std::string &w : words(table[i].names)) {
        EXPECT_EQ(out.count(w), 0u) << w << " has two rows";
        out[w] = &table[i];
      }
  }
};

// Whether the call passes the census: within the bound, or charged at least
// its CPU up to five times the bound; charged at least its share.
std::string census_fault(const census_call &c) {
  const double slow = HOSTILE_CALL_MS / 50.0;  // the sanitizers' slowdown
  char text[200];
  std::snprintf(text, sizeof text, "%s: %.2f ms of CPU, charged %.2f ms", c.fn.c_str(), c.ms,
                c.charged_ms);
  if (c.ms > HOSTILE_CALL_MS &&
      (c.charged_ms * slow * LOOSE < c.ms || c.ms > 5 * LOOSE * HOSTILE_CALL_MS))
    return std::string(text) + ": past the bound, not charged its CPU";
  if (c.ms > WEIGHED_MS * slow && c.charged_ms * slow < CHARGED_SHARE * c.ms)
    return std::string(text) + ": charged less than its share";
  return "";
}

TEST_F(census_test, EveryFunctionIsChargedForItsWorstCall) {
  std::map<std::string, const census_row *> known;
  index(rows, std::size(rows), known);
  cpu_slice_begin(CPU_UNBUDGETED);
  fresh_box();
  std::string names = results_in(boxed, std::string("(function() ") + enumerate + " end)()");
  std::vector<std::string> missing;
  std::set<std::string> registered;
  for (const std::string &fn : words(names.c_str())) {
    registered.insert(fn);
    if (!known.count(fn)) missing.push_back(fn);
  }
  std::string list;
  for (const std::string &fn : missing) list += " " + fn;
  EXPECT_TRUE(missing.empty()) << "registered without a census row:" << list;
  for (const auto &[fn, row] : known) EXPECT_TRUE(registered.count(fn)) << fn << " is gone";

  double lowest_share = 1e9;
  std::string lowest;
  for (const auto &[fn, row] : known) {
    // A busy host stretches a call now and then: a call that falls short is
    // measured again, up to twice, and judged by its least CPU.
    census_call c = measure(fn, *row);
    for (int again = 0; again < 2 && !census_fault(c).empty(); again++) {
      census_call next = measure(fn, *row);
      if (next.ms < c.ms) c = next;
    }
    EXPECT_EQ(census_fault(c), "");
    if (c.ms > WEIGHED_MS && c.charged_ms / c.ms < lowest_share) {
      lowest_share = c.charged_ms / c.ms;
      lowest = fn;
    }
  }
  std::printf("lowest share charged of a weighed call: %.2f (%s)\n", lowest_share, lowest.c_str());
}

}  // namespace
