#include "lang/state_fill.h"

#include <cstring>

#include "lgc.h"
#include "lstate.h"
#include "ltable.h"

void lang_reserve_globals(lua_State *L, int n) {
  if (lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS) == LUA_TTABLE) {
    Table *t = hvalue(s2v(L->top - 1));
    if (n > 0 && allocsizenode(t) < n) luaH_resize(L, t, luaH_realasize(t), (unsigned)n);
  }
  lua_pop(L, 1);
}

void lang_set_function(lua_State *L, const char *name, lua_CFunction fn) {
  lua_pushlstring(L, name, std::strlen(name));
  lua_pushcfunction(L, fn);
  lua_rawset(L, -3);
}

void lang_hold_collector(lua_State *L) { lua_gc(L, LUA_GCSTOP); }

// The collector's pause is a percentage of the bytes in use at the end of a
// cycle (here all of them).
static constexpr l_mem pause_unit = 100;

void lang_release_collector(lua_State *L) {
  lua_gc(L, LUA_GCRESTART);
  global_State *g = G(L);
  if (g->gckind != KGC_INC || g->gcstate != GCSpause) return;
  l_mem in_use = l_mem(gettotalbytes(g));
  g->GCestimate = lu_mem(in_use);
  l_mem threshold = in_use / pause_unit * getgcparam(g->gcpause);
  luaE_setdebt(g, threshold > in_use ? in_use - threshold : 0);
}
