// Pinyin initials of effect names, and which effects a typed text finds.

#include <gtest/gtest.h>

#include "board/MoodSearch.h"
#include "board/PinyinInitials.h"
#include "effects/MoodCatalogue.h"

namespace {

QString Q(const char16_t* s) { return QString::fromUtf16(s); }
std::string U8(const QString& s) { return s.toStdString(); }

// Read by hand from the names, polyphones as the names say them (乐 in 音乐 is yue).
TEST(PinyinInitialsTest, BuiltInNamesReadAsSpoken) {
    const std::vector<std::pair<const char16_t*, const char*>> cases{
        {u"出场音效", "ccyx"},     {u"尴尬1", "gg1"},          {u"么么哒", "mmd"},
        {u"女嘉宾出场", "njbcc"},  {u"CS音效", "csyx"},        {u"DJ搓碟", "djcd"},
        {u"斗地主胜利", "ddzsl"},  {u"欢快音乐", "hkyy"},      {u"哆啦A梦", "dlam"},
        {u"打饱嗝", "dbg"},        {u"打呼噜", "dhl"},         {u"哆嗦声音", "dssy"},
        {u"婴儿打喷嚏", "yedpt"},  {u"啊噢声", "aos"},         {u"沮丧", "js"},
        {u"滑跤", "hj"},           {u"AK47开枪", "ak47kq"},    {u"砸玻璃声", "zbls"},
        {u"鸡叫进行曲", "jjjxq"},  {u"咳嗽声", "kss"},         {u"散弹枪", "sdq"},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(PinyinInitials(Q(name)), QLatin1String(initials)) << U8(Q(name));
}

// Every Chinese character of every built-in name has an initial, and the boundaries of the
// code ranges land on the right letter.
TEST(PinyinInitialsTest, EveryBuiltInCharacterAndRangeEdgeHasItsInitial) {
    for (const MoodCatalogueRow& row : MoodCatalogue())
        for (const QChar c : Q(row.displayName)) {
            if (c.unicode() < 0x80) continue;
            EXPECT_NE(PinyinInitialOf(c.unicode()), 0) << U8(Q(row.displayName)) << " " << U8(c);
        }
    // 啊 opens the table, 发 opens f, 座 ends it; 芭 and 擦 open b and c.
    const std::vector<std::pair<char16_t, char16_t>> edges{
        {u'啊', u'a'}, {u'芭', u'b'}, {u'擦', u'c'}, {u'发', u'f'}, {u'座', u'z'}, {u'蛾', u'e'}, {u'哦', u'o'},
    };
    for (const auto& [c, initial] : edges) EXPECT_EQ(PinyinInitialOf(c), initial) << U8(QChar(c));
}

TEST(PinyinInitialsTest, CustomNamesOfAnyMix) {
    const std::vector<std::pair<const char16_t*, const char*>> cases{
        {u"我的Intro 2", "wdintro2"},  // letters lower-cased, the space dropped
        {u"开心！！", "kx"},            // punctuation gives nothing
        {u"Ünïcode", "ncode"},         // letters outside ASCII give nothing
        {u"😀笑", "x"},                // a character beyond the BMP is skipped whole
        {u"", ""},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(PinyinInitials(Q(name)), QLatin1String(initials)) << U8(Q(name));
}

MoodRecord Custom(const char16_t* name) {
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetName(name);
    r.SetSource(u"/tmp/x.mp3");
    return r;
}

TEST(MoodSearchTest, QueriesFindTheirEffectsInTabOrder) {
    MoodSearchIndex index;
    const std::vector<MoodRecord> custom{Custom(u"Boss Intro"), Custom(u"老板来了"), Custom(u"HAHA欢呼")};
    index.SetCustomEffects(custom);
    struct Case {
        const char16_t* query;
        std::vector<int32_t> ids;
    };
    const std::vector<Case> cases{
        {u"欢呼", {3604, 3605, 6002}},               // Chinese name, the custom one last
        {u"掌声", {3605, 3618}},                     // anywhere in the name
        {u"applause", {3605, 3618}},                 // English name
        {u"APPLAUSE", {3605, 3618}},                 // any case
        {u"hhzs", {3605}},                           // initials
        {u"HH ZS", {3605}},                          // initials with a space, any case
        {u"boss", {6000}},                           // a custom name, as the user wrote it
        {u"intro", {3615, 6000}},                    // English name and custom name together
        {u"lbll", {6001}},                           // a custom name's initials
        {u"老板", {6001}},
        {u"haha", {6002}},
        {u"qzyx", {3819}},                           // 前奏音效, on the second tab
        {u"zzqs", {4427}},                           // 战争枪声, on the fifth tab
        {u"xyz无此特效", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(index.Find(Q(c.query)), c.ids) << U8(Q(c.query));
}

}  // namespace
