// The sound choices' own file: what is saved comes back, lines of a later version survive a
// save, and a damaged file gives the defaults rather than a failure.

#include "settings/SoundChoices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace {

// Binary mode keeps line ends and stray bytes as they are on disk. A file that cannot be opened
// reads as empty text.
std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is in the file before the next call loads it.
void WriteText(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(SoundChoicesTest, SavedChoicesComeBackAndUnknownLinesAreKept) {
    testsupport::TempDir dir;
    // The unknown line splits at its first equals sign, giving the value a=b, and the blank line
    // is not kept as an unknown entry.
    WriteText(dir / SoundChoices::kFileName, "output=old\nlater-key=a=b\n\nvirtual-mic=on\n");
    SoundChoices c = SoundChoices::Load(dir.Path());
    EXPECT_TRUE(c.virtualMic);
    c.output = "alsa_output.usb-KORVANE_RUVO-00.analog-stereo";
    // The three switches set here all end up opposite to their defaults, so one lost in saving
    // would show up in the comparison after loading.
    c.mixMicrophone = false;
    c.microphone = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    c.hearMyself = false;
    c.useAsDefaultMic = true;
    ASSERT_TRUE(c.Save(dir.Path()));
    EXPECT_NE(ReadText(dir / SoundChoices::kFileName).find("later-key=a=b\n"), std::string::npos);
    const SoundChoices back = SoundChoices::Load(dir.Path());
    EXPECT_EQ(back, c);
    ASSERT_EQ(back.unknown.size(), 1u);
    EXPECT_EQ(back.unknown[0].first, "later-key");
    EXPECT_EQ(back.unknown[0].second, "a=b");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SoundChoicesTest, MissingOrDamagedFileGivesTheDefaults) {
    testsupport::TempDir dir;
    EXPECT_EQ(SoundChoices::Load(dir.Path()), SoundChoices{});
    // A bad value costs only its own setting: maybe leaves virtual-mic off and the stray bytes
    // leave hear-myself on, both being the defaults. The last line has no equals sign and no line
    // end.
    WriteText(dir / SoundChoices::kFileName,
              "virtual-mic=maybe\nhear-myself=\x01\xff\nmix-microphone=On\r\n\xfe\xff garbage");
    const SoundChoices c = SoundChoices::Load(dir.Path());
    EXPECT_FALSE(c.virtualMic);
    EXPECT_TRUE(c.hearMyself);
    EXPECT_TRUE(c.mixMicrophone);
    EXPECT_EQ(c.output, "");
    EXPECT_FALSE(c.useAsDefaultMic);
}

TEST(SoundChoicesTest, UnwritableFolderIsReportedNotThrown) {
    testsupport::TempDir dir;
    WriteText(dir / "file", "x");
    // A regular file stands where the folder should be, so creating anything beneath it fails
    // whatever permissions the test runs with.
    EXPECT_FALSE(SoundChoices{}.Save(dir / "file"));
}

}  // namespace
