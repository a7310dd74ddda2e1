#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// An effect: a built-in catalogue row or a custom MP3 file. Plain and fixed-size because the
// settings file stores its first 54 bytes (kind and name) as they are.
struct MoodRecord {
    static constexpr size_t kNameUnits = 25;     // at most 24 characters + NUL
    static constexpr size_t kSourceUnits = 260;  // at most 259 characters + NUL

    uint32_t kind = 0;  // kMoodBuiltIn or kMoodCustom
    std::array<char16_t, kNameUnits> name{};
    std::array<char16_t, kSourceUnits> source{};

    std::u16string_view Name() const;
    std::u16string_view Source() const;

    // Copy the text zero-filled; false (and the field left unchanged) when it does not fit.
    bool SetName(std::u16string_view text);
    bool SetSource(std::u16string_view text);

    bool operator==(const MoodRecord&) const = default;
};

inline constexpr uint32_t kMoodBuiltIn = 0;
inline constexpr uint32_t kMoodCustom = 1;
