#pragma once
// Finding effects by typing: every effect of the six tabs whose Chinese name, English name or
// pinyin initials hold the typed text, and the custom effects whose names (as the user wrote
// them) or their initials do; letter case never counts. Results come in tab order.

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/MoodRecord.h"

class MoodSearchIndex {
public:
    MoodSearchIndex();
    // The custom effects as they are now (their ids follow their order).
    void SetCustomEffects(std::span<const MoodRecord> custom);
    // The ids of the effects that match `query` (trimmed; empty matches nothing).
    std::vector<int32_t> Find(const QString& query) const;

private:
    struct Entry {
        int32_t id;
        QString name;     // folded for comparing
        QString english;  // folded; empty for custom effects
        QString initials;
    };
    std::vector<Entry> builtIn_;
    std::vector<Entry> custom_;
};
