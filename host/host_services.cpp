// Clipboard, host viewer, trimming and worker threads.
#include "host/host_services.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include <SDL.h>

#include "base/clock.h"
#include "base/config.h"
#include "base/cpu_budget.h"
#include "base/klog.h"
#include "base/pbuffer.h"
#include "machine/process.h"
#include "lang/args.h"
#include "lang/lua_api.h"
#include "lang/state_fill.h"
#include "pod/host_text.h"
#include "pdisk/mount.h"
#include "host/os_host.h"
#include "host/window.h"

extern char **environ;

const char *host_trim(const char *text) {
  // One string shared by every call: each call overwrites it, so a returned pointer is valid only
  // until the next call.
  static std::string trimmed;
  if (!text) return nullptr;
  // Read as signed, bytes 128..255 are negative, so `*s < 0` skips them here and the `<= 32` test
  // below cuts them at the end; " \x80ab\xff" gives "ab".
  const signed char *s = (const signed char *)text;
  while (*s == ' ' || (*s >= 1 && *s <= 31) || *s < 0) s++;
  size_t n = std::strlen((const char *)s);
  while (n > 0 && s[n - 1] <= 32) n--;
  trimmed.assign((const char *)s, n);
  return trimmed.c_str();
}

std::string encode_host_address(const char *address) {
  // The command is `open "` + address + `"`, cut at 1020 bytes.
  static constexpr size_t command_head = 6, command_limit = 1020;
  std::string out;
  // The check comes before each append, and an escape adds three bytes, so out can end at up to
  // 1016 bytes (1013 plus one escape).
  for (const unsigned char *p = (const unsigned char *)address;
       *p && command_head + out.size() < command_limit; p++) {
    if (std::isalnum(*p) || std::strchr("-./&:=?_", *p)) {
      out += char(*p);
    } else {
      char hex[4];
      // Each byte outside the kept set becomes three characters, a space giving "%20"; hex has
      // room for the terminator.
      std::snprintf(hex, sizeof hex, "%%%02x", *p);
      out += hex;
    }
  }
  return out;
}

const char *host_open_command() {
  const char *c = std::getenv("KVD_OPEN_COMMAND");
  // An empty variable counts as unset.
  return c && *c ? c : "xdg-open";
}

static bool is_address(const char *t) {
  // Only the prefix is checked, case-sensitively; "HTTP:" is treated as a path.
  return std::strncmp(t, "http:", 5) == 0 || std::strncmp(t, "https:", 6) == 0;
}

static host_open_record host_open_fresh() {
  host_open_record r{};
  // Half of INT64_MIN keeps now_ms - oldest from overflowing and lets the first four turns
  // through.
  for (int64_t &t : r.started_at) t = INT64_MIN / 2;  // long ago
  return r;
}

host_open_record host_opens = host_open_fresh();

void host_services_reset() { host_opens = host_open_fresh(); }

bool host_open_take_turn(int64_t now_ms) {
  // started_at is a ring of the last four starts, and next marks the oldest; turns at 0, 100, 200
  // and 300 refuse one at 900 (900 < 1000) and allow one at 1000, which overwrites the 0.
  int64_t &oldest = host_opens.started_at[host_opens.next];
  // (a clock that went back, as the host's millisecond count wrapping,
  // leaves no turn taken)
  if (now_ms >= oldest && now_ms - oldest < 1000) return false;
  oldest = now_ms;
  host_opens.next = (host_opens.next + 1) % HOST_OPENS_PER_SECOND;
  return true;
}

int64_t open_host_file(const char *target) {
  if (!target) return -1;
  // The turn is taken before the spawn, so a start that then fails still uses it.
  if (!host_open_take_turn(int64_t(clock_now_ms()))) {
    klog("not opening %s: %d host programs started in the last second\n", target,
         (int)HOST_OPENS_PER_SECOND);
    return -1;
  }
  // Addresses are escaped; a plain path goes as one argument, unchanged.
  std::string arg = is_address(target) ? encode_host_address(target) : std::string(target);
  const char *program = host_open_command();
  char *argv[] = {const_cast<char *>(program), arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for program and returns the error number instead of setting errno,
  // hence strerror(rc).
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) {
    klog("could not start %s: %s\n", program, std::strerror(rc));
    return -1;
  }
  host_opens.started++;
  // A detached thread per child waits for it so it leaves no zombie; the pid is captured by value.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  // Minimising lets the host viewer's window show over a fullscreen workstation.
  if (config.fullscreen && host_window.sdl_window) SDL_MinimizeWindow(host_window.sdl_window);
  return pid;
}

