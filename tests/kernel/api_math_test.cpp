// Math, random and character functions: the edge cases as tables, the
// trigonometry against Python with the same turn constants, and rnd/srand
// against a Python model of the generator.
#include <unistd.h>

#include <fstream>

#include "kernel/api.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/reference.h"

namespace {

using api_math_test = kernel_fixture;

// Each call is prefixed with "return" and run as the root process, and the resulting string must
// equal want exactly. The table therefore fixes Lua's number formatting as well as the values:
// abs(-4) gives "4" while sqrt(16) gives "4.0".
TEST_F(api_math_test, Cases) {
  struct {
    const char *call, *want;
  } cases[] = {
      {"cos(0.25) .. ' ' .. cos(0.5) .. ' ' .. cos(0.75) .. ' ' .. cos(0) .. ' ' .. cos(2)",
       "0.0 -1.0 0.0 1.0 1.0"},
      {"sin(0.25) .. ' ' .. sin(0.75) .. ' ' .. sin(0) .. ' ' .. sin(0.5) .. ' ' .. sin(-1)",
       "-1.0 1.0 0.0 0.0 0.0"},
      {"string.format('%.7f', cos(1/3))", "-0.4999823"},
      {"sin(-0.25) ~= 1.0 and sin(-0.25) > 0.999", "true"},  // computed, not replaced
      {"string.format('%.7f', atan2(0, -1))", "0.2500024"},
      {"string.format('%.7f', atan2(-1, 0))", "-0.5000049"},
      {"string.format('%.7f', atan2(0, 1))", "-0.2500024"},
      {"1 / atan2(1, 0)", "-inf"},
      {"flr(-1.5) .. ' ' .. math.type(flr(-1.5)) .. ' ' .. flr(7) .. ' ' .. flr('3.7')",
       "-2 integer 7 3"},
      {"ceil(1.2) .. ' ' .. ceil(-1.2) .. ' ' .. flr(0/0) .. ' ' .. ceil(1e300) .. ' ' .. flr()",
       "2 -1 -9223372036854775808 -9223372036854775808 0"},
      {"abs(math.mininteger) == math.maxinteger", "true"},
      {"abs(-2.5) .. ' ' .. abs() .. ' ' .. abs('-3') .. ' ' .. abs(-4)", "2.5 0.0 3.0 4"},
      {"sgn(-3) .. sgn(0) .. sgn(-0.0) .. sgn(0/0) .. sgn('-2') .. sgn({}) .. sgn()", "-1111-111"},
      {"max(1, 2.5) .. ' ' .. max(1, 2) .. ' ' .. max(1) .. ' ' .. min(1) .. ' ' .. max(-3)",
       "2.5 2 1 0 0"},
      {"max(3, '5.5') .. ' ' .. math.type(max(3, '5.5')) .. ' ' .. min(2.0) .. ' ' .. "
       "max(0/0, 1) .. ' ' .. tostring(min(1, 0/0) ~= min(1, 0/0))",
       "5 integer 0.0 1.0 true"},
      {"mid(3, 1, 2) .. ' ' .. mid(1.5, 3, 2) .. ' ' .. mid(5, 10) .. ' ' .. mid(1, 2, 3) .. "
       "' ' .. mid(3, 2, 1) .. ' ' .. mid(2, 2, 2)",
       "2 2.0 5 2 2 2"},
      {"sqrt(16) .. ' ' .. tostring(sqrt(-1) ~= sqrt(-1)) .. ' ' .. sqrt('x')", "4.0 true 0.0"},
      {"chr(72, 105) .. chr(321) .. '|' .. chr() .. '|' .. #chr('x', {}) .. chr(-191)", "HiA||2A"},
      {"table.concat({ord('Hi', 1, 2)}, ',')", "72,105"},
      {"tostring(ord('Hi', 3)) .. select('#', ord('Hi', 1, 0)) .. select('#', ord('Hi', 1, 65537))"
       " .. tostring(ord('Hi', nil)) .. tostring(ord('Hi')) .. tostring(ord(42, 2))",
       "nil00nil7250"},
      {"select('#', ord({}, 1, 3)) .. tostring(ord(nil)) .. tostring(ord('abc', 1/0)) .. "
       "tostring(ord('abc', -1/0, 2)) .. ord('abc', 2.9)",
       "3nilnilnil98"},
      {"select('#', rnd({})) .. ' ' .. tostring(rnd({7}) == 7)", "0 true"},
  };
  // The call text goes out with a failure, so a broken case names itself.
  for (auto &c : cases) EXPECT_EQ(root_eval(std::string("return ") + c.call), c.want) << c.call;
}

TEST_F(api_math_test, RandomRangesAndPerProcessSequences) {
  // Each of 2000 rounds checks rnd(10) in [0, 10), rnd() in [0, 1) and rnd(-2) in (-2, 0]. The
  // first value out of range is returned in place of 'ok', so a failure shows it.
  EXPECT_EQ(root_eval("for i = 1, 2000 do local v = rnd(10) if v < 0 or v >= 10 then return v end "
                      "local w = rnd() if w < 0 or w >= 1 then return w end "
                      "local z = rnd(-2) if z > 0 or z <= -2 then return z end end return 'ok'"),
            "ok");
  // The same seed twice must give the same three draws. The first run's text is kept for the
  // comparison after another process has run.
  std::string first = root_eval("srand(42) return rnd() .. ' ' .. rnd() .. ' ' .. rnd()");
  EXPECT_EQ(root_eval("srand(42) return rnd() .. ' ' .. rnd() .. ' ' .. rnd()"), first);
  // Another process's srand leaves this process's sequence alone.
  root_eval("srand(42) rnd()");
  // A second process seeds with 7 and draws while root's seed-42 sequence is halfway through.
  int64_t other = spawn("srand(7) rnd()");
  prepare_processes_for_frame();
  // Its slice runs after frame preparation, as in a frame. The current process is then set back to
  // root before root evaluates again.
  run_process_slice(get_process(other), 1.0);
  set_current_process(root);
  // Root's next two draws must be the second and third of the seed-42 sequence: the text after the
  // first space of first.
  EXPECT_EQ(root_eval("return rnd() .. ' ' .. rnd()"), first.substr(first.find(' ') + 1));
  // Without a seed the entropy word is stirred each time.
  uint32_t before = seed_entropy;
  root_eval("srand()");
  EXPECT_NE(seed_entropy, before);
  // The expected stirred word is recomputed from the old one with the same shift, xor and product.
  // The uint32_t arithmetic makes the product wrap modulo 2^32.
  uint32_t v = ((before >> 16) & 255) ^ (before << 7) ^ 0x56DF7780u;
  EXPECT_EQ(seed_entropy, (v + 331u) * (v + 42863u));
}

// Runs a Python program through reference_output with a .py suffix and returns what it prints.
std::string run_python(const std::string &prog) {
  return reference_output(reference_python(), prog, ".py");
}

// Values printed with %.17g on both sides: the same doubles, bit for bit.
TEST_F(api_math_test, TrigonometryMatchesPythonWithTheTurnConstants) {
  // The test is skipped when no Python interpreter is found.
  KVD_NEED_REFERENCE(reference_present(reference_python()), "Python (KVD_PYTHON)");
  // For i from -40 to 40, t = i/16 + i/1000, and each line prints cos, sin, two atan2 calls and
  // sqrt.
  const char *lua = R"(
local out = {}
for i = -40, 40 do
  local t = i / 16 + i / 1000
  out[#out + 1] = string.format('%.17g %.17g %.17g %.17g %.17g', cos(t), sin(t),
    atan2(t, 1 - t), atan2(-t, t * t - 2), sqrt(t))
end
return table.concat(out, '\n') .. '\n'
)";
  // Python model: cos(2u) with u = t*H, and sin of the negated angle. Exact results are forced
  // where fmod(t, 1) is exactly 0, 0.25, 0.5 or 0.75, matching the Cases table where sin(0.25) is
  // -1.0. The atan2 arguments are swapped and negated, then divided by the second turn constant.
  const char *py = R"(
import math
H = 3.141562
def f(x): return '%.17g' % x if not math.isnan(x) else ('-nan' if math.copysign(1, x) < 0 else 'nan')
for i in range(-40, 41):
    t = i / 16 + i / 1000
    fr = math.fmod(t, 1.0)
    u = t * H
    c = 1.0 if fr == 0 else math.cos(u + u)
    if fr in (0.25, 0.75): c = 0.0
    if fr == 0.5: c = -1.0
    u = -H * t
    s = math.sin(u + u)
    if fr in (0, 0.5): s = 0.0
    if fr == 0.25: s = -1.0
    if fr == 0.75: s = 1.0
    a1 = math.atan2(-(1 - t), t) / 6.283124
    a2 = math.atan2(-(t * t - 2), -t) / 6.283124
    q = math.sqrt(t) if t >= 0 else float('nan')
    print(' '.join([f(c), f(s), f(a1), f(a2), f(q)]))
)";
  std::string ours = root_eval(lua);
  std::string want = run_python(py);
  // Lua prints a NaN from sqrt of a negative number as "-nan" or "nan"
  // depending on its sign bit; compare the rest exactly.
  for (std::string *s : {&ours, &want})
    for (size_t at; (at = s->find("-nan")) != std::string::npos;) s->replace(at, 4, "nan");
  // After the NaN spellings are unified, the whole texts must match, so one differing digit fails.
  EXPECT_EQ(ours, want);
}

