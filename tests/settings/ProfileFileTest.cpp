/*
 * Checks INI-style settings text end to end: parsing bytes, looking up and changing values in
 * memory, serializing them again and replacing the file on disk. Most tests build a ProfileFile
 * through ParseText and compare its full output through TextOf, so order, spelling and line ends
 * count as well as values. Two tests cover the hex text form of small binary records by
 * themselves. Section and key lookups ignore case throughout, and the tests share no state.
 */
#include "settings/ProfileFile.h"

#include <gtest/gtest.h>

#include "platform/TextUtil.h"
#include "support/TempDir.h"

namespace {

using testsupport::Utf16File;

// Takes the UTF-16 route into the parser. Input in UTF-8 or big-endian order is given as raw bytes
// in AnyBytesParseWithoutHarm instead.
ProfileFile ParseText(const std::string& utf8) {
    const auto bytes = Utf16File(utf8);
    return ProfileFile::Parse(bytes);
}

// Requires the little-endian byte order mark FF FE, then joins byte pairs low byte first: 5B 00
// becomes 0x005B, '['. The shift binds tighter than the OR, so the high byte moves up before the
// two are combined.
std::string TextOf(const ProfileFile& f) {
    const auto bytes = f.Serialize();
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    std::u16string s;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return text::ToUtf8(s);
}

TEST(ProfileStruct, EncodesBytesWithTheirChecksum) {
    const uint8_t entry1[] = {0x10, 0x0E, 0, 0, 0x61, 0, 0, 0};  // 3600, Numpad 1
    const uint8_t entry2[] = {0x11, 0x0E, 0, 0, 0x74, 0, 0x06, 0};  // 3601, Ctrl+Shift+F5
    // The last two digits are the sum of the bytes: 0x10 + 0x0E + 0x61 = 0x7F here, and 0x11 +
    // 0x0E + 0x74 + 0x06 = 0x99 for the second entry.
    EXPECT_EQ(EncodeProfileStruct(entry1), u"100E0000610000007F");
    EXPECT_EQ(EncodeProfileStruct(entry2), u"110E00007400060099");

    uint8_t out[8]{};
    ASSERT_TRUE(DecodeProfileStruct(u"110E00007400060099", out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(entry2, entry2 + 8));
    EXPECT_TRUE(DecodeProfileStruct(u"110e00007400060099", out)) << "lower-case digits";
}

TEST(ProfileStruct, RejectsMalformedText) {
    uint8_t out[8]{1, 2, 3, 4, 5, 6, 7, 8};
    // In order: a checksum one too high, no checksum, a byte too many, empty text, a digit that is
    // not hex, and a leading space, which is not skipped.
    for (const char16_t* bad : {u"110E0000740006009A", u"110E000074000600", u"110E0000740006009900",
                                u"", u"110E00007400060G99", u" 110E00007400060099"})
        EXPECT_FALSE(DecodeProfileStruct(bad, out)) << text::ToUtf8(bad);
    EXPECT_EQ(out[0], 1) << "a rejected value leaves the output alone";
}

TEST(ProfileFile, WritesFollowTheProfileRoutinesOrder) {
    ProfileFile f = ParseText("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    f.Set(u"a", u"X", u"10");        // existing key: replaced in place, names keep their spelling
    f.Set(u"A", u"w", u"4");         // new key: end of its section
    f.Set(u"C", u"k", u"5");         // new section: end of the file
    EXPECT_EQ(TextOf(f), "[A]\r\nx=10\r\ny=2\r\nw=4\r\n[B]\r\nz=3\r\n[C]\r\nk=5\r\n");

    // Deleting forgets the section's place as well as its keys, so setting A again creates it
    // after [C] rather than back at the top.
    f.DeleteSection(u"a");
    f.Set(u"A", u"x", u"1");
    EXPECT_EQ(TextOf(f), "[B]\r\nz=3\r\n[C]\r\nk=5\r\n[A]\r\nx=1\r\n");
}

TEST(ProfileFile, ReadsLikeTheProfileRoutines) {
    // Spaces around section names, keys and values are dropped, and a line before the first
    // section is ignored. CR LF, a lone LF and a lone CR each end a line, which is why Lf and Cr
    // are separate keys.
    const ProfileFile f = ParseText(
        "stray line\r\n"
        "  [ Config ]  \r\n"
        "  Volume =  55 \r\n"
        "Quoted=\"a b\"\r\n"
        "NoValue\r\n"
        "volume=99\r\n"
        "[config]\r\n"
        "TopMost=1\r\n"
        "[Other]\nLf=1\rCr=2\r\n");
    EXPECT_EQ(f.Get(u"CONFIG", u"volume"), u"55") << "first section and first key win";
    EXPECT_EQ(f.Get(u"Config", u"Quoted"), u"a b");
    EXPECT_EQ(f.Get(u"Config", u"NoValue"), u"");
    EXPECT_EQ(f.Get(u"Config", u"TopMost"), std::nullopt) << "only the first [Config] is read";
    EXPECT_EQ(f.Get(u"Other", u"Lf"), u"1");
    EXPECT_EQ(f.Get(u"Other", u"Cr"), u"2");
    EXPECT_EQ(ReadProfileInt(f, u"Config", u"Volume", 76), 55);
    EXPECT_EQ(ReadProfileInt(f, u"Config", u"Missing", 76), 76);
    // A key with an empty value gives the default, like a missing key. Text without leading
    // digits, as in the next check, gives 0 instead.
    EXPECT_EQ(ReadProfileInt(f, u"Config", u"NoValue", 76), 76);
    EXPECT_EQ(ReadProfileInt(f, u"Config", u"Quoted", 76), 0) << "no digits reads as 0";
}

TEST(ProfileFile, IntegersClampAndStopAtTheFirstNonDigit) {
    const ProfileFile f = ParseText("[S]\r\na=12abc\r\nb=-7\r\nc=99999999999999\r\nd=-99999999999999\r\n");
    EXPECT_EQ(ReadProfileInt(f, u"S", u"a", 0), 12);
    EXPECT_EQ(ReadProfileInt(f, u"S", u"b", 0), -7);
    EXPECT_EQ(ReadProfileInt(f, u"S", u"c", 0), INT32_MAX);
    EXPECT_EQ(ReadProfileInt(f, u"S", u"d", 0), INT32_MIN);
}

TEST(ProfileFile, NumberedValuesMatchCanonicalKeysOnly) {
    const ProfileFile f = ParseText("[S]\r\n1=b\r\n0=a\r\n01=x\r\n1=dup\r\n+2=y\r\n5=out\r\n2=c\r\n");
    // The limit is exclusive, so key 5 is left out. 01 and +2 are not the plain decimal form of a
    // number, the second 1 loses to the first, and the result is sorted by number rather than by
    // place in the file.
    const auto values = f.NumberedValues(u"S", 5);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], (std::pair<uint32_t, std::u16string_view>{0, u"a"}));
    EXPECT_EQ(values[1], (std::pair<uint32_t, std::u16string_view>{1, u"b"}));
    EXPECT_EQ(values[2], (std::pair<uint32_t, std::u16string_view>{2, u"c"}));
    EXPECT_TRUE(f.NumberedValues(u"S", -3).empty());
    EXPECT_EQ(f.NumberedValues(u"S", INT32_MAX).size(), 4u);
}

TEST(ProfileFile, AnyBytesParseWithoutHarm) {
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0xFF},
        {0xFF, 0xFE},
        {0xFF, 0xFE, '[', 0},                        // truncated after a bracket
        {0xFF, 0xFE, '[', 0, 'A', 0, ']', 0, 'x'},  // odd length
        {0xFE, 0xFF, 0, '[', 0, 'A', 0, ']'},        // big-endian
        {'[', 'A', ']', '\n', 'k', '=', 'v'},         // UTF-8 without BOM
        {0xC3, 0x28, 0xA0, 0xA1, 0xF0, 0x28, 0x8C, 0x28, '\n'},  // invalid UTF-8
    };
    std::vector<uint8_t> garbage(100000);
    uint32_t x = 12345;
    // Unsigned arithmetic wraps, so the fixed seed gives the same garbage on every run and a
    // failure can be repeated.
    for (auto& b : garbage) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    inputs.push_back(garbage);
    std::vector<uint8_t> longLine{0xFF, 0xFE};
    // One line of 200000 equals signs with no line break, to exercise very long lines.
    for (int i = 0; i < 200000; ++i) longLine.insert(longLine.end(), {'=', 0});
    inputs.push_back(longLine);

    for (const auto& in : inputs) {
        ProfileFile f = ProfileFile::Parse(in);
        f.Set(u"Config", u"Volume", u"1");
        // Whatever was parsed, a value set afterwards must survive being serialized and parsed
        // again; leftover input must not swallow or hide it.
        EXPECT_EQ(ReadProfileInt(ProfileFile::Parse(f.Serialize()), u"Config", u"Volume", 0), 1);
    }
    EXPECT_EQ(ProfileFile::Parse(std::vector<uint8_t>{'[', 'A', ']', '\n', 'k', '=', 'v'}).Get(u"A", u"k"), u"v");
    EXPECT_EQ(ProfileFile::Parse(std::vector<uint8_t>{0xFE, 0xFF, 0, '[', 0, 'A', 0, ']', 0, '\n', 0, 'k', 0, '=', 0, 'v'})
                  .Get(u"A", u"k"),
              u"v");
}