struct host_thread {
  SDL_Thread *thread;
};

host_thread *host_create_thread(int (*function)(void *), void *data) {
  host_thread *t = (host_thread *)std::calloc(1, sizeof(host_thread));
  if (!t) return nullptr;
  t->thread = SDL_CreateThread(function, "kavelund_worker", data);
  if (!t->thread) {
    std::free(t);
    return nullptr;
  }
  return t;
}

void host_destroy_thread(host_thread *t) {
  if (!t) return;
  // Detaching leaves the thread running; SDL frees its resources when it ends.
  if (t->thread) SDL_DetachThread(t->thread);
  std::free(t);
}

// The clipboard is read synchronously: nothing to request.
int lua54__req_host_clipboard_text(lua_State *) { return 0; }

// The host's clipboard is the host's: a sandboxed program reads it as empty
// and writes nothing to it (the userland's clipboard is for it).
int lua54__get_host_clipboard_text(lua_State *L) {
  if (cproc_sandboxed()) {
    lua_pushliteral(L, "");
    return 1;
  }
  char *host = SDL_GetClipboardText();
  // The host text is copied into a buffer before SDL_free, and a null result reads as empty.
  pbuffer_owner in(create_buffer_from_str(host ? host : ""));
  SDL_free(host);
  pbuffer_owner text(decode_host_text(in.get()));
  // A failed decode pushes an empty string.
  lua_pushlstring(L, text ? (const char *)text->data : "", text ? size_t(text->length) : 0);
  return 1;
}

int lua54__set_host_clipboard_text(lua_State *L) {
  // Only a true string is accepted; a number argument is ignored, as is any call from a sandboxed
  // process.
  if (lua_type(L, 1) != LUA_TSTRING || cproc_sandboxed()) return 0;
  size_t len = 0;
  const char *s = lua_tolstring(L, 1, &len);
  // Read, encoded and copied to the host: paid for as twice its bytes.
  kvd_charge_text(L, 2 * len);
  pbuffer_owner text(encode_host_text(s));
  SDL_SetClipboardText(to_cstr(text.get()));
  return 0;
}

int lua54__open_host_path(lua_State *L) {
  const char *path = lua_tostring(L, 1);
  // A sandboxed program starts nothing on the host.
  if (!path || cproc_sandboxed()) return 0;
  // Charged before knowing whether anything starts.
  spend_cpu(HOST_OPEN_CYCLES);
  // Only https goes out directly; "http:" is resolved like any path below.
  if (std::strncmp(path, "https:", 6) == 0) {
    open_host_file(path);
    return 0;
  }
  uint32_t kind = 0;
  pbuffer_owner origin(resolve_to_origin(path, &kind, 0));
  // Only a path that resolves to a host mount with a non-empty origin is opened.
  if (origin && kind == MOUNT_HOST && origin->length > 0) open_host_file(to_cstr(origin.get()));
  return 0;
}

void host_add_public_c_functions(lua_State *L) {
  static constexpr struct {
    const char *name;
    lua_CFunction fn;
  } rows[] = {{"_req_host_clipboard_text", lua54__req_host_clipboard_text},
              {"_get_host_clipboard_text", lua54__get_host_clipboard_text},
              {"_set_host_clipboard_text", lua54__set_host_clipboard_text},
              {"_open_host_path", lua54__open_host_path}};
  // Keeps the table and host_public_function_count in step.
  static_assert(std::size(rows) == host_public_function_count);
  lua_pushglobaltable(L);
  for (const auto &row : rows) lang_set_function(L, row.name, row.fn);
  // Pops the global table pushed above, leaving the stack as it was.
  lua_pop(L, 1);
}
