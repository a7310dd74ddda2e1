#pragma once
// The RIFF/WAVE reader that the player and the download share: the chunk walk and the
// "fmt " chunk. It says where the samples are and what the header claims; which sample
// formats will do is the caller's business (the player plays more than the converter takes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zel {

struct WaveLayout {
    uint16_t formatTag = 0;   // 1 PCM, 3 IEEE float (an extensible header is resolved)
    bool extensible = false;  // the header was WAVE_FORMAT_EXTENSIBLE
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;  // cbSize, 0 when the chunk has no room for it
    size_t dataOffset = 0;
    size_t dataBytes = 0;
};

enum class WaveExtent {
    // A file written in full: its RIFF size must fit the file and bounds the walk, the
    // chunks come in any order and the first of each counts.
    kWhole,
    // A file that may be cut short, read as it comes: the RIFF size is not trusted, the
    // format is the last one given before the first "data" chunk, and that chunk holds
    // what the file still has.
    kMayBeCutShort,
};

// None unless the bytes are RIFF/WAVE with a "fmt " chunk of at least 16 bytes (40 for an
// extensible one) and a "data" chunk. A chunk that runs past the end is not there, except
// a "data" chunk cut short in kMayBeCutShort.
std::optional<WaveLayout> ParseWave(std::span<const uint8_t> bytes, WaveExtent extent);

bool LooksLikeWave(std::span<const uint8_t> bytes);

}  // namespace zel
