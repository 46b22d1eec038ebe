// A cartridge of many files: mounting it (reading and unpacking it into RAM
// files) and listing it once mounted, beside the yardstick measured in the
// same run: reading the same cartridge file whole from the host and
// splitting it into lines, the least an unpacking can cost.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "base/config.h"
#include "base/pbuffer.h"
#include "lang/lua_api.h"
#include "pdisk/cart_mount.h"
#include "pdisk/listing.h"
#include "pdisk/mount.h"
#include "pdisk/pfile.h"
#include "kernel/startup.h"
#include "tests/support/temp_folder.h"
#include "tools/bench/bench_ratio.h"

namespace {

// The number of files written into the cartridge: 10,000 normally, 20 in the smoke pass.
const int64_t files = bench_size(10000, 20);

// The state all three benchmarks share: the temp folder, the cartridge's host path inside it, and
// one Lua state that only the listing uses.
struct cart_setup {
  std::string folder, cart;
  lua_State *L = nullptr;
};

cart_setup &setup() {
  // The static lambda runs once, on the first call from any benchmark. It sets headless mode and
  // resets the subsystems before mounting anything.
  static cart_setup s = [] {
    cart_setup c;
    static temp_folder made("bench_pdisk_");
    c.folder = made.path;
    config.headless = 1;
    reset_subsystems();
    // Mounting the temp folder at the root makes "/big.kvd" the workstation path of the cartridge
    // file written below.
    mount_host_path("/", c.folder.c_str());
    mount_ram_folder("/ram");
    c.cart = c.folder + "/big.kvd";
    std::ofstream out(c.cart, std::ios::binary);
    out << "kavelund cartridge // x\nversion 2\n\n";
    // Each file gets a ":: name" line and a one-line body; for k = 3 that is ":: f3.lua" and then
    // "-- file 3".
    for (int64_t k = 0; k < files; k++) out << ":: f" << k << ".lua\n-- file " << k << "\n";
    out << ":: [eoc]\n";
    c.L = luaL_newstate();
    return c;
  }();
  return s;
}

bool mounted() { return get_mount_by_mount_point("/big.kvd", 0) != nullptr; }

void BM_cart_mount(benchmark::State &st) {
  setup();
  for (auto _ : st) {
    // The unmount and the sweep run with timing paused, so only mount_kvd_path is timed and every
    // timed mount starts from an unmounted cartridge.
    st.PauseTiming();
    if (mounted()) delete_mount_point("/big.kvd");
    sweep_empty_pfiles();
    st.ResumeTiming();
    if (!mount_kvd_path("/big.kvd")) st.SkipWithError("not mounted");
  }
}

void BM_cart_list(benchmark::State &st) {
  cart_setup &c = setup();
  // Mounts once, outside the timed loop, when no earlier run left the cartridge mounted.
  if (!mounted()) mount_kvd_path("/big.kvd");
  for (auto _ : st) {
    int top = lua_gettop(c.L);
    if (pflist("/big.kvd", c.L) != 2) st.SkipWithError("not listed");
    // Restoring the top drops whatever pflist pushed, so the Lua stack does not grow across
    // iterations.
    lua_settop(c.L, top);
  }
}

// The yardstick: the cartridge file read whole and cut into lines.
void BM_cart_read_file(benchmark::State &st) {
  cart_setup &c = setup();
  for (auto _ : st) {
    pbuffer_owner b(create_buffer_from_file(c.cart.c_str()));
    int64_t lines = 0;
    for (int32_t i = 0; i < b->length; i++) lines += b->data[i] == '\n';
    // Counting newlines touches every byte. DoNotOptimize keeps that work from being dropped.
    benchmark::DoNotOptimize(lines);
  }
}

}  // namespace

int main(int argc, char **argv) {
  bench_initialize(&argc, argv);
  benchmark::RegisterBenchmark("cart/read_file", BM_cart_read_file)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cart/mount", BM_cart_mount)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cart/list", BM_cart_list)->Unit(benchmark::kMillisecond);
  wall_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto at = [&](const char *name) {
    // A benchmark a name filter left out has no entry. It gives NaN, which bench_print_goal prints
    // as "not run".
    return reporter.seconds.count(name) ? reporter.seconds[name] : std::nan("");
  };
  bench_print_goal_header("cartridge of 10,000 files");
  // Seconds per iteration times 1e3 gives ms; for example, 0.025 s prints 25.000 against the 30 ms
  // goal.
  bench_print_goal("mount, ms", at("cart/mount") * 1e3, bench_goal::at_most, 30, "wall time");
  bench_print_goal("mount / read file", bench_ratio(at("cart/mount"), at("cart/read_file")),
                   bench_goal::none, 0, "reading the file");
  bench_print_goal("list once mounted, ms", at("cart/list") * 1e3, bench_goal::at_most, 2,
                   "wall time");
  bench_print_goal("list / read file", bench_ratio(at("cart/list"), at("cart/read_file")),
                   bench_goal::none, 0, "reading the file");
  // If a filter skipped every benchmark, this call builds the setup only to close its Lua state.
  lua_close(setup().L);
  reset_subsystems();
  benchmark::Shutdown();
  return bench_exit_code();
}
