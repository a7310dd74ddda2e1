#include "PinyinInitials.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <utility>

namespace {

// GB2312's first level of characters is ordered by pinyin: each initial owns one range of
// codes, given here by its first code (the first level ends with 0xD7F9). No character reads
// with i, u or v first.
struct InitialRange {
    uint16_t first;
    char16_t initial;
};
constexpr std::array<InitialRange, 23> kLevelOne{{
    {0xB0A1, u'a'}, {0xB0C5, u'b'}, {0xB2C1, u'c'}, {0xB4EE, u'd'}, {0xB6EA, u'e'}, {0xB7A2, u'f'},
    {0xB8C1, u'g'}, {0xB9FE, u'h'}, {0xBBF7, u'j'}, {0xBFA6, u'k'}, {0xC0AC, u'l'}, {0xC2E8, u'm'},
    {0xC4C3, u'n'}, {0xC5B6, u'o'}, {0xC5BE, u'p'}, {0xC6DA, u'q'}, {0xC8BB, u'r'}, {0xC8F6, u's'},
    {0xCBFA, u't'}, {0xCDDA, u'w'}, {0xCEF4, u'x'}, {0xD1B9, u'y'}, {0xD4D1, u'z'},
}};
constexpr uint16_t kLevelOneLast = 0xD7F9;

// Characters the ranges cannot answer: GB2312's second level (ordered by radical) and
// characters outside GB2312, as far as effect names use them.
constexpr std::array<std::pair<char16_t, char16_t>, 10> kExplicit{{
    {u'尴', u'g'}, {u'尬', u'g'}, {u'哒', u'd'}, {u'嗝', u'g'}, {u'噜', u'l'},
    {u'嗦', u's'}, {u'跤', u'j'}, {u'噢', u'o'}, {u'嚏', u't'}, {u'啰', u'l'},
}};

// Words whose character is read otherwise than its first reading (乐 is le, but yue here).
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 2> kWords{{
    {u"音乐", u"yy"},
    {u"乐器", u"yq"},
}};

// The GB2312 code of a character, or 0. iconv's state is not shared between threads.
uint16_t Gb2312Of(char32_t c) {
    static std::mutex mutex;
    static iconv_t cd = iconv_open("GB2312", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    std::array<char, 4> in{static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                           static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
    std::array<char, 8> out{};
    char* ip = in.data();
    char* op = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    std::lock_guard lock(mutex);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || op - out.data() != 2) return 0;
    return static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
}

}  // namespace

char16_t PinyinInitialOf(char32_t c) {
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') return static_cast<char16_t>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char16_t>(c);
        return 0;
    }
    for (const auto& [ch, initial] : kExplicit)
        if (ch == c) return initial;
    const uint16_t gb = Gb2312Of(c);
    if (gb < kLevelOne.front().first || gb > kLevelOneLast) return 0;
    char16_t initial = 0;
    for (const InitialRange& r : kLevelOne)
        if (gb >= r.first) initial = r.initial;
    return initial;
}

QString PinyinInitials(QStringView name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        bool word = false;
        for (const auto& [w, initials] : kWords) {
            const QStringView wv(w.data(), static_cast<qsizetype>(w.size()));
            if (name.mid(i).startsWith(wv)) {
                out += QStringView(initials.data(), static_cast<qsizetype>(initials.size()));
                i += wv.size();
                word = true;
                break;
            }
        }
        if (word) continue;
        char32_t c = name[i].unicode();
        qsizetype step = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            step = 2;
        }
        if (const char16_t initial = PinyinInitialOf(c)) out += QChar(initial);
        i += step;
    }
    return out;
}