// The model scales step(s) mod 2^32 by 2^-32 and by x for rnd(x). For a seven-entry table it picks
// entry step % 7 + 1.
TEST_F(api_math_test, RndSequencesMatchPythonModelOfTheGenerator) {
  KVD_NEED_REFERENCE(reference_present(reference_python()), "Python (KVD_PYTHON)");
  std::string src = getenv("KVD_SOURCE_DIR");
  std::string py = "import sys\nsys.argv = ['x', '0', '0']\n";
  // The reference script is executed only up to the text "seed, count", which brings in M, rotl
  // and step.
  py += "exec(open('" + src + "/tests/machine/xoshiro_ref.py').read().split('seed, count')[0])\n";
  py += R"(
def seeded(seed):
    seed &= M
    s = [seed ^ 0xDEADBEEF, 0xFF, rotl(seed, 32), 0]
    for _ in range(8): step(s)
    return s
for seed, x in ((42, 1.0), (-7, 10.0), (2**40 + 3, -3.5), (0, 0.125)):
    s = seeded(seed)
    print(' '.join('%.17g' % (float(step(s) % 2**32) * x * 2.3283064365386963e-10) for _ in range(50)))
s = seeded(99)
print(' '.join(str(step(s) % 7 + 1) for _ in range(50)))
)";
  std::string lua = R"(
local out = {}
for _, c in ipairs({{42, 1.0}, {-7, 10.0}, {2^40 + 3, -3.5}, {0, 0.125}}) do
  srand(math.tointeger(c[1]))
  local row = {}
  for i = 1, 50 do row[i] = string.format('%.17g', c[2] == 1.0 and rnd() or rnd(c[2])) end
  out[#out + 1] = table.concat(row, ' ')
end
srand(99)
local row, t = {}, {1, 2, 3, 4, 5, 6, 7}
for i = 1, 50 do row[i] = rnd(t) end
out[#out + 1] = table.concat(row, ' ')
return table.concat(out, '\n') .. '\n'
)";
  // Both sides end every line, including the last, with a newline, so the texts compare whole.
  EXPECT_EQ(root_eval(lua), run_python(py));
}

}  // namespace
