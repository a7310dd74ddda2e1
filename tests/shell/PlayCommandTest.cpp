// Command-line play: parsing, naming an effect, the running instance's answers and a play
// in this process, against a private sound server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/MoodApp.h"
#include "effects/EffectWaves.h"
#include "shell/CommandLine.h"
#include "shell/PlayCommand.h"
#include "platform/FileLock.h"
#include "platform/LocalSocket.h"
#include "shell/PlayRequest.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

namespace {

// The returned pointers lead into the strings of args, so args must outlive the result and stay
// unchanged while it is in use. No null pointer is added at the end; the parser gets the count
// from the vector's size.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    return v;
}

TEST(PlayCommandLine, Parses) {
    const struct {
        std::vector<std::string> args;
        PlayCommand::Kind kind;
        std::string id;
    } cases[] = {
        {{"k"}, PlayCommand::None, ""},
        {{"k", "-hide"}, PlayCommand::None, ""},
        {{"k", "--play", "zcr_ccyx"}, PlayCommand::Play, "zcr_ccyx"},
        {{"k", "--play=3600"}, PlayCommand::Play, "3600"},
        {{"k", "--stop"}, PlayCommand::Stop, ""},
        {{"k", "--play"}, PlayCommand::Invalid, ""},
        {{"k", "--play="}, PlayCommand::Invalid, ""},
        {{"k", "--play", "a", "--stop"}, PlayCommand::Invalid, ""},
        {{"k", "--play", "a", "--load", "b"}, PlayCommand::Invalid, ""},
        {{"k", "--stop", "--key=A"}, PlayCommand::Invalid, ""},
        {{"k", "--load", "b", "--key", "A"}, PlayCommand::None, ""},
    };
    // Each case is copied because the table is const, while Argv needs strings it can hand out as
    // writable char pointers.
    for (auto c : cases) {
        auto argv = Argv(c.args);
        const PlayCommand p = ParsePlayCommand(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(p.kind, c.kind) << c.args.back();
        // The id is compared for a play alone; for the other kinds the test leaves its value open.
        if (c.kind == PlayCommand::Play) {
            EXPECT_EQ(p.id, c.id);
        }
    }
}

// A stop is reported done only when it was: a command-line player that holds its part but
// does not answer may still be playing.
TEST(PlayCommandLine, AStopThatASilentPlayerNeverTookFails) {
    testsupport::TempDir dir;
    PlayCommand stop;
    stop.kind = PlayCommand::Stop;
    {
        // Holding the lock makes this test look like a command-line player at work. Both the lock
        // and the listener end with this block, which is what turns the next stop from a failure
        // into a success.
        platform::FileLock role;
        ASSERT_TRUE(role.TryLock(PlayerLockPath(dir.Path(), "n")));
        platform::LocalListener silent;  // listens, never serves
        ASSERT_TRUE(silent.Listen(PlayerSocketPath(dir.Path(), "n")));
        EXPECT_EQ(HandElsewhere(stop, dir.Path(), "n"), kPlayExitFailed);
    }
    EXPECT_EQ(HandElsewhere(stop, dir.Path(), "n"), kPlayExitOk) << "nobody plays";
}

// Names match in any case, and a number and a name can lead to the same effect: 3600 gives
// zcr_ccyx, and ZCR_CCYX gives 3600.
TEST(PlayCommandLine, ResolvesMoodIdsAndResourceIdsInAnyCase) {
    MoodRecord custom;
    custom.kind = kMoodCustom;
    custom.SetSource(u"/music/a.mp3");
    const std::vector<MoodRecord> customs = {custom};
    EXPECT_EQ(ResolveEffectId("3600", {}).record.Source(), u"zcr_ccyx");
    EXPECT_EQ(ResolveEffectId("ZCR_CCYX", {}).moodId, 3600);
    EXPECT_EQ(ResolveEffectId("Mc_JcHx", {}).moodId, 3811);
    // Custom records are numbered from 6000 by their place in the list, so the single one here is
    // 6000.
    EXPECT_EQ(ResolveEffectId("6000", customs).record, custom);
    // Only 6001 is tried with the one-record list, where it falls just past the end; 6000 is tried
    // with an empty list. 36OO ends in two letters, so a parser that stopped at the first
    // non-digit would be caught. An id of 0 means nothing was found.
    for (const char* unknown : {"6000", "6001", "3599", "7000", "nope", "", "36OO", "-3600"})
        EXPECT_EQ(ResolveEffectId(unknown, std::string_view(unknown) == "6001" ? customs : std::vector<MoodRecord>{}).moodId, 0)
            << unknown;
}

class PlayCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running());
        app.dataFolder = folder.Path();
        app.settings.Load(folder.Path());
        app.player.SetModule(&::FindEffectWave);
    }
    // Members are destroyed in reverse order, so app goes first, while its sound server and data
    // folder still exist.
    testsupport::PulseServer server;
    testsupport::TempDir folder;
    MoodApp app;
};

