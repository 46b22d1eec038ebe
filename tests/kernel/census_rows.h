// The census's table: every function a process reaches, each with its worst
// legal arguments (the longest text, the largest count and record, the most
// values a call can take, the deepest table). Shared by the single-call
// census and the frame rule, which loops a call of each family.
#pragma once

#include <cstddef>

#include "base/cpu_budget.h"

// One or more functions (space-separated names: "string.lower", ":sort" for
// a record's method) called by `call` with `$` standing for the function;
// `setup` makes the call's data first, unmeasured (its `census_frame()`
// starts a new frame, for the slices of children it runs). A call succeeds, or fails
// with the overrun error, a refusal of memory, or one of the texts of
// `refusals` ("|"-separated) that the functions of the row give for those
// arguments. A function may have several rows. `looped` marks the rows
// whose first function the frame rule loops.
struct census_row {
  const char *names, *setup, *call;
  const char *refusals = "";
  bool looped = false;
};

// Data the rows share.
#define TEXT   "A = ('a'):rep(8 << 20)"
#define TEXT16 "A = ('a'):rep(16 << 20)"
#define LIST   "A = {} for i = 1, 1 << 20 do A[i] = i end"
#define DEEP   "A = {} local t = A for i = 1, 100000 do t[1] = {} t = t[1] end"
// The most values one call can take: a thread's stack holds 100000.
#define ARGS "B = {} for i = 1, 99900 do B[i] = 65 end"
#define F64 \
  "A = userdata('f64', 1 << 20) for i = 0, (1 << 20) - 1 do A[i] = (i * 7919) % 1000003 end"
#define RANDOM_F64 \
  "A = userdata('f64', 2 << 20) for i = 0, (2 << 20) - 1 do A[i] = math.random() * 1e6 end"
#define I32       "A = userdata('i32', 1 << 20) for i = 0, (1 << 20) - 1 do A[i] = i * 7919 end"
#define MAT       "A = userdata('f64', 512, 512) B = userdata('f64', 512, 512)"
#define TARGET    "_set_draw_target(userdata('u8', 4096, 4096))"
#define NUMERAL   "A = ('9'):rep(8 << 20)"
#define LONG_PATH "A = ('a/../'):rep(3 << 20)"
#define FOLDER    "mkdir('/ram/census_dir') for i = 1, 4000 do store('/ram/census_dir/f' .. i, i) end"
#define MAXI      "math.maxinteger"
// A child of the caller that runs, and holds a large heap, when a slice
// reaches it.
#define CHILD                                                                  \
  "C = _create_process_from_code('A = {} for i = 1, 1 << 18 do A[i] = {} end " \
  "while true do flip() end', 'child', '/c.lua') "                             \
  "for i = 1, 30 do census_frame() _run_process_slice(C, 1.0) end"

// Texts of refusals some rows meet.
#define TOO_LARGE "pod: the text would not fit in memory"

