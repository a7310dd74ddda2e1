#pragma once
// Integrated loudness after ITU-R BS.1770-4 (K-weighting, 400 ms blocks, absolute gate at
// -70 LUFS and relative gate at -10 LU), for mono 48 kHz audio.

#include <cstdint>
#include <span>

namespace fx {

inline constexpr double kSilentLufs = -200.0;

// LUFS of full-scale floats (1.0 = 0 dBFS); kSilentLufs when every block is gated out.
double IntegratedLoudness(std::span<const float> samples);
double IntegratedLoudness(std::span<const int16_t> samples);

}  // namespace fx
