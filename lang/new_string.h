// Strings made in place: a long string whose bytes are written after it is
// made, so that large bytes need not be copied twice.
#pragma once
#include <cstddef>

#include "lang/lua_api.h"

// Pushes a new string of n bytes (n > LUAI_MAXSHORTLEN, so that it is never
// shared with an equal string) and returns its bytes, which the caller must
// fill before any Lua code sees the string. Raises the memory error when the
// state cannot have it.
char *lang_push_unfilled_string(lua_State *L, size_t n);
// The bytes of the string at index (one lang_push_unfilled_string made and
// no Lua code has seen), to fill; null for any other value or a short string.
char *lang_unfilled_string_bytes(lua_State *L, int index);
