#pragma once
// Canonical 44-byte-header WAV files (PCM, mono, 48 kHz, 16-bit) and the final mastering
// every effect goes through.

#include <cstdint>
#include <span>
#include <vector>

#include "Dsp.h"

namespace fx {

inline constexpr double kTargetLufs = -16.0;
inline constexpr double kPeakCeilingDb = -1.2;  // below the -1 dBFS limit, leaving room for rounding

// Removes DC, fades the edges (5 ms), brings the loudness to the target and keeps the
// sample peak under the ceiling. Returns the 16-bit samples.
// exactSeconds > 0 pads or cuts to exactly that length.
std::vector<int16_t> Master(Buf samples, double exactSeconds = 0);

std::vector<uint8_t> WaveFile(std::span<const int16_t> samples);

}  // namespace fx
