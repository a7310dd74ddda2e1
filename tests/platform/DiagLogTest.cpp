/*
 * Checks what a diagnostic line records, how its source is derived from a path, where long text is
 * cut, and that several threads can write at once. The tests write through the DIAG macros and
 * read the lines back from a diag::Capture, which must exist before the writing starts.
 */
#include "platform/DiagLog.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DiagLog, LinesCarryTagLevelSourceLineAndFunction) {
    diag::Capture capture;
    // The macro records its own line, so it must stay directly below this one.
    const int line = __LINE__ + 1;
    DIAG_ERROR("open failed: %d", 5);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "soui");
    EXPECT_EQ(lines[0].level, diag::kError);
    EXPECT_EQ(lines[0].source, "platform") << "the folder of the file that wrote it";
    EXPECT_EQ(lines[0].line, line);
    EXPECT_EQ(lines[0].function, "TestBody");
    EXPECT_EQ(lines[0].text, "open failed: 5");
    EXPECT_EQ(diag::FormatLine(lines[0]),
              "soui E platform:" + std::to_string(line) + " TestBody: open failed: 5\n");
}

// The source is the folder path between the last "src/" or "tests/" and the file name, with
// backslashes as separators. The folder name must match whole: "mysrc/" does not count and gives
// an empty source.
TEST(DiagLog, TheSourceIsTheWritingFilesFolderBelowTheTree) {
    const struct {
        const char* file;
        const char* source;
    } cases[] = {
        {"/w/korvane/src/HidDevice/DeviceManager/CDeviceManager.cpp", "HidDevice\\DeviceManager"},
        {"/w/korvane/src/HidDevice/Device/HidBase/CHidBase.cpp", "HidDevice\\Device\\HidBase"},
        {"src/kit/Skin.cpp", "kit"},
        {"/home/u/src/clone/src/audio/EffectPlayer.cpp", "audio"},  // the last "src/" counts
        {"/home/u/tests/clone/src/board/CMainDlg.cpp", "board"},
        {"/w/korvane/tests/platform/DiagLogTest.cpp", "platform"},
        {"/w/mysrc/thing.cpp", ""},
        {"Loose.cpp", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(diag::SourceOfFile(c.file), c.source) << c.file;
}

TEST(DiagLog, TextIsCutAt2047BytesWithoutSplittingACharacter) {
    diag::Capture capture;
    const std::string ascii(5000, 'a');
    DIAG_ERROR("%s", ascii.c_str());
    std::string cjk;
    for (int i = 0; i < 1000; ++i) cjk += "\xE4\xB8\xAD";  // 中, 3 bytes each
    DIAG_ERROR("%s", cjk.c_str());
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(2047, 'a'));
    // 2047 / 3 leaves one byte over, so the cut moves back to 682 * 3 = 2046.
    EXPECT_EQ(texts[1].size(), 2046u) << "682 whole characters";
    EXPECT_EQ(texts[1].substr(0, 3), "\xE4\xB8\xAD");
}

TEST(DiagLog, AnyThreadMayWrite) {
    diag::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) DIAG_INFO("line %d", i);
        });
    // Joining first ensures all 4 * 100 lines are written before they are counted.
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.Lines().size(), 400u);
}

}  // namespace
