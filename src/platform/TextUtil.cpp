/*
 * Converts between UTF-16 and UTF-8 and compares text without regard to case. Malformed input does
 * not stop a conversion: U+FFFD takes its place and decoding goes on. Case folding maps one UTF-16
 * unit to one unit by ranges, independent of the locale, so it never changes a length.
 */
#include "TextUtil.h"

namespace text {

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate half without its partner has no valid UTF-8 form.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xF4) {
            // Bytes outside C2..F4 that are not ASCII skip this branch and become one U+FFFD each:
            // they are stray continuation bytes or can only start an invalid sequence.
            const size_t need = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
            // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3
            // continuation bytes.
            char32_t v = b0 & (0x3F >> need);
            size_t k = 1;
            for (; k <= need && i + k < s.size(); ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                if ((b & 0xC0) != 0x80) break;
                v = (v << 6) | (b & 0x3F);
            }
            if (k == need + 1) {
                // Two-byte overlong forms need no test, since leads C0 and C1 were kept out above.
                const bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                const bool bad = overlong || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
                if (!bad) cp = v;
                // A complete but invalid sequence is consumed whole, so ED A0 80 gives a single
                // U+FFFD.
                len = need + 1;
            } else {
                // Skips only the bytes that fitted, so the one that broke the sequence is decoded
                // afresh: E2 82 41 gives U+FFFD and then "A".
                len = k;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // The reverse of the joining in ToUtf8: 0x1F600 leaves 0xF600, which splits into D83D
            // and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c < 0x80) return c;
    // Latin-1 capitals except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    // Latin Extended-A: capitals at even code points.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // In these two stretches the capitals sit at odd code points: 0x141 folds to 0x142, while
        // elsewhere 0x100 folds to 0x101.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);  // Greek
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);                // Cyrillic
    // This row lies 80 below its small letters: 0x401 folds to 0x451.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);  // full-width
    return c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Safe to decide by length first, because folding keeps the number of units.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// Unlike FoldCase it leaves letters beyond A to Z as they are.
std::u16string ToLowerAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::u16string FromInt(long long value) {
    const std::string s = std::to_string(value);
    // Digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit.
    return std::u16string(s.begin(), s.end());
}

}  // namespace text
