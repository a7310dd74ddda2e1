#pragma once
// Integrated loudness after ITU-R BS.1770-4 (K-weighting, 400 ms blocks, absolute gate at
// -70 LUFS and relative gate at -10 LU), and true peak after its Annex 2 (the signal 4x
// oversampled), for mono 48 kHz audio.

#include <cstdint>
#include <span>
#include <vector>

namespace fx {

inline constexpr double kSilentLufs = -200.0;

// LUFS of full-scale floats (1.0 = 0 dBFS); kSilentLufs when every block is gated out.
double IntegratedLoudness(std::span<const float> samples);
double IntegratedLoudness(std::span<const int16_t> samples);

// Loudness of the stretch from `from` to `to` seconds: K-weighted, ungated (the filters run
// from the start, so they have settled as they would for a listener).
double StretchLoudness(std::span<const int16_t> samples, double from, double to);

// For each sample i, the largest magnitude of the waveform from sample i up to (not
// including) sample i + 1, read at four points: the sample and three interpolated between
// it and the next. Interpolation is a windowed sinc, so a meter that oversamples 4x reads
// the same peaks. Full-scale floats.
std::vector<float> InterSamplePeaks(std::span<const float> samples);

// True peak in dBTP (-120 for digital silence).
double TruePeakDb(std::span<const float> samples);
double TruePeakDb(std::span<const int16_t> samples);

}  // namespace fx
