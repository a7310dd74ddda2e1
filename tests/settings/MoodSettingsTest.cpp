/*
 * Runs MoodSettings against real files in a temporary folder, comparing both the values it holds
 * in memory and the exact bytes it leaves on disk. A typical case writes a settings file, or lets
 * Load create one, edits through the setters, then loads a second MoodSettings from the same
 * folder to prove that the edits were stored. Helper functions build the encoded hotkey and effect
 * records, so that valid and damaged entries can sit side by side. Later cases put unreadable
 * files, links, pipes and leftover temporary files in the way and check that nothing the user owns
 * is replaced or deleted.
 */
#include "settings/MoodSettings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <mutex>
#include <set>

#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "settings/ProfileFile.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::Utf16File;
using testsupport::WriteBytes;

// Packs id and code as two little-endian 32-bit numbers, independent of the host's byte order. For
// id 3600 (0x0E10) and code 0x61 the bytes are 10 0E 00 00 61 00 00 00, and the encoder appends
// their sum as a checksum: 0x10 + 0x0E + 0x61 = 0x7F, giving "100E0000610000007F".
std::string HotKeyEntry(int32_t id, uint32_t code) {
    uint8_t b[8];
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(code >> (8 * i));
    }
    return text::ToUtf8(EncodeProfileStruct(b));
}

