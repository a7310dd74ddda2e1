/*
 * Finds an embedded sound by its resource id with a linear search, returning a view of the table's
 * bytes without copying them.
 */
#include "EffectWaves.h"

#include "EffectWavesIndex.h"
#include "platform/TextUtil.h"

std::optional<std::span<const uint8_t>> FindWaveIn(std::span<const EmbeddedWave> table, std::u16string_view resourceId) {
    if (resourceId.empty()) return std::nullopt;
    for (const EmbeddedWave& wave : table) {
        if (!text::EqualsNoCase(wave.id, resourceId)) continue;
        // A matching entry without data ends the search; a later duplicate is not tried.
        if (wave.data == nullptr || wave.size == 0) return std::nullopt;
        return std::span<const uint8_t>(wave.data, wave.size);
    }
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> FindEffectWave(std::u16string_view resourceId) {
    return FindWaveIn(EmbeddedWaves(), resourceId);
}