inline const census_row census_rows[] = {
    // Lists.
    {"deli", LIST, "$(A, 1)", "", true},
    {"add", LIST, "$(A, 0, 1)"},
    {"del count", LIST, "$(A, -1)"},
    {"time t _yielded_to_escape_slice pid _pwd pwd btn btnp _update_buttons "
     "_get_process_display_size _process_state _flip flip _get_process_list",
     "", "$()"},
    {"_get_process_list",
     "for i = 1, 60 do _create_process_from_code('while true do flip() end', 'c', '/c.lua') end",
     "$()"},
    {"_get_userland_clipboard_text", TEXT16 " _set_userland_clipboard_text(A) A = nil", "$()"},
    {"_read_message", TEXT " send_message(pid(), {data = A}) A = nil", "$()", "", true},
    {"stat", "", "for i = 0, 1000 do $(i) end"},
    {"date", "A = ('%c'):rep(1000)", "$(A)", "", true},
    {"date", "A = ('%c'):rep(4 << 20)", "$(A)"},
    // Drawing over the whole of the largest target.
    {"fillp pset pget fset fget mset mget camera clip cursor color pal palt _set_spr", TARGET,
     "$(" MAXI ", " MAXI ", " MAXI ", " MAXI ")"},
    {"cls", TARGET, "$(7)"},
    {"rectfill rect ovalfill oval rrect rrectfill line", TARGET,
     "$(-10000, -10000, 10000, 10000, 7)", "", true},
    {"circfill circ", TARGET, "$(2048, 2048, 10000, 7)"},
    {"spr sspr", TARGET " B = userdata('u8', 2048, 2048)",
     "$(B, 0, 0, 2048, 2048, 0, 0, 4096, 4096)"},
    {"tline3d", TARGET " B = userdata('u8', 2048, 2048)",
     "$(B, -10000, 5, 10000, 4000, 0, 0, 2048, 2048)"},
    {"_draw_map",
     TARGET " _set_spr(1, userdata('u8', 16, 16, ('07'):rep(256))) "
            "B = userdata('i16', 1024, 1024) B:add(1, true)",
     "$(B, 0, 0, 0, 0, 1024, 1024)"},
    {"blit", "A = userdata('u8', 4096, 2048) B = userdata('u8', 4096, 2048)", "$(A, B)"},
    {"_print_q7scii", TARGET " A = ('a'):rep(100000)", "$(A, 0, 0)", "", true},
    {"_print_q7scii", TARGET " A = ('a'):rep(8 << 20)", "$(A, 0, 0)"},
    {"_printh printh", TEXT, "$(A)"},
    // Taking the audio from its owner is paid once, before the call.
    {"note sfx music", "note(60)", "$(" MAXI ", 0, " MAXI ", " MAXI ")"},
    // Pod texts and deltas.
    {"unpod", "A = '{' .. ('1,'):rep(4 << 20) .. '}'", "$(A)", "", true},
    {"pod _pod", "A = userdata('u8', 4096, 2048)", "$(A)", "", true},
    {"pod _pod", "A = userdata('u8', 4096, 4096)", "$(A)", TOO_LARGE},
    {"pod", LIST, "$(A)"},
    {"pod unpod", DEEP, "$(A)"},
    {"create_delta", "A = ('a'):rep(4 << 20) B = ('b'):rep(4 << 20)", "$(A, B)", "", true},
    {"apply_delta", "A = ('a'):rep(4 << 20) B = create_delta(A, ('ab'):rep(2 << 20)) assert(B)",
     "$(A, B)", "", true},
    // Files.
    {"store _store_local", TEXT, "$('/ram/census.txt', A)", "", true},
    {"fetch _fetch_local", TEXT " store('/ram/census.txt', A) A = nil", "$('/ram/census.txt')", "",
     true},
    {"cp _fcopy", TEXT " store('/ram/census.txt', A) A = nil",
     "$('/ram/census.txt', '/ram/census2.txt')"},
    {"_mkdir mkdir", "", "$('/ram/census_new')"},
    {"ls _ls", FOLDER, "$('/ram/census_dir')", "", true},
    {"_fdelete", FOLDER, "$('/ram/census_dir')"},
    {"_fetch_metadata_from_file",
     "_store_metadata_str_to_file('/ram/census.txt', '--[[pod,' .. ('a'):rep(4 << 20) .. ']]')",
     "$('/ram/census.txt')"},
    {"_store_metadata_str_to_file", "A = ('a'):rep(4 << 20)", "$('/ram/census.txt', A)"},
    {"_cache_store", TEXT, "$('census', 'entry', A)", "", true},
    {"_cache_fetch", TEXT " _cache_store('census', 'entry', A) A = nil", "$('census', 'entry')", "",
     true},
    {"_fetch_anywhen _list_anywhen_by_day _list_anywhen_by_loc _list_anywhen_folder_moment", TEXT,
     "$('anywhen://' .. A, " MAXI ")"},
    {"_fetch_remote_result", "", "$(" MAXI ")"},
    {"_fetch_remote", "A = ('a'):rep(1 << 20)", "$('http://127.0.0.1:9/' .. A)"},
    {"_open_host_path", "", "$('/ram/census_nothing')"},
    // Paths: longer than the longest path, refused unread.
    {"fullpath _fullpath _normalise_userland_path norm _is_well_formed_bbs_path _cd cd", LONG_PATH,
     "$(A)", "", true},
    {"fetch _fetch_local ls _ls fstat _fstat _fetch_metadata_from_file", LONG_PATH, "$(A)", "",
     true},
    {"_is_well_formed_bbs_path", TEXT16, "$(A)", "", true},
    {"_ext _path _hloc", "A = ('a/'):rep(8 << 20)", "$(A)", "", true},
    {"split", "A = ('a,'):rep(1 << 20)", "$(A, ',', true)", "", true},
    {"split", TEXT, "$(A, '')"},
    {"_mount mount", "", "$('/ram/census_mount', '/ram/census_mount')"},
    // Messages, characters, tokens.
    {"send_message _send_message", TEXT, "$(pid(), {data = A})", "", true},
    {"send_message", DEEP, "$(pid(), A)"},
    {"store", DEEP, "$('/ram/census.pod', A)"},
    {"chr", ARGS, "$(table.unpack(B))"},
    {"ord", TEXT, "$(A, 1, 65536)"},
    {"tokenoid", TEXT, "$(A, 1)", "", true},
    {"tokenoid", "A = '--[[' .. ('a'):rep(8 << 20)", "$(A, 1)"},
    {"rnd srand abs sgn max min mid sqrt cos sin atan2 flr ceil", "",
     "$(" MAXI ", math.mininteger, -0.0)"},
    // Records.
    {"userdata", "", "$('u8', 4096, 4096)", "", true},
    {"userdata", "A = ('ff'):rep(4 << 20)", "$('u8', 2048, 2048, A)"},
    // Allocations of 8 MiB, each dropped as the next is made.
    {"userdata", "", "$('f64', 1 << 20)", "", true},
    {"string.rep", "", "$('a', 8 << 20)", "", true},
    {"vec", ARGS, "$(table.unpack(B))"},
    {"get", F64, "$(A, 0, 99900)"},
    {"set", F64 " " ARGS, "$(A, 0, table.unpack(B))"},
    {"burn", "", "$(0x7fffffff)", CPU_OVERRUN_MESSAGE},
    {"_set_userland_clipboard_text", TEXT16, "$(A)"},
    // Processes.
    {"_create_process_from_code", "A = ('a = 1 '):rep(1 << 20)",
     "_kill_process($(A, 'child', '/c.lua'))", "", true},
    {"_run_process_slice _blit_process_video", CHILD, "$(C, 1.0)", "", true},
    {"_kill_process _close_process_host_resources", CHILD, "$(C)", "", true},
    {"_halt", "", "$(0)"},
    {"_set_draw_target _map_ram _unmap_ram _set_host_window_icon", "A = userdata('u8', 4096, 4096)",
     "$(A, 0x100000)"},
    {"_apply_system_settings", "", "$({volume = 1})"},
    {"_signal", "", "for _, n in ipairs({15, 22, 23, 38, 43, 44, 46, 47}) do $(n) end"},
    {"_warp_mouse", "", "$(" MAXI ", " MAXI ")"},
    {"_set_host_window_title", TEXT, "$(A)"},
    {"_md5 _crc", TEXT16, "$(A)", "", true},
    {"_strindex", TEXT16, "$(A, 16 << 20)"},
    // Process memory.
    {"peek peek2 peek4 peek8", "", "$(0, 65536)", "", true},
    {"poke poke2 poke4 poke8", ARGS, "$(0, table.unpack(B))"},
    {"_ppeek _ppeek4", "", "$(pid(), 0)"},
    {"memcpy", "", "$(0, 0x800000, 0x800000)", "", true},
    {"memset", "", "$(0, 7, 0x1000000)"},
    // The host's clipboard and sockets.
    {"_get_host_clipboard_text _req_host_clipboard_text", "", "$()"},
    {"_set_host_clipboard_text", TEXT16, "$(A)", "", true},
    {"_create_tcp_socket _create_udp_socket", "", "$(9, '127.0.0.1')"},
    {"_accept_socket _read_socket _close_socket _sock_status", "", "$(1, 1 << 24)"},
    {"_write_socket", TEXT, "$(1, A)"},
    // The string library over the longest text.
    {"string.lower string.upper string.reverse string.len utf8.len", TEXT, "$(A)", "", true},
    {"string.len utf8.len", TEXT16, "$(A)"},
    {"string.sub", TEXT, "$(A, 2)"},
    {"string.rep", "", "$('ab', 4 << 20)", "", true},
    {"string.rep", "", "$('a', 4 << 20, 'b')"},
    {"string.byte utf8.codepoint", TEXT, "$(A, 1, 99900)"},
    {"string.char utf8.char", ARGS, "$(table.unpack(B))"},
    {"string.format", "A = ('\\\\'):rep(4 << 20)", "$('%q', A)", "", true},
    {"string.format", TEXT, "$('%s%s', A, A)", "", true},
    {"string.find string.match", TEXT, "$(A, '.-b')", "", true},
    {"string.find", TEXT " B = ('a'):rep(1 << 20) .. 'b'", "$(A, B, 1, true)"},
    {"string.gmatch", TEXT, "for m in $(A, '.-b') do end"},
    {"string.gmatch", TEXT, "for m in $(A, '.') do end", "", true},
    {"string.gsub", TEXT, "$(A, '.', '%0')", "", true},
    {"string.pack", TEXT, "$('s4', A)"},
    {"string.unpack", "A = string.pack('s4', ('a'):rep(8 << 20))", "$('s4', A)", "", true},
    {"string.packsize", "A = ('i16'):rep(1 << 20)", "$(A)"},
    {"utf8.offset", TEXT, "$(A, 8 << 20)", "", true},
    {"utf8.codes", TEXT, "for p, c in $(A) do end"},
    // The table library over the longest list.
    {"table.concat", "A = {} for i = 1, 500000 do A[i] = 'abcdefgh' end", "$(A)", "", true},
    {"table.unpack", LIST, "$(A, 1, 99900)"},
    {"table.remove", LIST, "$(A, 1)"},
    {"table.insert", LIST, "$(A, 1, 0)"},
    {"table.move", LIST, "$(A, 1, #A, 2)", "", true},
    // Looped, a list that does not grow (one that does runs out of memory).
    {"table.move", LIST, "$(A, 2, #A, 1)", "", true},
    {"table.pack select", ARGS, "$(1, table.unpack(B))"},
    // The base library.
    {"tonumber tonum math.tointeger", NUMERAL, "$(A)", "", true},
    {"error", TEXT, "pcall($, A)", "", true},
    {"pcall", TEXT, "$(error, A)", "", true},
    {"collectgarbage", LIST, "$()", "", true},
    {"collectgarbage", "A = {} for i = 1, 1 << 18 do A[i] = {} end", "$()"},
    {"tostring warn", TEXT, "$(A)"},
    {"assert type rawlen rawget rawset rawequal ipairs pairs getmetatable", LIST, "$(A, #A, 1)"},
    {"setmetatable", LIST, "$(A, {__index = A})"},
    {"next", LIST " for i = 1, #A - 1 do A[i] = nil end", "$(A)", "", true},
    {"load", "A = ('a = 1 '):rep(1 << 20)", "$(A)", "", true},
    {"load", "A = ('a = 1 '):rep(1 << 18)", "$(A)", "", true},
    {"coroutine.create coroutine.wrap", "", "$(print)"},
    {"coroutine.resume coroutine.close coroutine.status",
     "B = coroutine.create(function() for i = 1, 100000 do end end)", "$(B)"},
    {"coroutine.running coroutine.isyieldable", "", "$()"},
    {"coroutine.yield", "", "coroutine.wrap(function() $() end)()"},
    {"math.abs math.ceil math.floor math.sqrt math.sin math.cos math.tan math.asin math.acos "
     "math.atan math.atan2 math.exp math.log math.log10 math.pow math.fmod math.modf math.ult "
     "math.type math.min math.max math.random math.randomseed math.deg math.rad math.ldexp "
     "math.frexp math.cosh math.sinh math.tanh",
     "", "$(1, " MAXI ")"},
    {"debug.traceback", "A = ('a'):rep(1 << 20)", "$(A)"},
    {"debug.getinfo", "F = load(('x = 1\\n'):rep(1 << 18))", "$(F, 'SlntufrL')"},
    {"debug.getlocal debug.setlocal", "", "local a = 1 $(1, 1, 2)"},
    {"debug.getupvalue debug.setupvalue debug.upvalueid", "local u = 1 F = function() return u end",
     "$(F, 1, 2)"},
    {"debug.upvaluejoin",
     "local u, v = 1, 2 F = function() return u end G = function() return v end", "$(F, 1, G, 1)"},
    {"debug.getuservalue debug.setuservalue", "U = userdata('u8', 16)", "$(U, 1, 1)"},
    {"debug.getmetatable debug.setmetatable", LIST, "$(A, {})"},
    {"debug.getregistry debug.gethook debug.debug", "", "$()"},
    {"debug.sethook", "", "$(function() end, 'crl', 1)"},
    // The records' methods over the largest records.
    {":add :sub :mul :div :mod :idiv :pow :max :min :__add :__sub :__mul :__div :__mod :__idiv "
     ":__pow",
     F64, "$(A, A)", "", true},
    {":transpose :abs :sgn :sgn0 :copy :clear :crc :magnitude :width :height :attribs :__len "
     ":__tostring",
     F64, "$(A)", "", true},
    {":sort", RANDOM_F64, "$(A)", "", true},
    {":band :bor :bxor :shl :shr :__band :__bor :__bxor :__shl :__shr", I32, "$(A, A)"},
    {":matmul :matmul2d :matmul3d :dot :cross :distance :lerp :blit", MAT, "$(A, B)", "", true},
    {":take", F64 " B = userdata('i32', 1 << 20) for i = 0, (1 << 20) - 1 do B[i] = i end",
     "$(A, B)"},
    {":row :column :__index :get", MAT, "$(A, 0, 99900)"},
    {":set :__newindex", F64 " " ARGS, "$(A, 0, table.unpack(B))", "", true},
    {":mutate", F64, "$(A, 'u8', 8 << 20)"},
    {":convert", F64, "$(A, 'u8')", "", true},
    {":peek :poke", "A = userdata('u8', 8 << 20)", "$(A, 0, 0, 8 << 20)"},
    {"print", TEXT, "$(A)", "", true},
};
