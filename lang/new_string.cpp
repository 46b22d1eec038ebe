/*
 * Pushes a long Lua string whose bytes are left to be written in place, and finds those writable
 * bytes again by stack index, refusing short strings.
 */
#include "lang/new_string.h"

#include "lapi.h"
#include "lgc.h"
#include "lstring.h"

char *lang_push_unfilled_string(lua_State *L, size_t n) {
  lua_lock(L);
  TString *ts = luaS_createlngstrobj(L, n);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  luaC_checkGC(L);
  lua_unlock(L);
  return getstr(ts);
}

char *lang_unfilled_string_bytes(lua_State *L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return nullptr;
  const TValue *v = s2v(L->ci->func + lua_absindex(L, index));
  return ttislngstring(v) ? getstr(tsvalue(v)) : nullptr;
}
