// `korvane-ruvo --add FILE...` through the command users run: with no board the files are
// checked here and kept in the settings file; with a board running (offscreen) each one is
// checked and added by the board, which keeps the list. The same files get the same answers
// either way.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "settings/MoodSettings.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kSocketName[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

std::vector<unsigned char> Playable() {
    const auto wave = testsupport::MakeWave(std::vector<float>(800, 0.25f), 8000, 1, 16);
    return {wave.begin(), wave.end()};
}

class AddCommand : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(files.Path() / "folder.wav");
        ASSERT_EQ(::mkfifo((files / "pipe.wav").c_str(), 0600), 0);
        for (const char* name : {"Applause.wav", "APPLAUSE.wav", "Bell.wav", "Gong.wav", "Drum roll.wav"})
            testsupport::WriteBytes(files / name, Playable());
        testsupport::WriteBytes(files / "notes.mp3", std::vector<unsigned char>(4000, 'x'));
        env = {"XDG_DATA_HOME=" + data.Path().string(), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
               "HOME=" + data.Path().string(), "PULSE_SERVER=unix:/nonexistent/korvane-test",
               "QT_QPA_PLATFORM=offscreen", "LANG=C"};
        if (GetParam()) {
            board = std::make_unique<ChildProcess>(std::vector<std::string>{KORVANE_EXE, "-hide"}, env,
                                                   data / "board.log", data / "board.log");
            ASSERT_TRUE(testsupport::WaitForPath(runtime / kSocketName, 30s)) << testsupport::ReadText(data / "board.log");
        }
    }
    void TearDown() override {
        if (!board) return;
        board->Signal(SIGTERM);
        EXPECT_EQ(board->Wait(20s), 0);
    }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), KORVANE_EXE);
        ChildProcess p(args, env, data / "out", data / "err");
        const auto code = p.Wait(60s);
        out = testsupport::ReadText(data / "out");
        err = testsupport::ReadText(data / "err");
        return code.value_or(-1);
    }
    std::string File(const char* name) const { return (files / name).string(); }
    // The list as the settings file keeps it (the board writes it on every change).
    std::vector<std::pair<std::u16string, std::u16string>> Kept() const {
        MoodSettings s;
        s.LoadWithoutWriting(data / "KorvaneRuvo");
        std::vector<std::pair<std::u16string, std::u16string>> kept;
        for (const MoodRecord& r : s.CustomEffects()) kept.emplace_back(r.Name(), r.Source());
        return kept;
    }

    testsupport::TempDir data, runtime, files;
    std::vector<std::string> env;
    std::unique_ptr<ChildProcess> board;
    std::string out, err;
};

TEST_P(AddCommand, AddsWhatPassesAndNamesEachRefusal) {
    struct Case {
        std::string file;
        const char* refusal;  // nullptr: added
    };
    const Case cases[] = {
        {File("Applause.wav"), nullptr},
        {File("notes.mp3"), "not a sound file the board can play ("},
        {File("folder.wav"), "not a regular file"},
        {File("pipe.wav"), "not a regular file"},  // never opened: a reader would wait forever
        {"/dev/zero", "not a regular file"},
        {File("gone.wav"), "no such file"},
        {File("APPLAUSE.wav"), "it is a custom effect already"},  // another file, the same path in other case
        {File("Applause.wav"), "it is a custom effect already"},
        {File("Drum roll.wav"), nullptr},
        {files.Path().string() + "/" + std::string(260, 'x') + ".wav", "the path is too long (at most 259 characters)"},
        {File("two\nlines.wav"), "the settings cannot keep this file name; rename the file"},
    };
    std::vector<std::string> args = {"--add"};
    for (const Case& c : cases) args.push_back(c.file);
    EXPECT_EQ(Run(args), 2) << err;
    for (const Case& c : cases) {
        if (!c.refusal) continue;
        EXPECT_NE(err.find("korvane-ruvo: '" + c.file + "' not added: " + c.refusal), std::string::npos)
            << c.file << "\n" << err;
    }
    // Named after the file, cut to the five characters a Chinese board takes.
    EXPECT_EQ(out, "6000\tAppla\t" + File("Applause.wav") + "\n6001\tDrum\t" + File("Drum roll.wav") + "\n");
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"Appla", files.Path().u16string() + u"/Applause.wav"}, {u"Drum", files.Path().u16string() + u"/Drum roll.wav"}};
    EXPECT_EQ(Kept(), expected);

    // All added: 0. A relative path is kept from where the command ran.
    ChildProcess sh({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --add Bell.wav --add=./Gong.wav", KORVANE_EXE,
                     files.Path().string()},
                    env, data / "out", data / "err");
    EXPECT_EQ(sh.Wait(60s), 0) << testsupport::ReadText(data / "err");
    EXPECT_EQ(testsupport::ReadText(data / "out"),
              "6002\tBell\t" + File("Bell.wav") + "\n6003\tGong\t" + File("Gong.wav") + "\n");
    EXPECT_EQ(Kept().size(), 4u);

    EXPECT_EQ(Run({"--add"}), 2);
    EXPECT_NE(err.find("korvane-ruvo: --add needs at least one file"), std::string::npos) << err;
    EXPECT_EQ(Kept().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Board, AddCommand, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& which) { return which.param ? "Running" : "None"; });

}  // namespace
