#pragma once
// The table behind FindEffectWave: one entry per embedded WAV file, generated at build time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct EmbeddedWave {
    const char16_t* id;     // resource id, lower case
    const uint8_t* data;    // the complete WAV file
    size_t size;
};

std::span<const EmbeddedWave> EmbeddedWaves();

// The bytes of the entry named `resourceId` in any letter case; none for an empty id, an
// unknown id or an entry without data.
std::optional<std::span<const uint8_t>> FindWaveIn(std::span<const EmbeddedWave> table, std::u16string_view resourceId);
