// Classic interpreter workloads on the dialect's interpreter, on an
// unpatched build of the same Lua source with the same flags, and on
// Debian's lua5.4 as the outside anchor. Each run is a separate process
// (the two builds define the same symbols), timed as a whole by its CPU
// time (less sensitive than wall time to a busy machine). The three run in
// turn, once each per iteration, so that every iteration gives a pair of
// ratios measured moments apart; the medians of those pairs are printed
// after the runs, beside their goals.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/temp_folder.h"
#include "tools/bench/bench_ratio.h"

namespace {

// Each workload's code reads its size from N, set before it: full size
// normally, tiny in the smoke pass.
struct workload {
  const char *name;
  const char *code;
  int full, tiny;
};

constexpr workload workloads[] = {
    {"calls",
     "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end "
     "print(fib(N))",
     30, 5},
    {"n-body", R"(
local sqrt = math.sqrt
local SOLAR_MASS = 4 * math.pi * math.pi
local DAYS_PER_YEAR = 365.24
local bodies = {
  {x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0, mass = SOLAR_MASS},
  {x = 4.84143144246472090e+00, y = -1.16032004402742839e+00, z = -1.03622044471123109e-01,
   vx = 1.66007664274403694e-03 * DAYS_PER_YEAR, vy = 7.69901118419740425e-03 * DAYS_PER_YEAR,
   vz = -6.90460016972063023e-05 * DAYS_PER_YEAR, mass = 9.54791938424326609e-04 * SOLAR_MASS},
  {x = 8.34336671824457987e+00, y = 4.12479856412430479e+00, z = -4.03523417114321381e-01,
   vx = -2.76742510726862411e-03 * DAYS_PER_YEAR, vy = 4.99852801234917238e-03 * DAYS_PER_YEAR,
   vz = 2.30417297573763929e-05 * DAYS_PER_YEAR, mass = 2.85885980666130812e-04 * SOLAR_MASS},
  {x = 1.28943695621391310e+01, y = -1.51111514016986312e+01, z = -2.23307578892655734e-01,
   vx = 2.96460137564761618e-03 * DAYS_PER_YEAR, vy = 2.37847173959480950e-03 * DAYS_PER_YEAR,
   vz = -2.96589568540237556e-05 * DAYS_PER_YEAR, mass = 4.36624404335156298e-05 * SOLAR_MASS},
  {x = 1.53796971148509165e+01, y = -2.59193146099879641e+01, z = 1.79258772950371181e-01,
   vx = 2.68067772490389322e-03 * DAYS_PER_YEAR, vy = 1.62824170038242295e-03 * DAYS_PER_YEAR,
   vz = -9.51592254519715870e-05 * DAYS_PER_YEAR, mass = 5.15138902046611451e-05 * SOLAR_MASS},
}
local function advance(n, dt)
  for i = 1, n do
    local bi = bodies[i]
    local bix, biy, biz, bimass = bi.x, bi.y, bi.z, bi.mass
    local bivx, bivy, bivz = bi.vx, bi.vy, bi.vz
    for j = i + 1, n do
      local bj = bodies[j]
      local dx, dy, dz = bix - bj.x, biy - bj.y, biz - bj.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (sqrt(d2) * d2)
      local bm = bj.mass * mag
      bivx, bivy, bivz = bivx - dx * bm, bivy - dy * bm, bivz - dz * bm
      bm = bimass * mag
      bj.vx, bj.vy, bj.vz = bj.vx + dx * bm, bj.vy + dy * bm, bj.vz + dz * bm
    end
    bi.vx, bi.vy, bi.vz = bivx, bivy, bivz
    bi.x, bi.y, bi.z = bix + dt * bivx, biy + dt * bivy, biz + dt * bivz
  end
end
local function energy(n)
  local e = 0
  for i = 1, n do
    local bi = bodies[i]
    e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
    for j = i + 1, n do
      local bj = bodies[j]
      local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
      e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local px, py, pz = 0, 0, 0
for _, b in ipairs(bodies) do
  px, py, pz = px + b.vx * b.mass, py + b.vy * b.mass, pz + b.vz * b.mass
end
bodies[1].vx, bodies[1].vy, bodies[1].vz = -px / SOLAR_MASS, -py / SOLAR_MASS, -pz / SOLAR_MASS
print(string.format('%0.9f', energy(#bodies)))
for _ = 1, N do advance(#bodies, 0.01) end
print(string.format('%0.9f', energy(#bodies)))
)",
     200000, 10},
    {"tables",
     "local t = {} for i = 1, 3 * N do t[i] = i * 2 end local s = 0 "
     "for r = 1, 10 do for i = 1, #t do s = s + t[i] end end "
     "local h = {} for i = 1, N do h['k' .. (i % 1000)] = i end print(s)",
     100000, 100},
    {"strings",
     "local parts = {} for i = 1, N do parts[#parts + 1] = tostring(i) .. ',' end "
     "local s = table.concat(parts) local n = 0 for w in s:gmatch('%d+') do n = n + 1 end "
     "print(#s, n)",
     200000, 100},
    {"closures",
     "local function make(k) return function(x) return x + k end end local s = 0 "
     "for i = 1, N do local f = make(i) s = f(s) % 1000003 end print(s)",
     2000000, 100},
};

struct interp {
  const char *name;
  const char *path;
};

// The dialect first: the ratios are its times over the others'.
constexpr interp interps[] = {
    {"patched", KVD_LUAI},
    {"unpatched", KVD_LUAI_REF},
    {"lua5.4", "/usr/bin/lua5.4"},
};
constexpr size_t interp_count = sizeof interps / sizeof interps[0];

// Each workload's CPU seconds, one row an iteration, one column an interpreter.
std::map<std::string, std::vector<std::vector<double>>> runs;

double children_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string script_path(const workload &w) {
  static temp_folder scripts("kvd_bench_lang_");
  std::string path = scripts / (std::string(w.name) + ".lua");
  std::ofstream(path) << "local N = " << bench_size(w.full, w.tiny) << " " << w.code << "\n";
  return path;
}

void run_workload(benchmark::State &state, const workload &w) {
  std::string script = script_path(w);
  auto &rows = runs[w.name];
  for (auto _ : state) {
    std::vector<double> row;
    for (const interp &in : interps) {
      std::string cmd = std::string(in.path) + " " + script + " > /dev/null";
      double t0 = children_cpu_seconds();
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError((std::string(in.name) + " failed").c_str());
        return;
      }
      row.push_back(children_cpu_seconds() - t0);
    }
    rows.push_back(row);
  }
}

// The median over the iterations of the dialect's time over interpreter k's.
double median_ratio(const std::vector<std::vector<double>> &rows, size_t k) {
  std::vector<double> ratios;
  for (const auto &row : rows)
    if (row.size() == interp_count && row[0] > 0 && row[k] > 0) ratios.push_back(row[0] / row[k]);
  if (ratios.empty()) return std::nan("");
  std::sort(ratios.begin(), ratios.end());
  size_t m = ratios.size() / 2;
  return ratios.size() % 2 ? ratios[m] : (ratios[m - 1] + ratios[m]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  for (const workload &w : workloads)
    benchmark::RegisterBenchmark(w.name, [&w](benchmark::State &s) { run_workload(s, w); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(bench_iterations(15));
  bench_initialize(&argc, argv);
  bench_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench_print_goal_header("workload (median CPU time ratio)");
  for (const workload &w : workloads) {
    std::string name = std::string(w.name) + " patched";
    const auto &rows = runs[w.name];
    bench_print_goal(name.c_str(), median_ratio(rows, 1), bench_goal::at_most, 1.05,
                     "the unpatched build");
    bench_print_goal(name.c_str(), median_ratio(rows, 2), bench_goal::at_most, 0.90,
                     "/usr/bin/lua5.4");
  }
  return bench_exit_code();
}
