#pragma once
// Canonical 44-byte-header WAVE files and tone/noise signals for the player tests.

#include <cstdint>
#include <vector>

namespace testsupport {

// Deterministic noise times a short fade-in/out, so onsets are easy to find and align.
std::vector<float> NoiseSignal(uint32_t frames, uint32_t seed, float amplitude);
std::vector<float> ToneSignal(uint32_t frames, double hz, uint32_t rate, float amplitude);
// Noise whose level steps every 200 ms (with 20 ms ramps, slow enough for a codec's frames) between pseudo-random levels up to
// `amplitude`, loud from its first sample: a shape that places it exactly even when only
// its envelope survives (lossy coding, resampling).
std::vector<float> PatternedNoise(uint32_t frames, uint32_t rate, uint32_t seed, float amplitude);

// Interleaved float samples in [-1, 1] into a PCM (bits 8/16/24/32) or float (bits 32,
// isFloat) WAVE file.
std::vector<uint8_t> MakeWave(const std::vector<float>& interleaved, uint32_t rate, uint16_t channels,
                              uint16_t bits, bool isFloat = false);

// The lag (within +-reach) at which `decoded` best matches the opening of `original`.
long BestLag(const std::vector<float>& decoded, const std::vector<float>& original, long reach);

// The 16-bit mono samples of a canonical WAVE file, as floats.
std::vector<float> WaveSamples16(const std::vector<uint8_t>& wave);

}  // namespace testsupport
