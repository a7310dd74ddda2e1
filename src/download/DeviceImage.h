#pragma once
// The device image: the WAV file, held in memory, that a hardware key of the card receives
// (PCM, mono, 48 kHz, 16-bit), and the loudness it is scaled by.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using DeviceImage = std::vector<uint8_t>;

inline constexpr uint32_t kImageHeaderBytes = 44;
inline constexpr uint32_t kImageSampleRate = 48000;
inline constexpr uint32_t kImageBytesPerSecond = 96000;
// Silence after a custom effect's data for the standard model; counted in no size field.
inline constexpr uint32_t kStandardPaddingBytes = 24576;
// A key holds at most this many seconds of audio.
inline constexpr int32_t kImageLimitSeconds = 15;
// And at most this many bytes of image, header included: 14.58 s of the card's format.
inline constexpr uint32_t kKeyCapacityBytes = 1400000;

// Gain in percent: effect volume (0..100) / 100 x master volume percent (0..100).
double LoudnessGain(int32_t effectVolume, int32_t masterPercent);

// The canonical 44-byte PCM header with the given format and data size.
void WriteWaveHeader(std::span<uint8_t, kImageHeaderBytes> out, uint16_t channels, uint32_t sampleRate,
                     uint32_t dataBytes);

// A built-in effect: the resource's header as it is, every 16-bit sample scaled by
// gain / 100, clamped and truncated toward zero. The resource itself is not changed. None
// when the resource is shorter than a header.
std::optional<DeviceImage> BuildBuiltinImage(std::span<const uint8_t> resource, double gainPercent);

// An image from 48 kHz mono samples; `padForStandard` appends the standard model's silence.
DeviceImage BuildImage(std::span<const int16_t> samples, bool padForStandard);

// Cuts an image (the 44-byte header, then the samples) to what a key holds. When samples
// must go, the data chunk ends at the cut, on a whole sample frame, and both size fields
// say so, so that the key's header describes exactly the samples it holds; padding after
// the samples is only shortened. True when samples were cut off.
bool FitImageToKey(DeviceImage& image);

// Reads a little-endian value; the caller checks the bounds.
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
