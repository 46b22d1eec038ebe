// printh / _printh and print: lines to the host's standard output.
#pragma once
#include "lang/lua_api.h"

// Writes a string argument and a newline to standard output and flushes it;
// any other argument prints nothing. No results.
int lua54__printh(lua_State *L);
// The base library's print, paying for the bytes it writes: each argument
// through tostring, separated by tabs, then a newline. No results.
int lua54_print(lua_State *L);
