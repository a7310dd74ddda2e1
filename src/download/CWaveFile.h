#pragma once
// A WAV file read through a read-only memory mapping: the RIFF/WAVE chunk walk and the PCM
// formats the device image can be made from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct ParsedWave {
    WaveFormat format;
    std::span<const uint8_t> data;  // the "data" chunk's samples
};

// A whole file's bytes (zel::ParseWave's kWhole walk). None unless it is RIFF/WAVE with a
// "fmt " and a "data" chunk that fit, PCM (tag 1, not extensible), 1 or 2 channels, 8, 16 or
// 32 bits, with consistent block alignment and byte rate and a non-zero sample rate.
std::optional<ParsedWave> ParseConvertibleWave(std::span<const uint8_t> file);

class CWaveFile {
public:
    CWaveFile() = default;
    ~CWaveFile() { Close(); }
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;

    // False for a missing, empty, unreadable or unsupported file (nothing stays open then).
    bool Open(const std::filesystem::path& path);
    void Close();

    const WaveFormat& Format() const { return parsed_.format; }
    std::span<const uint8_t> Samples() const { return parsed_.data; }
    uint32_t DataSize() const { return static_cast<uint32_t>(parsed_.data.size()); }

private:
    void* view_ = nullptr;
    size_t viewBytes_ = 0;
    ParsedWave parsed_;
};