// The record is a 4-byte kind followed by 50 bytes of UTF-16LE name, zero-filled. Nothing here
// checks the length: a name longer than 25 units would write past the array. Keep names to 24
// units, so that a zero unit still ends them.
std::string CustomEntry(const std::u16string& name, uint32_t kind = 1) {
    uint8_t b[54]{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(kind >> (8 * i));
    for (size_t i = 0; i < name.size(); ++i) {
        b[4 + 2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
        b[5 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
    }
    return text::ToUtf8(EncodeProfileStruct(b));
}

// Builds the record a load is expected to produce, so whole entries can be compared with ==. The
// path goes through UTF-8 into the UTF-16 form that the record stores.
MoodRecord Custom(const std::u16string& name, const std::filesystem::path& path) {
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetName(name);
    r.SetSource(text::FromUtf8(path.string()));
    return r;
}

// Tells a replaced file from an untouched one: renaming a new file over the old gives the name
// another inode even when the bytes are identical. An in-place write would keep the inode, so the
// tests compare the bytes as well.
ino_t Inode(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

class MoodSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return dir.Path() / "ruvoconfig.ini"; }
    // Takes readable UTF-8 and stores it as the UTF-16 file that the settings use. It overwrites
    // whatever is there, also behind the back of a MoodSettings that has already loaded.
    void WriteFile(const std::string& utf8) { WriteBytes(File(), Utf16File(utf8)); }
    // Three bytes are enough, since these tests need only a file at that path and never play it.
    std::filesystem::path Mp3(const std::string& name) {
        const auto p = dir.Path() / name;
        WriteBytes(p, {'I', 'D', '3'});
        return p;
    }
    // Ids 3600 to 3607 map to codes 0x61 to 0x68, which HotKeyText shows as "Num 1" to "Num 8".
    // The same table is expected on a first start and whenever a file yields no usable hotkey.
    std::map<int32_t, uint32_t> DefaultHotKeys() const {
        std::map<int32_t, uint32_t> m;
        for (int k = 0; k < 8; ++k) m[3600 + k] = 0x61 + k;
        return m;
    }

    // Declared before settings, so it is destroyed after it: the folder still exists while
    // settings shuts down.
    TempDir dir;
    MoodSettings settings;
};

// With no file present, Load itself writes one, and the whole content is pinned down: section
// order, key order and the encoded hotkeys. Hotkeys start switched on here, unlike with an
// existing file that lacks EnableHotKey.
TEST_F(MoodSettingsTest, FreshStartWritesTheDefaultsFile) {
    ASSERT_TRUE(settings.Load(dir.Path()));
    EXPECT_EQ(ReadBytes(File()), Utf16File("[DIY]\r\ncount=0\r\n"
                                           "[HotKey]\r\ncount=8\r\n"
                                           "0=100E0000610000007F\r\n"
                                           "1=110E00006200000081\r\n"
                                           "2=120E00006300000083\r\n"
                                           "3=130E00006400000085\r\n"
                                           "4=140E00006500000087\r\n"
                                           "5=150E00006600000089\r\n"
                                           "6=160E0000670000008B\r\n"
                                           "7=170E0000680000008D\r\n"
                                           "[Config]\r\nVolume=76\r\nTopMost=0\r\nEnableHotKey=1\r\n"));
    EXPECT_EQ(settings.HotKeys(), DefaultHotKeys());
    EXPECT_EQ(settings.HotKeysEnabled(), 1);
    EXPECT_EQ(settings.Volume(), 76);
    EXPECT_EQ(settings.HotKeyText(3600), u"Num 1");
    EXPECT_EQ(settings.HotKeyText(3607), u"Num 8");
    // 3608 is the first id past the defaults; an id without a key gives empty text, not an error.
    EXPECT_EQ(settings.HotKeyText(3608), u"");
}

TEST_F(MoodSettingsTest, MissingConfigKeysFallBack) {
    WriteFile("[Config]\r\nTopMost=1\r\n");
    settings.Load(dir.Path());
    EXPECT_EQ(settings.HotKeysEnabled(), 0) << "a file without EnableHotKey starts with hotkeys off";
    EXPECT_EQ(settings.Volume(), 76);
    EXPECT_EQ(settings.TopMost(), 1);
    EXPECT_EQ(settings.HotKeys(), DefaultHotKeys());
    EXPECT_TRUE(settings.CustomEffects().empty());
}

// A bad entry costs only itself: the loader skips it and goes on with the next index. Count says 9
// while only 0 to 6 exist, so absent indexes are skipped too. What remains is 3605 and 7000, and
// since the table is not empty, no defaults are mixed in.
TEST_F(MoodSettingsTest, HotKeyEntriesAreCheckedOneByOne) {
    WriteFile("[HotKey]\r\ncount=9\r\n"
              "0=" + HotKeyEntry(3605, 0x41) + "\r\n"
              "1=110E0000740006009A\r\n"                    // bad checksum
              "2=" + HotKeyEntry(3599, 0x42) + "\r\n"       // id below 3600
              "3=" + HotKeyEntry(3610, 0) + "\r\n"          // code 0
              "4=" + HotKeyEntry(7000, 0x43) + "\r\n"       // no upper bound
              "5=" + HotKeyEntry(3605, 0x20044) + "\r\n"    // later entry for 3605 wins
              "6=" + HotKeyEntry(3620, 0x45).substr(2) + "\r\n"  // wrong length
              "[Config]\r\nEnableHotKey=1\r\nVolume=30\r\n");
    settings.Load(dir.Path());
    EXPECT_EQ(settings.HotKeys(), (std::map<int32_t, uint32_t>{{3605, 0x20044}, {7000, 0x43}}));
    EXPECT_EQ(settings.HotKeysEnabled(), 1);
    EXPECT_EQ(settings.Volume(), 30);
}

// Four ways to end up with an empty table: no section, a section without count, entries that all
// fail, and the largest 32-bit count with nothing behind it. That last one also requires that the
// loader cope with a huge count and no entries.
TEST_F(MoodSettingsTest, NoUsableHotKeysGiveTheDefaults) {
    for (const std::string& section : {std::string(""), std::string("[HotKey]\r\n"),
                                       std::string("[HotKey]\r\ncount=2\r\n0=zz\r\n1=" + HotKeyEntry(3600, 0) + "\r\n"),
                                       std::string("[HotKey]\r\ncount=2147483647\r\n")}) {
        WriteFile(section + "[Config]\r\nVolume=5\r\n");
        // A new object for each file, so that the keys found for one section cannot hide a failure
        // in the next.
        MoodSettings s;
        s.Load(dir.Path());
        EXPECT_EQ(s.HotKeys(), DefaultHotKeys()) << section;
    }
}

// An entry loads when both its halves are whole; one whose file is missing now stays (the
// board shows it as missing), so a disk that is not mounted costs no effect and no hotkey.
TEST_F(MoodSettingsTest, CustomEffectsLoadWhenWholeAndStayWhenTheirFileIsMissing) {
    const auto a = Mp3("a.mp3");
    const auto c = Mp3("c.mp3");
    // 301 characters, past the 259 that a stored path may have, so entry 4 is dropped even though
    // its record is whole.
    const std::string longPath = "/" + std::string(300, 'p');
    WriteFile("[DIY]\r\ncount=6\r\n"
              "0=" + CustomEntry(u"Alpha") + "\r\n"
              "1=" + CustomEntry(u"Gone") + "\r\n"
              "2=" + CustomEntry(u"Gamma") + "\r\n"
              "3=" + CustomEntry(u"NoPath") + "\r\n"
              "4=" + CustomEntry(u"Long") + "\r\n"
              "5=BAD\r\n"
              "[DIYPath]\r\n"
              "0=" + a.string() + "\r\n"
              "1=" + (dir.Path() / "deleted.mp3").string() + "\r\n"
              "2=" + c.string() + "\r\n"
              "4=" + longPath + "\r\n"
              "5=" + a.string() + "\r\n");
    settings.Load(dir.Path());
    // Entries 0, 1 and 2 survive. Entry 3 has no path, 4 has one that is too long, and 5 has a
    // path but an unreadable record.
    ASSERT_EQ(settings.CustomEffects().size(), 3u);
    EXPECT_EQ(settings.CustomEffects()[0], Custom(u"Alpha", a));
    EXPECT_EQ(settings.CustomEffects()[1], Custom(u"Gone", dir.Path() / "deleted.mp3"));
    EXPECT_EQ(settings.CustomEffects()[2], Custom(u"Gamma", c));

    // Pointed at a file again, and kept so by the next start.
    ASSERT_TRUE(settings.SetCustomEffectSource(1, text::FromUtf8(c.string())));
    EXPECT_FALSE(settings.SetCustomEffectSource(1, u"/line\nbreak"));
    EXPECT_FALSE(settings.SetCustomEffectSource(1, u""));
    MoodSettings reread;
    reread.Load(dir.Path());
    ASSERT_EQ(reread.CustomEffects().size(), 3u);
    EXPECT_EQ(reread.CustomEffects()[1], Custom(u"Gone", c));
}

// A custom effect's hotkey id is 6000 plus its position in the list, so dropping an entry has to
// shift the ids behind it. B has no path and is dropped at load: its key 0x71 goes with it, and C
// moves from position 2 to 1, taking key 0x72 from 6002 to 6001. Id 3600 is no custom effect and
// stays put.
TEST_F(MoodSettingsTest, HotKeysStayWithTheirCustomEffectsWhenOneIsDropped) {
    const auto a = Mp3("a.mp3");
    const auto c = Mp3("c.mp3");
    WriteFile("[DIY]\r\ncount=3\r\n0=" + CustomEntry(u"A") + "\r\n1=" + CustomEntry(u"B") + "\r\n2=" +
              CustomEntry(u"C") + "\r\n[DIYPath]\r\n0=" + a.string() + "\r\n2=" + c.string() + "\r\n" +
              "[HotKey]\r\ncount=4\r\n0=" + HotKeyEntry(3600, 0x61) + "\r\n1=" + HotKeyEntry(6000, 0x70) +
              "\r\n2=" + HotKeyEntry(6001, 0x71) + "\r\n3=" + HotKeyEntry(6002, 0x72) + "\r\n");
    settings.Load(dir.Path());
    EXPECT_EQ(settings.HotKeys(), (std::map<int32_t, uint32_t>{{3600, 0x61}, {6000, 0x70}, {6001, 0x72}}));

    // Removing A deletes 6000 (0x70) and moves C's key down once more, from 6001 to 6000. Without
    // the shift, C's key would point past the end of the list.
    settings.RemoveCustomEffect(0);
    EXPECT_EQ(settings.HotKeys(), (std::map<int32_t, uint32_t>{{3600, 0x61}, {6000, 0x72}}));
    MoodSettings reread;
    reread.Load(dir.Path());
    ASSERT_EQ(reread.CustomEffects().size(), 1u);
    EXPECT_EQ(reread.CustomEffects()[0].Name(), u"C");
    EXPECT_EQ(reread.HotKeys(), settings.HotKeys());
}

// Load created the file as [DIY], [HotKey], [Config]. A full save takes the list sections out and
// appends them again, which leaves [Config] first with its contents untouched. Other byte
// comparisons in these tests depend on this order.
TEST_F(MoodSettingsTest, FullSavesMoveListsToTheEndAndKeepConfigInPlace) {
    settings.Load(dir.Path());
    const auto a = Mp3("a.mp3");
    settings.AddCustomEffect(Custom(u"效果", a));
    EXPECT_EQ(ReadBytes(File()), Utf16File("[Config]\r\nVolume=76\r\nTopMost=0\r\nEnableHotKey=1\r\n"
                                           "[DIY]\r\ncount=1\r\n0=" + CustomEntry(u"效果") + "\r\n"
                                           "[DIYPath]\r\n0=" + a.string() + "\r\n"
                                           "[HotKey]\r\ncount=8\r\n"
                                           "0=100E0000610000007F\r\n1=110E00006200000081\r\n"
                                           "2=120E00006300000083\r\n3=130E00006400000085\r\n"
                                           "4=140E00006500000087\r\n5=150E00006600000089\r\n"
                                           "6=160E0000670000008B\r\n7=170E0000680000008D\r\n"));
    // "DIYPath" disappears with the last custom effect.
    settings.RemoveCustomEffect(0);
    EXPECT_FALSE(ProfileFile::Read(File()).HasSection(u"DIYPath"));
    EXPECT_EQ(ProfileFile::Read(File()).Get(u"DIY", u"count"), u"0");
}

TEST_F(MoodSettingsTest, SingleKeyWritesTouchOnlyTheirKey) {
    settings.Load(dir.Path());
    // Replaces the file after the load, so memory and disk now differ. The setters must edit what
    // is on disk: Other and [Mine] survive, and the TopMost held in memory is not written back.
    // The missing EnableHotKey is added at the end of [Config], not at the end of the file.
    WriteFile("[Config]\r\nVolume=76\r\nOther=x\r\n[Mine]\r\nkeep=1\r\n");
    settings.SetVolume(40);
    settings.SetHotKeysEnabled(0);
    EXPECT_EQ(ReadBytes(File()), Utf16File("[Config]\r\nVolume=40\r\nOther=x\r\nEnableHotKey=0\r\n[Mine]\r\nkeep=1\r\n"));
}

// The board's settings menu: always on top in the "TopMost" key the file has always had,
// the language in a key of its own that appears only once a language is chosen; both are
// read back at the next start and survive full saves.
TEST_F(MoodSettingsTest, TopMostAndLanguageAreKeptAcrossRestarts) {
    settings.Load(dir.Path());
    EXPECT_EQ(settings.TopMost(), 0);
    EXPECT_EQ(settings.Language(), 0);
    settings.SetTopMost(1);
    EXPECT_EQ(ReadBytes(File()), Utf16File("[DIY]\r\ncount=0\r\n"
                                           "[HotKey]\r\ncount=8\r\n"
                                           "0=100E0000610000007F\r\n1=110E00006200000081\r\n"
                                           "2=120E00006300000083\r\n3=130E00006400000085\r\n"
                                           "4=140E00006500000087\r\n5=150E00006600000089\r\n"
                                           "6=160E0000670000008B\r\n7=170E0000680000008D\r\n"
                                           "[Config]\r\nVolume=76\r\nTopMost=1\r\nEnableHotKey=1\r\n"))
        << "only the value changes";
    settings.SetLanguage(1);
    // The full save rewrites the lists, so it is the step that could lose the two [Config] keys
    // just set.
    settings.AddCustomEffect(Custom(u"效果", Mp3("a.mp3")));  // a full save
    {
        MoodSettings again;
        again.Load(dir.Path());
        EXPECT_EQ(again.TopMost(), 1);
        EXPECT_EQ(again.Language(), 1);
        EXPECT_EQ(ProfileFile::Read(File()).Get(u"Config", u"Language"), u"1");
        // Going back to 0 must be stored as well; if it were not, the third load would still see
        // the 1s written earlier.
        again.SetTopMost(0);
        again.SetLanguage(0);
    }
    MoodSettings third;
    third.Load(dir.Path());
    EXPECT_EQ(third.TopMost(), 0);
    EXPECT_EQ(third.Language(), 0);
    // Any other number is English, as the language flag has always been read.
    WriteFile("[Config]\r\nLanguage=7\r\n");
    MoodSettings fourth;
    fourth.Load(dir.Path());
    EXPECT_EQ(fourth.Language(), 1);
}

TEST_F(MoodSettingsTest, CustomEffectEditsPersist) {
    settings.Load(dir.Path());
    const auto a = Mp3("a.mp3");
    const auto b = Mp3("b.mp3");
    settings.AddCustomEffect(Custom(u"A", a));
    // The argument may refer into the very list that is growing, so the record has to be copied
    // before the list's storage moves.
    settings.AddCustomEffect(settings.CustomEffects()[0]);  // an entry of the list itself
    settings.AddCustomEffect(Custom(u"B", b));
    // The list is now A, A, B. Index 2 renames B, and removing index 1 then takes out the second
    // A, leaving A and the renamed B. Renaming after the removal would need index 1 instead.
    settings.RenameCustomEffect(2, u"新名字");
    settings.RemoveCustomEffect(1);

    MoodSettings reread;
    reread.Load(dir.Path());
    ASSERT_EQ(reread.CustomEffects().size(), 2u);
    EXPECT_EQ(reread.CustomEffects()[0], Custom(u"A", a));
    EXPECT_EQ(reread.CustomEffects()[1], Custom(u"新名字", b));
    EXPECT_TRUE(reread.HasCustomEffectPath(Custom(u"x", a)));
    MoodRecord upper = Custom(u"x", a);
    upper.SetSource(text::FromUtf8(dir.Path().string()) + u"/A.MP3");
    EXPECT_TRUE(reread.HasCustomEffectPath(upper)) << "paths compare without regard to case";
    EXPECT_FALSE(reread.HasCustomEffectPath(Custom(u"x", dir.Path() / "c.mp3")));
}

// Effects added with a save off the caller's thread: told once on disk, several in a row
// written as one, and a write of the caller's own (a volume) waits for it and keeps it.
TEST_F(MoodSettingsTest, SavesOffTheCallersThreadAreToldAndKeptInOrder) {
    settings.Load(dir.Path());
    // The callbacks may run on another thread, so each access to the list takes this lock. They
    // capture both locals by reference and must therefore have finished before the test returns.
    std::mutex m;
    std::vector<bool> told;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        ASSERT_TRUE(settings.AddCustomEffect(Custom(text::FromUtf8(name), Mp3(name)), [&](bool written) {
            std::lock_guard lock(m);
            told.push_back(written);
        }));
    // Has to wait for the pending saves before it writes. If it overtook them, the flags checked
    // below could still be missing, or a later list save could put the old volume back.
    settings.SetVolume(33);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(told, (std::vector<bool>{true, true, true})) << "all told before the volume is written";
    }
    MoodSettings reread;
    reread.LoadWithoutWriting(dir.Path());
    ASSERT_EQ(reread.CustomEffects().size(), 3u);
    EXPECT_EQ(reread.CustomEffects()[2], Custom(u"c.mp3", dir.Path() / "c.mp3"));
    EXPECT_EQ(reread.Volume(), 33);
}

// The name a file's effect gets: the file name without its last extension, trimmed, cut to
// the limit but never inside a character.
TEST(CustomFileName, IsTheFileNameCutToTheLimit) {
    struct Case {
        std::u16string path;
        int limit;
        std::u16string name;
    };
    const Case cases[] = {
        {u"/m/Applause.MP3", 5, u"Appla"},  {u"/m/a.b.mp3", 5, u"a.b"},      {u"/m/noext", 21, u"noext"},
        {u"/m/.mp3", 5, u""},               {u"/m/ab c d.mp3", 5, u"ab c"}, {u"/m/abcd\U0001F514x.mp3", 5, u"abcd"},
        {u"/m/ \u3000Gong .wav", 21, u"Gong"}, {u"/m.d/x", 5, u"x"},
    };
    for (const Case& c : cases) EXPECT_EQ(MoodSettings::NameForFile(c.path, c.limit), c.name) << text::ToUtf8(c.path);
}

// Index 0 is the only valid one here, so 1 and -1 test both sides of the range. Each refused edit
// must skip the save altogether, since rewriting identical bytes would still change the inode.
TEST_F(MoodSettingsTest, OutOfRangeEditsWriteNothing) {
    settings.Load(dir.Path());
    settings.AddCustomEffect(Custom(u"A", Mp3("a.mp3")));
    const auto before = ReadBytes(File());
    const ino_t inode = Inode(File());
    settings.RemoveCustomEffect(1);
    settings.RemoveCustomEffect(-1);
    settings.RenameCustomEffect(1, u"x");
    settings.RenameCustomEffect(0, std::u16string(25, u'n'));  // does not fit a record
    settings.SetHotKey(3650, 0);                             // nothing to delete
    EXPECT_EQ(Inode(File()), inode) << "the file was replaced";
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_EQ(settings.CustomEffects()[0].Name(), u"A");
}

TEST_F(MoodSettingsTest, HotKeyTableOperations) {
    settings.Load(dir.Path());
    // The upper 16 bits hold the modifiers and the lower 16 the key: 0x60074 is 6 (Ctrl 2 + Shift
    // 4) and 0x74 (F5).
    settings.SetHotKey(4000, 0x60074);
    EXPECT_EQ(settings.GetHotKey(4000), 0x60074u);
    EXPECT_EQ(settings.HotKeyText(4000), u"Ctrl+Shift+F5");
    EXPECT_TRUE(settings.IsHotKeyUsed(0x61, 4000)) << "held by 3600";
    EXPECT_FALSE(settings.IsHotKeyUsed(0x61, 3600)) << "its own key is no conflict";
    // Code 0 means "no key", so effects without a hotkey never conflict with each other.
    EXPECT_FALSE(settings.IsHotKeyUsed(0, 4000));
    // Setting code 0 deletes the entry rather than storing a zero, which the loader would reject
    // anyway.
    settings.SetHotKey(3600, 0);
    EXPECT_EQ(settings.GetHotKey(3600), 0u);

    MoodSettings reread;
    reread.Load(dir.Path());
    EXPECT_EQ(reread.GetHotKey(4000), 0x60074u);
    EXPECT_EQ(reread.GetHotKey(3600), 0u);
    // Eight defaults, plus 4000, minus 3600, is eight again.
    EXPECT_EQ(ReadProfileInt(ProfileFile::Read(File()), u"HotKey", u"count", 0), 8);
}

// Records each call as text, "+id:modifiers:key" or "-id" in decimal, so a test can compare the
// calls and their order. A refused id is logged before the call fails, which shows that the
// attempt was made.
class FakeRegistrar : public IHotKeyRegistrar {
public:
    bool RegisterHotKey(int32_t id, uint32_t mods, uint32_t vk) override {
        log.push_back("+" + std::to_string(id) + ":" + std::to_string(mods) + ":" + std::to_string(vk));
        return id != refuse;
    }
    bool UnregisterHotKey(int32_t id) override {
        log.push_back("-" + std::to_string(id));
        return id != refuse;
    }
    std::vector<std::string> log;
    // The one id whose calls fail, both ways. -1 matches none of the ids used here, so by default
    // each call succeeds.
    int32_t refuse = -1;
};

TEST_F(MoodSettingsTest, TheSwitchRegistersAndUnregistersEveryHotKey) {
    // No EnableHotKey in the file, so the switch starts at 0 and the first SetHotKeysEnabled(1) is
    // a real change. The entries stand in descending id order, while the calls are expected in
    // ascending order, as a std::map yields them.
    WriteFile("[HotKey]\r\ncount=2\r\n0=" + HotKeyEntry(3601, 0x60074) + "\r\n1=" + HotKeyEntry(3600, 0x61) + "\r\n");
    settings.Load(dir.Path());
    FakeRegistrar registrar;
    registrar.refuse = 3601;
    settings.SetHotKeyRegistrar(&registrar);
    diag::Capture capture;

    settings.SetHotKeysEnabled(1);
    // 3601 is refused, yet the switch stays on and the refusal is only logged. Switching off
    // therefore tries 3601 again and logs a second failure of its own.
    EXPECT_EQ(registrar.log, (std::vector<std::string>{"+3600:0:97", "+3601:6:116"}));
    EXPECT_EQ(capture.Count("RegisterHotKey failed. id=3601\n"), 1u);
    settings.SetHotKeysEnabled(1);  // no change: no calls, but the key is written again
    EXPECT_EQ(registrar.log.size(), 2u);
    settings.SetHotKeysEnabled(0);
    EXPECT_EQ(registrar.log, (std::vector<std::string>{"+3600:0:97", "+3601:6:116", "-3600", "-3601"}));
    EXPECT_EQ(capture.Count("UnregisterHotKey failed. id=3601\n"), 1u);
    EXPECT_EQ(ProfileFile::Read(File()).Get(u"Config", u"EnableHotKey"), u"0");
    // The registrar is a local and dies before the fixture's settings, which must not keep a
    // pointer to it.
    settings.SetHotKeyRegistrar(nullptr);
}

// The stop key: none in a file without it, its own "Config" key when set (the table and its
// count as before), the table's conflict rules both ways, and registered after the table;
// keyless only where the registrar takes such shortcuts.
TEST_F(MoodSettingsTest, TheStopKeyIsAConfigKeyBesideTheTable) {
    settings.Load(dir.Path());
    EXPECT_EQ(settings.GetHotKey(kStopHotKeyId), 0u);
    settings.SetHotKey(kStopHotKeyId, 0x2007B);  // Ctrl+F12
    const ProfileFile file = ProfileFile::Read(File());
    // 0x2007B in decimal: 2 * 65536 + 123 = 131195. It is stored as a plain number, not in the
    // checksummed form of the table's entries.
    EXPECT_EQ(file.Get(u"Config", u"StopHotKey"), u"131195");
    EXPECT_EQ(ReadProfileInt(file, u"HotKey", u"count", 0), 8);
    EXPECT_EQ(settings.HotKeys(), DefaultHotKeys());
    EXPECT_EQ(settings.HotKeyText(kStopHotKeyId), u"Ctrl+F12");
    EXPECT_TRUE(settings.IsHotKeyUsed(0x2007B, 3600)) << "an effect cannot take the stop key";
    EXPECT_TRUE(settings.IsHotKeyUsed(0x61, kStopHotKeyId)) << "nor stop an effect's key";
    EXPECT_FALSE(settings.IsHotKeyUsed(0x2007B, kStopHotKeyId));

    FakeRegistrar registrar;
    settings.SetHotKeyRegistrar(&registrar);
    settings.RegisterAllHotKeys();
    // Eight table entries plus the stop key, which comes last and is split like the others:
    // modifiers 2, key 123.
    ASSERT_EQ(registrar.log.size(), 9u);
    EXPECT_EQ(registrar.log.back(), "+7101:2:123");
    settings.UnregisterAllHotKeys();
    EXPECT_EQ(registrar.log.back(), "-7101");

    MoodSettings reread;
    reread.Load(dir.Path());
    EXPECT_EQ(reread.GetHotKey(kStopHotKeyId), 0x2007Bu);
    reread.SetHotKey(kStopHotKeyId, 0);
    // Clearing the stop key writes "0" instead of removing the line, whereas a cleared table entry
    // disappears.
    EXPECT_EQ(ProfileFile::Read(File()).Get(u"Config", u"StopHotKey"), u"0");

    // Without a key: registered keyless only where that is taken.
    struct Keyless : FakeRegistrar {
        bool TakesKeylessShortcuts() const override { return true; }
    } keyless;
    reread.SetHotKeyRegistrar(&keyless);
    reread.RegisterAllHotKeys();
    // Modifiers 0 and key 0 stand for "no key chosen". Here the stop entry is the first call,
    // while with a key it was the last.
    EXPECT_EQ(keyless.log.front(), "+7101:0:0");
    reread.UnregisterAllHotKeys();
    EXPECT_EQ(std::count(keyless.log.begin(), keyless.log.end(), "-7101"), 1);
    registrar.log.clear();
    reread.SetHotKeyRegistrar(&registrar);
    reread.RegisterAllHotKeys();
    // This registrar does not override TakesKeylessShortcuts, so the keyless stop entry is left
    // out and only the eight table entries remain.
    EXPECT_EQ(registrar.log.size(), 8u);
    reread.SetHotKeyRegistrar(nullptr);
    settings.SetHotKeyRegistrar(nullptr);
}

TEST_F(MoodSettingsTest, UnreadableFilesStartWithDefaults) {
    // Respectively an empty file, one that breaks off in the middle of a UTF-16 unit, arbitrary
    // bytes, a count beyond 32 bits, and repeated sections with a negative count. Load must
    // succeed on each of them and still end with a filled hotkey table.
    const std::vector<std::vector<uint8_t>> files = {
        {},
        {0xFF, 0xFE, '[', 0, 'C'},
        {0x00, 0x01, 0x02, 0xFF, 0x80, 0x7F, 0x10, 0x0D, 0x0A, 0x5B},
        Utf16File("[HotKey]\r\ncount=99999999999\r\n0=" + HotKeyEntry(3700, 0x41) + "\r\n"),
        Utf16File("[Config]\r\nVolume=12\r\n[Config]\r\nVolume=13\r\n[DIY]\r\ncount=-5\r\n"),
    };
    for (const auto& bytes : files) {
        WriteBytes(File(), bytes);
        MoodSettings s;
        ASSERT_TRUE(s.Load(dir.Path()));
        EXPECT_TRUE(s.CustomEffects().empty());
        EXPECT_FALSE(s.HotKeys().empty());
        // A damaged file is still an existing file, so hotkeys stay off; they start switched on
        // only when there is no file at all.
        EXPECT_EQ(s.HotKeysEnabled(), 0);
    }
    EXPECT_EQ(MoodSettings().Volume(), 76);
    MoodSettings s;
    // Reads the last file of the loop again, the one with Volume 12 and then 13.
    s.Load(dir.Path());
    EXPECT_EQ(s.Volume(), 12) << "the first [Config] is read";
}

// A missing folder counts as a first start, hence hotkeys on. Load still returns true and later
// edits work in memory, so the program can run without a place to save.
TEST_F(MoodSettingsTest, AFileThatCannotBeCreatedLeavesTheDefaultsInMemory) {
    MoodSettings s;
    ASSERT_TRUE(s.Load(dir.Path() / "no" / "such" / "folder"));
    EXPECT_EQ(s.HotKeys(), DefaultHotKeys());
    EXPECT_EQ(s.HotKeysEnabled(), 1);
    s.SetVolume(10);  // fails silently
    EXPECT_EQ(s.Volume(), 10);
}

// File names that are legal here but would write lines of their own into the file.
TEST_F(MoodSettingsTest, PathsWithLineBreaksAreRefused) {
    // One legal file name, since it contains no slash, but written out raw it would end the path's
    // line and add a [HotKey] and an [x] section.
    const std::string hostile = "song\r\n[HotKey]\r\ncount=1\r\n0=" + HotKeyEntry(3600, 0x41) + "\r\n[x]\r\ny=.mp3";
    struct Case {
        std::u16string path;
        bool storable;
    };
    const std::u16string folder = text::FromUtf8(dir.Path().string());
    // The limit is 259 units: a slash plus 258 letters passes, a slash plus 259 does not. The case
    // with a NUL passes its length of 7 explicitly, because the literal would otherwise end at the
    // NUL.
    for (const Case& c : {Case{folder + u"/a.mp3", true}, Case{u"/" + std::u16string(258, u'p'), true},
                          Case{text::FromUtf8((dir.Path() / hostile).string()), false},
                          Case{folder + u"/a\n.mp3", false}, Case{folder + u"/a\r.mp3", false},
                          Case{folder + std::u16string(u"/a\0.mp3", 7), false}, Case{u"", false},
                          Case{u"/" + std::u16string(259, u'p'), false}})
        EXPECT_EQ(MoodSettings::CanStoreCustomEffectPath(c.path), c.storable) << text::ToUtf8(c.path);

    settings.Load(dir.Path());
    const auto before = ReadBytes(File());
    EXPECT_FALSE(settings.AddCustomEffect(Custom(u"Song", Mp3(hostile))));
    EXPECT_TRUE(settings.CustomEffects().empty());
    EXPECT_EQ(ReadBytes(File()), before);

    // Writes the whole list again. Had the refused effect stayed in memory, its extra lines would
    // reach the file now and the [x] check below would find them.
    settings.SetHotKey(4000, 0x42);  // a full save after the refusal
    MoodSettings reread;
    reread.Load(dir.Path());
    auto expected = DefaultHotKeys();
    expected[4000] = 0x42;
    EXPECT_EQ(reread.HotKeys(), expected);
    EXPECT_FALSE(ProfileFile::Read(File()).HasSection(u"x"));
}

TEST_F(MoodSettingsTest, PathsWithOuterBlanksOrQuotesSurviveARestart) {
    settings.Load(dir.Path());
    // A trailing tab or enclosing quotes are what a reader of key=value lines tends to strip,
    // which would leave a path that names another file. The plain name is last, at index 3, to
    // show that paths without such characters are stored verbatim.
    const std::vector<std::filesystem::path> paths = {Mp3("song .mp3"), Mp3("tab\t"), Mp3("'quoted'"),
                                                      Mp3("plain.mp3")};
    for (const auto& p : paths) ASSERT_TRUE(settings.AddCustomEffect(Custom(u"n", p)));
    MoodSettings reread;
    reread.Load(dir.Path());
    ASSERT_EQ(reread.CustomEffects().size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(reread.CustomEffects()[i].Source(), text::FromUtf8(paths[i].string()));
    // An ordinary path is stored as it always was.
    EXPECT_EQ(ProfileFile::Read(File()).Get(u"DIYPath", u"3"), text::FromUtf8(paths[3].string()));
}

class UnreadableSettingsTest : public MoodSettingsTest {
protected:
    // A file with one custom effect, a hotkey and a volume: what must never be lost.
    void WriteUserFile() {
        const auto a = Mp3("a.mp3");
        WriteFile("[DIY]\r\ncount=1\r\n0=" + CustomEntry(u"Mine") + "\r\n[DIYPath]\r\n0=" + a.string() +
                  "\r\n[HotKey]\r\ncount=1\r\n0=" + HotKeyEntry(3605, 0x41) + "\r\n[Config]\r\nVolume=30\r\n");
    }
    // Every kind of change the program makes.
    static void ChangeEverything(MoodSettings& s, const std::filesystem::path& mp3) {
        s.SetVolume(10);
        s.SetHotKeysEnabled(1);
        s.SetHotKey(4000, 0x42);
        s.AddCustomEffect(Custom(u"New", mp3));
        s.SaveAll();
    }
    // Exactly one effect is expected: "Mine" was never loaded from the unreadable file, so only
    // "New" is in the list.
    static void ExpectChangedInMemory(const MoodSettings& s) {
        EXPECT_EQ(s.Volume(), 10);
        ASSERT_EQ(s.CustomEffects().size(), 1u);
        EXPECT_EQ(s.CustomEffects()[0].Name(), u"New");
    }
};

TEST_F(UnreadableSettingsTest, AFileThatCannotBeReadIsNeverReplaced) {
    // A settings file a little over the size limit: a user's file padded with comment lines.
    WriteUserFile();
    {
        std::vector<unsigned char> big = ReadBytes(File());
        const auto pad = Utf16File(";" + std::string(1000, 'x') + "\r\n");
        while (big.size() <= ProfileFile::kMaxFileBytes) big.insert(big.end(), pad.begin() + 2, pad.end());
        WriteBytes(File(), big);
    }
    const auto before = ReadBytes(File());
    const ino_t inode = Inode(File());
    diag::Capture capture;
    ASSERT_TRUE(settings.Load(dir.Path()));
    EXPECT_TRUE(settings.CustomEffects().empty());
    EXPECT_EQ(settings.HotKeys(), DefaultHotKeys());
    EXPECT_EQ(settings.Volume(), 76);
    // A file exists but its switch is unknown, so hotkeys stay off, although the rest of the state
    // equals a first start.
    EXPECT_EQ(settings.HotKeysEnabled(), 0) << "keys are not grabbed on a guess";
    EXPECT_EQ(capture.Count(File().string() + " cannot be read: too large; running on the defaults and "
                                              "leaving it as it is"),
              1u);
    // The edits must take effect for this session while the file keeps both its inode and its
    // bytes.
    ChangeEverything(settings, Mp3("b.mp3"));
    ExpectChangedInMemory(settings);
    EXPECT_EQ(Inode(File()), inode);
    EXPECT_EQ(ReadBytes(File()), before);

    // A folder and a named pipe in the file's place: neither is read (a pipe would block) nor
    // replaced.
    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    MoodSettings onFolder;
    onFolder.Load(dir.Path());
    ChangeEverything(onFolder, Mp3("b.mp3"));
    EXPECT_TRUE(std::filesystem::is_directory(File()));
    std::filesystem::remove(File());
    // Opening a pipe for reading blocks until a writer appears, so Load has to recognise the file
    // type first; otherwise this test would hang.
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    MoodSettings onPipe;
    onPipe.Load(dir.Path());
    EXPECT_EQ(onPipe.Volume(), 76);
    ChangeEverything(onPipe, Mp3("b.mp3"));
    EXPECT_TRUE(std::filesystem::is_fifo(File()));
}

// Permissions are checked in a child that runs as an unprivileged user (root reads anything):
// the file is unreadable to it while its folder is writable, so a replacement would succeed.
TEST_F(UnreadableSettingsTest, AFileWithoutReadPermissionIsNeverReplaced) {
    WriteUserFile();
    ASSERT_EQ(::chmod(File().c_str(), 0), 0);
    // Replacing a file needs write access to its folder, not to the file. Opening the folder
    // ensures that only MoodSettings' own restraint keeps the file in place.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const auto mp3 = Mp3("b.mp3");
    ::chmod(mp3.c_str(), 0644);
    const auto before = ReadBytes(File());
    const ino_t inode = Inode(File());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process would no longer have the
        // right to change it. A child that is not root already lacks read permission and skips
        // this step.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        if (::access(dir.Path().c_str(), W_OK | X_OK) != 0) ::_exit(4);  // the folder must be usable
        MoodSettings s;
        s.Load(dir.Path());
        const bool defaults = s.CustomEffects().empty() && s.Volume() == 76 && s.HotKeys().size() == 8;
        ChangeEverything(s, mp3);
        ::_exit(defaults ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 4) << "the temporary folder's parents are not open to other users";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Inode(File()), inode);
    EXPECT_EQ(ReadBytes(File()), before);
}

// Dotfile managers keep the settings file elsewhere and link it in.
TEST_F(MoodSettingsTest, ASymbolicLinkKeepsPointingAtTheFileItNames) {
    const auto store = dir.Path() / "dotfiles";
    std::filesystem::create_directory(store);
    WriteBytes(store / "ruvo.ini", Utf16File("[Config]\r\nVolume=30\r\n"));
    ::chmod((store / "ruvo.ini").c_str(), 0640);
    // ruvoconfig.ini -> middle -> dotfiles/ruvo.ini, relative at each step.
    std::filesystem::create_symlink("dotfiles/ruvo.ini", dir.Path() / "middle");
    std::filesystem::create_symlink("middle", File());

    settings.Load(dir.Path());
    EXPECT_EQ(settings.Volume(), 30);
    // One single-key write and one full save. Renaming a new file over ruvoconfig.ini itself would
    // turn the link into a plain file and leave the target at volume 30, so the replacement has to
    // happen at the end of the chain.
    settings.SetVolume(40);
    settings.SetHotKey(4000, 0x42);
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "middle"));
    MoodSettings reread;
    reread.Load(dir.Path());
    EXPECT_EQ(reread.Volume(), 40);
    EXPECT_EQ(reread.GetHotKey(4000), 0x42u);
    EXPECT_EQ(ProfileFile::Read(store / "ruvo.ini").Get(u"Config", u"Volume"), u"40");
    // The target's mode has to carry over to its replacement; a new file would otherwise get a
    // mode of its own.
    EXPECT_EQ(std::filesystem::status(store / "ruvo.ini").permissions(), static_cast<std::filesystem::perms>(0640));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(store)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside the target";
}

