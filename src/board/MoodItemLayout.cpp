/*
 * Takes the grid description out of a layout resource and converts it to numbers and class names.
 * ReadMoodItemLayoutAttribute finds the text and ParseMoodItemLayout splits it; only the string
 * links the two. A failed lookup gives an empty string, which parses to the defaults.
 */
#include "MoodItemLayout.h"

#include <QDomDocument>
#include <QStringList>
#include <limits>

#include "kit/KitXml.h"

namespace {

// As the C library's decimal conversion: leading blanks, a sign, then digits until the
// first other character; no digits give 0. Saturates instead of overflowing.
int32_t LeadingInt(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) negative = s[i++] == QLatin1Char('-');
    int64_t v = 0;
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
        v = v * 10 + (s[i].unicode() - u'0');
        // Held at 2147483648, one above the largest int32_t, so further digits cannot overflow 64
        // bits and a negated value still reaches the minimum: "-99999999999" gives -2147483648,
        // and without the sign 2147483647.
        if (v > std::numeric_limits<int32_t>::max()) v = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Searches depth first in document order and returns the first match, or a null element. The
// parent itself is not tested.
QDomElement FindByName(const QDomElement& parent, const QString& name) {
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("name")) == name) return e;
        if (QDomElement found = FindByName(e, name); !found.isNull()) return found;
    }
    return {};
}

}  // namespace

MoodItemLayout ParseMoodItemLayout(const QString& value) {
    MoodItemLayout layout;
    if (value.isEmpty()) return layout;
    const QStringList fields = value.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    // Dropped empty fields shift the later ones left: "1@@2@3@4@5" has five fields, and columns
    // becomes 3.
    if (fields.size() >= 5) {
        layout.firstColumnX = LeadingInt(fields[0]);
        layout.field2 = LeadingInt(fields[1]);
        layout.columns = LeadingInt(fields[2]);
        layout.columnGap = LeadingInt(fields[3]);
        layout.rowGap = LeadingInt(fields[4]);
    }
    if (fields.size() >= 9) {
        layout.buttonClass = fields[5].left(MoodItemLayout::kMaxClassChars);
        layout.field7 = fields[6].left(MoodItemLayout::kMaxClassChars);
        layout.hotkeyButtonClass = fields[7].left(MoodItemLayout::kMaxClassChars);
        layout.field9 = fields[8].left(MoodItemLayout::kMaxClassChars);
    }
    return layout;
}

QString ReadMoodItemLayoutAttribute(const QString& layoutName) {
    // Only a single colon separates type from name; with none or several, the whole string is the
    // name.
    const QStringList parts = layoutName.split(QLatin1Char(':'));
    const QString type = parts.size() == 2 ? parts[0] : QStringLiteral("LAYOUT");
    const QString name = parts.size() == 2 ? parts[1] : layoutName;
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc)) return {};
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("SOUI")) return {};
    // A null element yields an empty attribute, so a missing window needs no test.
    return FindByName(root, QStringLiteral("moodwnd")).attribute(QStringLiteral("moodItemLayout"));
}
