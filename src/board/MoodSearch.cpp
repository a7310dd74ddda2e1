/*
 * Answers queries by substring search over text that was case-folded beforehand. The constructor
 * indexes the catalogue once, SetCustomEffects replaces the custom entries and must be called
 * again when that list changes, and Find scans both.
 */
#include "MoodSearch.h"

#include "PinyinInitials.h"
#include "effects/MoodCatalogue.h"

namespace {

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

MoodSearchIndex::MoodSearchIndex() {
    const auto rows = MoodCatalogue();
    for (const MoodTab& tab : MoodTabs()) {
        // A negative firstRow means the tab has no catalogue rows to index.
        if (tab.firstRow < 0) continue;
        for (int i = 0; i < tab.entries; ++i) {
            const MoodCatalogueRow& row = rows[static_cast<size_t>(tab.firstRow + i)];
            const QString name = QString::fromUtf16(row.displayName);
            builtIn_.push_back({tab.idBase + i, name.toCaseFolded(), QString::fromUtf16(row.englishText).toCaseFolded(),
                                PinyinInitials(name)});
        }
    }
}

void MoodSearchIndex::SetCustomEffects(std::span<const MoodRecord> custom) {
    custom_.clear();
    custom_.reserve(custom.size());
    for (size_t i = 0; i < custom.size(); ++i) {
        const QString name = Q(custom[i].Name());
        // The id is the position in the list, so removing one effect renumbers those after it.
        custom_.push_back({kCustomMoodIdBase + static_cast<int32_t>(i), name.toCaseFolded(), {}, PinyinInitials(name)});
    }
}

std::vector<int32_t> MoodSearchIndex::Find(const QString& query) const {
    std::vector<int32_t> ids;
    const QString q = query.trimmed().toCaseFolded();
    if (q.isEmpty()) return ids;
    // Initials are typed as Latin letters and digits ("hhzs", "hh zs"); text with anything
    // else in it is a name, never initials.
    QString qInitials;
    for (const QChar c : q) {
        if (c == QLatin1Char(' ')) continue;
        // ASCII punctuation has no initial either: "hh-zs" is compared with names only, while "hh
        // zs" is also tried as "hhzs".
        if (c.unicode() >= 0x80 || PinyinInitialOf(c.unicode()) == 0) {
            qInitials.clear();
            break;
        }
        qInitials += c;
    }
    auto matches = [&](const Entry& e) {
        // The empty test matters because every string contains the empty string, which would make
        // every effect match.
        return e.name.contains(q) || e.english.contains(q) || (!qInitials.isEmpty() && e.initials.contains(qInitials));
    };
    // The built-in rows are already in tab order, the custom tab last.
    for (const Entry& e : builtIn_)
        if (matches(e)) ids.push_back(e.id);
    for (const Entry& e : custom_)
        if (matches(e)) ids.push_back(e.id);
    return ids;
}
