#pragma once
// The first letters of a name's pinyin, for finding effects by typing ("欢呼掌声" -> "hhzs").
// Letters are lower-cased, digits kept, Chinese characters give their initial; anything else
// (spaces, punctuation, characters with no known reading) gives nothing.

#include <QString>
#include <QStringView>

// The initial of one character ('a'..'z', a digit), or 0 when it has none.
char16_t PinyinInitialOf(char32_t c);

QString PinyinInitials(QStringView name);
