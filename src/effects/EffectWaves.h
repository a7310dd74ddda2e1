#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
// The built-in effect sounds, embedded in the executable. Data stays valid for the whole process.
std::optional<std::span<const uint8_t>> FindEffectWave(std::u16string_view resourceId); // any letter case; none for empty/missing id or size 0
