/*
 * Checks the table of built-in effects and the lookups that read it. The first two tests walk the
 * rows in tab order and compare ids, resource names and English names; the others look records up
 * by id or by resource id and fill the fixed-size fields of a record. Row index, tab order and id
 * blocks depend on one another, so moving a row breaks several of these tests at once. The tests
 * share no state of their own, so their order does not matter.
 */
#include "effects/MoodCatalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/TextUtil.h"

namespace {

std::string Utf8(std::u16string_view s) { return text::ToUtf8(s); }

TEST(MoodCatalogue, RowsFollowTheTabsAndTheirIdBlocks) {
    const auto rows = MoodCatalogue();
    const auto tabs = MoodTabs();
    std::set<std::u16string> resourceIds;
    // Runs on across the tabs, so at the start of a tab it equals the number of rows in the tabs
    // before it.
    size_t row = 0;
    for (int t = 0; t < kCustomTab; ++t) {
        // Stops the test on a mismatch, because a wrong first row would shift the comparisons that
        // follow.
        ASSERT_EQ(tabs[t].firstRow, static_cast<int>(row));
        for (int i = 0; i < tabs[t].entries; ++i, ++row) {
            EXPECT_EQ(rows[row].moodId, tabs[t].idBase + i);
            const std::u16string rid = rows[row].resourceId;
            // rfind with position 0 tries the match at the start alone, so 0 means the id begins
            // with the tab's prefix.
            EXPECT_EQ(rid.rfind(tabs[t].resourcePrefix, 0), 0u) << Utf8(rid);
            EXPECT_EQ(text::ToLowerAscii(rid), rid);
            EXPECT_LE(rid.size(), 9u);
            EXPECT_LE(std::u16string_view(rows[row].displayName).size(), 6u);
            EXPECT_TRUE(resourceIds.insert(rid).second) << Utf8(rid);
        }
    }
    // No row may be left over after the last built-in tab.
    EXPECT_EQ(row, kMoodCatalogueSize);
    // The custom tab is outside the loop: it has an id base but its entries come from the user's
    // list.
    EXPECT_EQ(tabs[kCustomTab].idBase, 6000);
    EXPECT_STREQ(tabs[0].viewName, "mood_hotkey");
    EXPECT_STREQ(tabs[4].viewName, "mood_animal");
}

// Every effect has an English name of its own, written as a person would say it: no
// padding, no leftover Chinese, never cut to a field's width, and plain spaces.
TEST(MoodCatalogue, EveryEffectHasAWholeEnglishNameOfItsOwn) {
    std::set<std::u16string> seen;
    for (const auto& r : MoodCatalogue()) {
        SCOPED_TRACE(r.moodId);
        // Fatal, like the check for an empty name below: a string cannot be built from null, and
        // front() and back() need at least one character.
        ASSERT_NE(r.englishText, nullptr);
        const std::u16string name = r.englishText;
        ASSERT_FALSE(name.empty());
        // Compared in lower case, so two names that differ in case alone count as a repeat.
        EXPECT_TRUE(seen.insert(text::ToLowerAscii(name)).second) << "repeats: " << Utf8(name);
        EXPECT_NE(name.front(), u' ');
        EXPECT_NE(name.back(), u' ');
        EXPECT_EQ(name.find(u"  "), std::u16string::npos);
        for (char16_t c : name) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "not plain ASCII in " << Utf8(name);
        EXPECT_TRUE((name.front() >= u'A' && name.front() <= u'Z') || (name.front() >= u'0' && name.front() <= u'9'))
            << Utf8(name);
        // The English layout keeps names up to 21 characters for the user's own effects; a
        // built-in name may be longer, and the button shows it whole.
        EXPECT_LE(name.size(), 30u) << Utf8(name);
    }
    // Names once taken word for word from the Chinese, now saying what is heard.
    struct Case {
        // Index into the catalogue, counted from 0; not a mood id.
        int row;
        const char16_t* name;
    } const cases[] = {
        {9, u"Sneaky prank tune"}, {17, u"No match, aww"},       {41, u"Flirty female voice"},
        {53, u"Awkward record scratch"}, {106, u"Train horn"}, {108, u"Truck horn"},
        {118, u"Rain"},            {122, u"Helicopter flyover"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::u16string(MoodCatalogue()[c.row].englishText), c.name) << c.row;
}

TEST(LookupMood, TurnsIdsIntoRecords) {
    struct Case {
        int32_t id;
        const char* name;  // nullptr: empty record
        const char* source;
    };
    // The ids sit on both sides of block ends: 3623 is the last of its block and 3624 falls in the
    // gap before 3800.
    const Case cases[] = {
        {3600, "出场音效", "zcr_ccyx"}, {3623, "做人厚道", "zcr_zrhd"}, {3624, nullptr, nullptr},
        {3799, nullptr, nullptr},       {3800, "CS音效", "mc_csyx"},     {3823, "游戏结束", "mc_yxjs"},
        {3824, nullptr, nullptr},       {4000, "宝宝兴奋", "gx_bbxf"},   {4023, "猪叫声", "gx_zjs"},
        {4200, "啊噢声", "rl_aos"},     {4221, "婴儿笑声", "rl_yexs"},   {4222, nullptr, nullptr},
        {4400, "AK47开枪", "sh_ak47kq"}, {4428, "直升飞机", "sh_zsfj"},  {4429, nullptr, nullptr},
        {3599, nullptr, nullptr},       {5999, nullptr, nullptr},       {6000, nullptr, nullptr},
        {10000, nullptr, nullptr},      {-1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const MoodRecord r = LookupMood(c.id, {});
        // Checked for unknown ids too: the empty record also has the built-in kind, so the kind
        // alone does not tell whether an effect was found.
        EXPECT_EQ(r.kind, kMoodBuiltIn) << c.id;
        if (c.name) {
            EXPECT_EQ(Utf8(r.Name()), c.name) << c.id;
            EXPECT_EQ(Utf8(r.Source()), c.source) << c.id;
        } else {
            EXPECT_EQ(r, MoodRecord{}) << c.id;
        }
    }
}

TEST(LookupMood, CustomIdsIndexTheList) {
    std::vector<MoodRecord> custom(2);
    custom[0].kind = kMoodCustom;
    custom[0].SetName(u"First");
    custom[0].SetSource(u"/music/a.mp3");
    custom[1].kind = kMoodCustom;
    custom[1].SetName(u"Second");
    custom[1].SetSource(u"/music/b.mp3");

    // The index is the id less 6000, so 6002 asks for entry 2 of a list of two and gets the empty
    // record.
    EXPECT_EQ(LookupMood(6000, custom), custom[0]);
    EXPECT_EQ(LookupMood(6001, custom), custom[1]);
    EXPECT_EQ(LookupMood(6002, custom), MoodRecord{});
    // After deleting entry 0 the former entry 1 answers to 6000.
    custom.erase(custom.begin());
    EXPECT_EQ(Utf8(LookupMood(6000, custom).Name()), "Second");
}

TEST(MoodCatalogue, ResourceIdsMatchInAnyLetterCase) {
    EXPECT_EQ(FindCatalogueRowByResourceId(u"ZCR_CCYX"), 0);
    // Row 122 is id 4428: the blocks before 4400 fill rows 0 to 93, and 94 + 28 = 122.
    EXPECT_EQ(FindCatalogueRowByResourceId(u"Sh_ZsFj"), 122);
    // The beginning of an id is not enough; the whole id has to agree.
    EXPECT_EQ(FindCatalogueRowByResourceId(u"zcr_ccy"), -1);
    EXPECT_EQ(FindCatalogueRowByResourceId(u""), -1);
}

TEST(MoodRecord, FixedFieldsRefuseTextThatDoesNotFit) {
    MoodRecord r;
    EXPECT_TRUE(r.SetName(std::u16string(24, u'x')));
    EXPECT_FALSE(r.SetName(std::u16string(25, u'y')));
    // A refused text changes nothing: the 24 characters set before are still there, not a cut
    // version of the new ones.
    EXPECT_EQ(r.Name(), std::u16string(24, u'x'));
    EXPECT_TRUE(r.SetSource(std::u16string(259, u'p')));
    EXPECT_FALSE(r.SetSource(std::u16string(260, u'p')));
    // Written over 24 characters, so a setter that copied just the new text would leave the old
    // tail for the loop below to find.
    EXPECT_TRUE(r.SetName(u"ab"));
    // Zero-filled after the text, so the settings file sees no stale bytes.
    for (size_t i = 2; i < MoodRecord::kNameUnits; ++i) EXPECT_EQ(r.name[i], u'\0');
}

}  // namespace
