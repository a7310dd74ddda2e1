#pragma once
// Canonical 44-byte-header WAV files (PCM, mono, 48 kHz, 16-bit) and the final mastering
// every effect goes through.

#include <cstdint>
#include <span>
#include <vector>

#include "Dsp.h"

namespace fx {

inline constexpr double kTargetLufs = -16.0;
// dBTP: below the -1 dBTP limit, leaving room for rounding and for meters whose 4x
// interpolators read a little differently
inline constexpr double kTruePeakCeilingDb = -1.2;
inline constexpr double kMaxLimitDb = 3.0;      // the most the limiter may take off any peak
inline constexpr double kTailDbfs = -64.0;      // the tail is trimmed once it stays under this

// What mastering did to one effect.
struct MasterReport {
    double inputLufs = 0;    // as rendered
    double inputPeakDb = 0;  // true peak (dBTP) as rendered, after DC removal
    double gainDb = 0;       // the one gain step
    double limitDb = 0;      // the largest gain reduction of the peak limiter
    double lufs = 0;         // as stored
    double peakDb = 0;       // true peak (dBTP) as stored
};

// Removes DC and what lies above hearing (20 kHz), fades the edges (5 ms), applies one gain
// step and a true-peak limiter, and trims the silent tail. The gain brings the loudness to
// kTargetLufs unless that would take more than kMaxLimitDb of limiting to keep the true
// peak under the ceiling; then (an impulsive sound) the gain is what the ceiling allows with
// that much limiting. Returns the 16-bit samples. exactSeconds > 0 pads or cuts to exactly
// that length.
std::vector<int16_t> Master(Buf samples, double exactSeconds = 0, MasterReport* report = nullptr);

std::vector<uint8_t> WaveFile(std::span<const int16_t> samples);

}  // namespace fx
