#pragma once
// A decoded WAV file turned into a device image: mixed to mono, resampled to 48 kHz with
// libsoxr (high quality), cut to 15 seconds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "download/CWaveFile.h"
#include "download/DeviceImage.h"

// At most 15 seconds of `samples` (in `format`), on a whole frame, as 48 kHz mono 16-bit
// samples. Empty when there is nothing to convert or the conversion fails.
std::vector<int16_t> ConvertToDeviceSamples(const WaveFormat& format, std::span<const uint8_t> samples);

// None when the file cannot be opened or parsed, holds no sample, or cannot be converted.
// `padForStandard`: the standard model's trailing silence.
std::optional<DeviceImage> PrepareDeviceImage(const std::filesystem::path& wavPath, bool padForStandard);
