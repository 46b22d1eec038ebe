// Reading Lua arguments as integers, the one defined conversion from a
// float to an integer (a plain cast of NaN or an out-of-range value is
// undefined behaviour), and the one charge of text work done in C.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cpu_budget.h"
#include "lang/lua_api.h"
#include "lang/scan_cost.h"

// x truncated toward zero as a 64-bit integer; NaN and values outside the
// 64-bit range give INT64_MIN.
int64_t kvd_double_to_i64(double x);
// x truncated toward zero as a 32-bit integer; NaN and values outside the
// 32-bit range give INT32_MIN.
int32_t kvd_double_to_i32(double x);

// The argument at index as an integer: an integer as it is; a float or a
// numeric string floored (NaN and out-of-range values give INT64_MIN);
// anything else (nil, missing, boolean, table, non-numeric string) the
// default.
int64_t kvd_intp(lua_State *L, int index, int64_t def);

// The argument at index read by truncation: a number or numeric string as a
// float truncated toward zero to 32 bits (NaN and out-of-range values give
// INT32_MIN); anything else 0.
int32_t kvd_truncp(lua_State *L, int index);

// The argument at index by Lua's exact integer conversion (an integer, an
// integral float or a string holding one); anything else 0.
int64_t kvd_exactp(lua_State *L, int index);

// Pays for reading or writing n bytes of text in C (kvd_charge_scan's rate),
// before the work or just after it; a charge that takes the running slice
// past the overrun bound fails with the overrun error, the work paid (so a
// loop of such calls ends at the bound, whether the work ran or not).
// Inline: the string library, below this module's library, uses it too.
inline void kvd_charge_text(lua_State *L, size_t n) {
  kvd_charge_scan(n);
  if (n >= KVD_SCAN_BYTES_PER_CYCLE && cpu_overrun()) luaL_error(L, "%s", CPU_OVERRUN_MESSAGE);
}
