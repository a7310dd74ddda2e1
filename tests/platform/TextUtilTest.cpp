/*
 * Checks that UTF-8 and UTF-16 conversion undo each other, that malformed input turns into U+FFFD,
 * and that comparison ignores letter case beyond ASCII.
 */
#include "platform/TextUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(TextUtil, Utf8AndUtf16RoundTrip) {
    const std::u16string samples[] = {u"", u"abc", u"主持专用", u"If\u00A0You", u"\U0001F600 emoji"};
    for (const auto& s : samples) EXPECT_EQ(text::FromUtf8(text::ToUtf8(s)), s);
    EXPECT_EQ(text::ToUtf8(u"主"), "\xE4\xB8\xBB");
}

TEST(TextUtil, BrokenInputBecomesReplacementCharacters) {
    // The literal is split because a hex escape swallows every hex digit after it, so the b would
    // join \xFF.
    EXPECT_EQ(text::FromUtf8("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(text::FromUtf8("\xE4\xB8"), u"\uFFFD");           // cut sequence
    EXPECT_EQ(text::FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong
    EXPECT_EQ(text::FromUtf8("\xED\xA0\x80"), u"\uFFFD");       // encoded surrogate
    // A lone surrogate has no UTF-8 form; EF BF BD is U+FFFD encoded.
    EXPECT_EQ(text::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextUtil, CaseInsensitiveComparison) {
    EXPECT_TRUE(text::EqualsNoCase(u"/Music/Ä.MP3", u"/music/ä.mp3"));
    EXPECT_TRUE(text::EqualsNoCase(u"ZCR_CCYX", u"zcr_ccyx"));
    EXPECT_FALSE(text::EqualsNoCase(u"abc", u"abd"));
    EXPECT_FALSE(text::EqualsNoCase(u"abc", u"ab"));
    EXPECT_TRUE(text::EqualsNoCase(u"主持", u"主持"));
}

}  // namespace
