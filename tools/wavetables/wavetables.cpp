// Works out the default wavetables and writes them, as the C++ definition of
// default_wavetables, into the file named by its one argument.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine/process.h"
#include "machine/rng.h"
#include "sorn/default_wavetables.h"

// The noise from a generator seeded as a process's is, then the four blocks
// of 64 rows of 1024 samples.
static std::vector<int16_t> build_tables() {
  std::vector<int16_t> out;
  out.reserve(DEFAULT_WAVETABLE_SAMPLES);
  proc *noise_maker = proc_record_new();
  if (!noise_maker) return out;
  cproc = noise_maker;
  xoshiro256ss_srand(DEFAULT_WAVETABLE_NOISE_SEED);
  for (uint32_t i = 0; i < WAVE_NOISE_SAMPLES; i++) out.push_back(int16_t(xoshiro256ss_rand()));
  cproc = nullptr;
  proc_record_delete(noise_maker);
  // Sine to triangle (the sine of each step worked out once for all rows).
  double sine[1024];
  for (int i = 0; i < 1024; i++) sine[i] = std::sin(i * 3.141562 * 2 * 0.0009765625);
  for (int r = 0; r < 64; r++) {
    for (int i = 0; i < 1024; i++) {
      int t = (i + 768) & 1023;
      t = (t < 512 ? t : 1024 - t) - 256;
      double x = sine[i] * -32767.0 * (64 - r) + t * 127.99 * r;
      out.push_back(int16_t(int32_t(x) / 64));
    }
  }
  // Triangle to sawtooth.
  for (int r = 0; r < 64; r++) {
    int k = int(r * 512 * 0.015625 + 512), z = ((64 - r) * (64 - r)) >> 4;
    for (int i = 0; i < 1024; i++) {
      int j = (i - z) & 1023;
      double v = j < k ? double(j) / k : j > k ? double(1024 - j) / (1024 - k) : 1.0;
      out.push_back(int16_t(int32_t(v * 65535.0 - 32768.0)));
    }
  }
  // Sawtooth to square.
  for (int r = 0; r < 64; r++) {
    double m = r * r * 0.000244140625;
    for (int i = 0; i < 1024; i++) {
      double x = i * 0.0009765625, y = (1 - m) * x;
      if (x >= 0.5) y += m;
      out.push_back(int16_t(int32_t(y * 65534.0 - 32767.0)));
    }
  }
  // Pulse widths from one half towards one.
  for (int r = 0; r < 64; r++) {
    double h = r * 0.0078125 + 0.5;
    for (int i = 0; i < 1024; i++) out.push_back(int16_t(i * 0.0009765625 <= h ? -32767 : 32767));
  }
  return out;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvd_wavetables OUT.cpp\n");
    return 2;
  }
  std::vector<int16_t> tables = build_tables();
  if (tables.size() != DEFAULT_WAVETABLE_SAMPLES) {
    std::fprintf(stderr, "kvd_wavetables: %zu samples worked out, not %u\n", tables.size(),
                 DEFAULT_WAVETABLE_SAMPLES);
    return 1;
  }
  FILE *out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Written by kvd_wavetables (tools/wavetables) when the program is built.\n"
               "#include \"sorn/default_wavetables.h\"\n\n"
               "alignas(RAM_PAGE_SIZE) const int16_t default_wavetables[DEFAULT_WAVETABLE_SAMPLES] "
               "= {\n");
  for (size_t i = 0; i < tables.size(); i++)
    std::fprintf(out, "%d,%s", int(tables[i]), i % 16 == 15 ? "\n" : "");
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
