// The default wavetables every process starts with, as its memory holds them
// from RAM_WAVE_NOISE to the top (16-bit samples, little-endian): worked out
// when the program is built (tools/wavetables), so a run neither computes
// them nor gives them memory of its own until some process reads them.
#pragma once

#include <cstdint>

#include "base/ram_layout.h"

inline constexpr uint32_t DEFAULT_WAVETABLE_SAMPLES =
    WAVE_NOISE_SAMPLES + WAVE_ROWS * WAVE_ROW_SAMPLES;
inline constexpr uint64_t DEFAULT_WAVETABLE_NOISE_SEED = 0x12345678;

// Page-aligned, read-only: processes share its pages (kvd_pwrite_shared).
extern const int16_t default_wavetables[DEFAULT_WAVETABLE_SAMPLES];
