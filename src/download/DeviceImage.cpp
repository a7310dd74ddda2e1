/*
 * Builds the in-memory WAV bytes for a key, either by scaling a finished WAV resource or by
 * putting a new header in front of mono samples, and trims the result to the key's capacity.
 * Values are written byte by byte, so the layout is little-endian on every host. Trimming reads
 * its limits back from the header, so it has to run after the image is complete.
 */
#include "download/DeviceImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

double LoudnessGain(int32_t effectVolume, int32_t masterPercent) {
    // Volume 50 at master 80 gives 0.5 x 80 = 40 percent.
    return static_cast<double>(effectVolume) / 100.0 * static_cast<double>(masterPercent);
}

void WriteWaveHeader(std::span<uint8_t, kImageHeaderBytes> out, uint16_t channels, uint32_t sampleRate,
                     uint32_t dataBytes) {
    uint8_t* p = out.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes, plus the data.
    PutLe32(p + 4, dataBytes + 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutLe32(p + 16, 16);
    PutLe16(p + 20, 1);
    PutLe16(p + 22, channels);
    PutLe32(p + 24, sampleRate);
    PutLe32(p + 28, sampleRate * 2u * channels);
    PutLe16(p + 32, static_cast<uint16_t>(2u * channels));
    PutLe16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    PutLe32(p + 40, dataBytes);
}

std::optional<DeviceImage> BuildBuiltinImage(std::span<const uint8_t> resource, double gainPercent) {
    if (resource.size() < kImageHeaderBytes) return std::nullopt;
    // The header's data size, but never past the end of the resource.
    const size_t dataBytes = std::min<size_t>(ReadLe32(resource.data() + 40), resource.size() - kImageHeaderBytes);
    DeviceImage image(resource.begin(), resource.begin() + static_cast<ptrdiff_t>(kImageHeaderBytes + dataBytes));
    const double factor = gainPercent / 100.0;
    // Stops before an odd last byte, which stays unscaled. At 200 percent a sample of 20000
    // becomes 40000 and is clamped to 32767, where a plain cast would not fit 16 bits.
    for (size_t at = kImageHeaderBytes; at + 1 < image.size(); at += 2) {
        const auto s = static_cast<int16_t>(ReadLe16(image.data() + at));
        const double v = std::clamp(static_cast<double>(s) * factor, -32768.0, 32767.0);
        PutLe16(image.data() + at, static_cast<uint16_t>(static_cast<int16_t>(std::trunc(v))));
    }
    return image;
}

bool FitImageToKey(DeviceImage& image) {
    if (image.size() <= kKeyCapacityBytes) return false;
    bool cut = false;
    if (image.size() >= kImageHeaderBytes) {
        uint8_t* header = image.data();
        const uint32_t blockAlign = std::max<uint32_t>(ReadLe16(header + 32), 1);
        // Rounded down to whole frames: with 2-byte frames, 1399956 data bytes fit. The minimum of
        // 1 above keeps a zero block size from dividing by zero.
        const uint32_t room = (kKeyCapacityBytes - kImageHeaderBytes) / blockAlign * blockAlign;
        if (ReadLe32(header + 40) > room) {
            PutLe32(header + 4, room + 36);
            PutLe32(header + 40, room);
            image.resize(kImageHeaderBytes + room);
            cut = true;
        }
    }
    // Bytes past the data chunk can still exceed the capacity; dropping them loses no sample, so
    // `cut` stays as it is.
    if (image.size() > kKeyCapacityBytes) image.resize(kKeyCapacityBytes);
    return cut;
}

DeviceImage BuildImage(std::span<const int16_t> samples, bool padForStandard) {
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    DeviceImage image(kImageHeaderBytes + dataBytes + (padForStandard ? kStandardPaddingBytes : 0), 0);
    WriteWaveHeader(std::span<uint8_t, kImageHeaderBytes>(image.data(), kImageHeaderBytes), 1, kImageSampleRate,
                    dataBytes);
    uint8_t* p = image.data() + kImageHeaderBytes;
    for (const int16_t s : samples) {
        PutLe16(p, static_cast<uint16_t>(s));
        p += 2;
    }
    return image;
}
