// Filling a new state with what it keeps for good (libraries, the API):
// tables given their room once, functions set without garbage on the way,
// and the collector held still meanwhile, since nothing of it is garbage.
#pragma once

#include "lang/lua_api.h"

// Gives the globals table of L room for n keys in its hash part (rounded up
// to a power of 2, as its own growth would), keeping what it holds. Raises
// the memory error when the state cannot have it.
void lang_reserve_globals(lua_State *L, int n);

// t[name] = fn for the table t on top of L's stack, without metamethods.
void lang_set_function(lua_State *L, const char *name, lua_CFunction fn);

// Holds L's collector still (from the state's first allocations on) ...
void lang_hold_collector(lua_State *L);
// ... and lets it go on as if it had just finished a cycle that found all
// of the state alive: the next cycle starts when the state has grown by its
// pause, as after any other cycle.
void lang_release_collector(lua_State *L);