TEST(ProfileFile, WriteReplacesTheFileWhole) {
    testsupport::TempDir dir;
    const auto path = dir / "ruvoconfig.ini";
    ProfileFile f;
    f.Set(u"Config", u"Volume", u"76");
    ASSERT_TRUE(f.Write(path));
    EXPECT_EQ(testsupport::ReadBytes(path), Utf16File("[Config]\r\nVolume=76\r\n"));
    EXPECT_EQ(ProfileFile::Read(path).Get(u"config", u"volume"), u"76");
    // No temporary files are left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1u);
    // A folder that does not exist cannot be written and says so.
    EXPECT_FALSE(f.Write(dir / "missing" / "ruvoconfig.ini"));
}

TEST(ProfileFile, ValuesReadBackExactlyAsTheyWereSet) {
    // Reading trims outer blanks and removes one pair of enclosing quotes, so such values need an
    // extra pair when stored: "dq" left as it is would come back as dq. Each value is checked both
    // in memory and after a round trip through bytes.
    for (const std::u16string v : {u" lead", u"trail ", u"\tboth\t", u"\"dq\"", u"'sq'", u"'",
                                   u"\"", u"\"open", u"plain", u"in \"mid\" dle", u""}) {
        ProfileFile f;
        ASSERT_TRUE(f.Set(u"S", u"k", v));
        EXPECT_EQ(f.Get(u"S", u"k"), v) << text::ToUtf8(v);
        EXPECT_EQ(ProfileFile::Parse(f.Serialize()).Get(u"S", u"k"), v) << text::ToUtf8(v);
    }
    // Only a value that would read back changed is quoted; the profile routines drop the quotes.
    ProfileFile f;
    f.Set(u"S", u"k", u"plain");
    f.AppendNew(u"S", u"j", u"a ");
    EXPECT_EQ(TextOf(f), "[S]\r\nk=plain\r\nj=\"a \"\r\n");

    // A line break would start lines of its own.
    EXPECT_FALSE(f.Set(u"S", u"k", u"a\r\n[x]"));
    EXPECT_FALSE(f.AppendNew(u"S", u"n", u"a\nb"));
    EXPECT_FALSE(f.Set(u"S\r", u"k", u"1"));
    EXPECT_FALSE(f.Set(u"S", u"k\n", u"1"));
    // The explicit length keeps the embedded NUL; built from the literal alone, the string would
    // end after the a and be accepted.
    EXPECT_FALSE(f.Set(u"S", u"k", std::u16string(u"a\0b", 3)));
    EXPECT_EQ(TextOf(f), "[S]\r\nk=plain\r\nj=\"a \"\r\n");
}

}  // namespace