TEST_F(PlayCommandTest, RunningInstanceAnswersPlayAndStop) {
    EXPECT_EQ(AnswerPlayRequest(app, "play MC_JCHX"), QByteArray("ok"));
    // A nonzero length stands for a play under way; the stop below sets it back to 0.
    EXPECT_NE(app.player.playLengthMs, 0u);
    EXPECT_EQ(AnswerPlayRequest(app, "stop"), QByteArray("ok"));
    EXPECT_EQ(app.player.playLengthMs, 0u);
    EXPECT_EQ(AnswerPlayRequest(app, "play nope"), QByteArray("unknown"));
    // No value means the request is neither a play nor a stop, which differs from the answer for
    // an unknown effect.
    EXPECT_EQ(AnswerPlayRequest(app, "show"), std::nullopt);

    // With the main window up, requests go the way of a hotkey and the stop button.
    std::vector<int32_t> played;
    int stops = 0;
    // Keeps the callback of the latest play, so the test itself decides when that play has started
    // or failed.
    PlayDone finish;
    app.playMood = [&](int32_t id, PlayDone done) {
        played.push_back(id);
        finish = std::move(done);
        return true;
    };
    app.stopPlayback = [&] { ++stops; };
    EXPECT_EQ(AnswerPlayRequest(app, "stop"), QByteArray("ok"));
    EXPECT_EQ(stops, 1);

    // The board answers a play once the effect has started or failed.
    std::vector<QByteArray> answers;
    const auto answer = [&](const QByteArray& a) { answers.push_back(a); };
    EXPECT_TRUE(AnswerPlayRequestLater(app, "play zcr_ccyx", answer));
    EXPECT_EQ(played, std::vector<int32_t>{3600});
    // The request was accepted, but no answer may go out before finish is called.
    EXPECT_TRUE(answers.empty());
    finish({PlayOutcome::Started, 100, 1, {}});
    EXPECT_TRUE(AnswerPlayRequestLater(app, "play 3601", answer));
    finish({PlayOutcome::Failed, 0, 0, u"播放失败，请确认播放设备有效！"});
    // This answer comes from the call itself, as finish is not called again. The show request
    // after it is declined and adds no answer.
    EXPECT_TRUE(AnswerPlayRequestLater(app, "play nope", answer));
    EXPECT_FALSE(AnswerPlayRequestLater(app, "show", answer));
    EXPECT_EQ(answers, (std::vector<QByteArray>{"ok", QByteArray("failed ") + QByteArray("播放失败，请确认播放设备有效！"),
                                                 "unknown"}));
}

TEST_F(PlayCommandTest, FailureCarriesTheMessageShown) {
    std::vector<std::u16string> shown;
    // The text arrives as a view, so it is copied into a string to be compared after the call.
    app.player.SetPlaybackReporter([&](std::u16string_view t, std::u16string_view) { shown.emplace_back(t); });
    server.Stop();
    EXPECT_EQ(AnswerPlayRequest(app, "play 3600"), QByteArray("failed ") + QByteArray("播放失败，请确认播放设备有效！"));
    ASSERT_EQ(shown.size(), 1u);  // the instance's own message box still appears
}

TEST_F(PlayCommandTest, PlayHereReturnsWhenTheEffectHasEnded) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlayHere(app, "mc_jchx"), kPlayExitOk);
    const auto data = ::FindEffectWave(u"mc_jchx");
    ASSERT_TRUE(data);
    // One millisecond is 48 samples of 2 bytes, hence 96: data of 96044 bytes would give 1000 ms.
    // The check below allows 5 ms less.
    const auto lengthMs = static_cast<long>((data->size() - 44) / 96);  // 48 kHz mono 16-bit
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              lengthMs - 5);
    // The unknown name is tried while the server still runs, and a valid id after it has stopped,
    // so each exit code has one possible cause.
    EXPECT_EQ(PlayHere(app, "no_such"), kPlayExitUnknown);
    server.Stop();
    EXPECT_EQ(PlayHere(app, "3600"), kPlayExitFailed);
}

}  // namespace
