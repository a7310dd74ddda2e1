#pragma once
// The 123 built-in effects, the six tabs and the id scheme that names an effect everywhere
// (button id, hotkey id, context-menu target).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "MoodRecord.h"

struct MoodCatalogueRow {
    int32_t moodId;
    const char16_t* displayName;  // Chinese
    const char16_t* resourceId;   // lower-case ASCII, the name of the embedded WAVE data
    const char16_t* englishText;  // the English name (every row has one)
};

struct MoodTab {
    const char16_t* pageTitle;
    const char16_t* englishText;
    const char* viewName;
    int32_t idBase;
    int32_t entries;    // built-in rows on the tab; 0 for the custom tab
    int32_t firstRow;   // catalogue row of the first entry; -1 for the custom tab
    const char16_t* resourcePrefix;
};

inline constexpr size_t kMoodCatalogueSize = 123;
inline constexpr size_t kMoodTabCount = 6;
inline constexpr int32_t kCustomTab = 5;

inline constexpr int32_t kMoodIdFirst = 3600;   // every id in [3600, 6999] counts as an effect id
inline constexpr int32_t kMoodIdLast = 6999;
inline constexpr int32_t kCustomMoodIdBase = 6000;
inline constexpr int32_t kCustomMoodIdLast = 6999;
inline constexpr int32_t kAddMoodButtonId = 10000;  // the custom tab's "+" button

std::span<const MoodCatalogueRow, kMoodCatalogueSize> MoodCatalogue();
std::span<const MoodTab, kMoodTabCount> MoodTabs();

inline constexpr bool IsMoodId(int64_t id) { return id >= kMoodIdFirst && id <= kMoodIdLast; }

// The catalogue row of a built-in id, or -1 when the id names no built-in effect.
int BuiltInRowOfMoodId(int32_t id);

// The record for an id: a catalogue row, a copy of a custom entry, or all zero for any
// other id. Callers tell "not found" by the empty source.
MoodRecord LookupMood(int32_t id, std::span<const MoodRecord> customEffects);

// The catalogue row whose resource id equals `resourceId` in any letter case, or -1.
int FindCatalogueRowByResourceId(std::u16string_view resourceId);
