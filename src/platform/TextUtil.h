#pragma once
// UTF-16 is the program's text form (file format, records); the file system and the
// terminal speak UTF-8. These helpers convert between the two and compare the way the
// settings file and resource look-ups do.

#include <string>
#include <string_view>

namespace text {

// Invalid input (lone surrogates, malformed UTF-8) becomes U+FFFD rather than failing.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);

// Simple case folding of ASCII and the Latin-1/Latin/Greek/Cyrillic ranges, enough for key
// names, resource ids and file paths compared "without regard to case".
char16_t FoldCase(char16_t c);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string ToLowerAscii(std::u16string_view s);

std::u16string FromInt(long long value);

}  // namespace text