TEST_F(MoodSettingsTest, ADanglingLinkGetsItsTargetCreatedAndALoopIsLeftAlone) {
    // The link exists but its target does not, which counts as "no file yet": the defaults are
    // written through the link.
    std::filesystem::create_symlink(dir.Path() / "fresh.ini", File());
    settings.Load(dir.Path());
    EXPECT_EQ(settings.HotKeysEnabled(), 1) << "a first start";
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_EQ(ProfileFile::Read(dir.Path() / "fresh.ini").Get(u"Config", u"Volume"), u"76");

    std::filesystem::remove(File());
    // Resolving this link fails with an error other than "not found", so it is treated as an
    // unreadable file: reported, and left in place by the later volume change.
    std::filesystem::create_symlink("ruvoconfig.ini", File());  // points at itself
    MoodSettings looped;
    diag::Capture capture;
    looped.Load(dir.Path());
    looped.SetVolume(10);
    EXPECT_EQ(std::filesystem::read_symlink(File()), "ruvoconfig.ini");
    EXPECT_TRUE(capture.Contains(File().string() + " cannot be read: "));
}

TEST_F(MoodSettingsTest, OnlyStaleTemporaryFilesOfOursAreRemovedAtStart) {
    WriteFile("[Config]\r\nVolume=30\r\n");
    const auto now = std::filesystem::file_time_type::clock::now();
    // Set after the write, which would reset it. The file's age, 30 minutes, is the dividing line:
    // leftovers from an hour ago are older than the last successful save, those from 10 minutes
    // ago are newer.
    std::filesystem::last_write_time(File(), now - std::chrono::minutes(30));
    const auto before = now - std::chrono::hours(1), after = now - std::chrono::minutes(10);
    auto make = [&](const std::string& name, std::optional<std::filesystem::file_time_type> when) {
        WriteBytes(dir.Path() / name, {1, 2, 3});
        if (when) std::filesystem::last_write_time(dir.Path() / name, *when);
    };
    // The pattern is this prefix plus exactly six letters or digits. "abc12" has five and "ab-c12"
    // contains a hyphen, so both stay, and Dir123 fits the pattern but is a directory.
    const std::string ours = ".ruvoconfig.ini.korvane-partial-";
    make(ours + "a1B2c3", before);         // left by a crash before the file's last write: goes
    make(ours + "XXXXXX", before);         // goes
    make(ours + "Q1w2E3", after);          // written after the file: may hold the last change
    make(ours + "Zz9Zz9", std::nullopt);   // being written right now: stays
    make(ours + "abc12", before);          // not our pattern: stays
    make(ours + "ab-c12", before);
    make("ruvoconfig.ini.backup", before);  // the user's own
    make("ruvoconfig.ini.a1B2c3", before);  // could be the user's too
    make(".other.ini.korvane-partial-a1B2c3", before);
    std::filesystem::create_directory(dir.Path() / (ours + "Dir123"));
    std::filesystem::last_write_time(dir.Path() / (ours + "Dir123"), before);

    settings.Load(dir.Path());
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"ruvoconfig.ini", ours + "Q1w2E3", ours + "Zz9Zz9", ours + "abc12",
                                           ours + "ab-c12", "ruvoconfig.ini.backup", "ruvoconfig.ini.a1B2c3",
                                           ".other.ini.korvane-partial-a1B2c3", ours + "Dir123"}));
    EXPECT_EQ(settings.Volume(), 30);

    // What a write leaves behind is of that pattern, and a change leaves nothing.
    settings.SetVolume(31);
    std::set<std::string> after2;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) after2.insert(e.path().filename().string());
    // Compares the whole folder, so a temporary file left behind by the save would show up as an
    // extra name.
    EXPECT_EQ(after2, left);
}


}  // namespace
