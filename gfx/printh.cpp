// printh / _printh, and print.
#include "gfx/printh.h"

#include <cstdio>

#include "lang/args.h"

int lua54__printh(lua_State *L) {
  // Only a value of string type is written: a number, which lua_type reports as a number, returns
  // here with no output and no charge.
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  size_t n = 0;
  const char *s = lua_tolstring(L, 1, &n);
  kvd_charge_text(L, n);
  std::fwrite(s, 1, n, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int lua54_print(lua_State *L) {
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t len = 0;
    // luaL_tolstring pushes its converted string onto the stack, so the pop after writing keeps
    // the stack at n values for the next index.
    const char *s = luaL_tolstring(L, i, &len);
    kvd_charge_text(L, len);
    if (i > 1) std::fputc('\t', stdout);
    std::fwrite(s, 1, len, stdout);
    lua_pop(L, 1);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}
