// The effect player through the real player kit and a private sound server: what reaches
// the sink's monitor is checked against the effect's own samples.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "board/EffectWaves.h"
#include "board/MoodCatalogue.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"
#include "settings/MoodSettings.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "zelaudio/ZelAudio.h"

using testsupport::FirstSound;
using testsupport::LastSound;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;

namespace {

constexpr size_t kPerMs = PulseServer::kRate / 1000;

// Under ThreadSanitizer the player runs many times slower and the small stream buffer
// underruns: there the tests check the flows and leave what is heard to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kHeardExactly = false;
#else
constexpr bool kHeardExactly = true;
#endif

struct Shown {
    std::u16string text;
    std::u16string caption;
};

class EffectPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << "pulseaudio did not start";
        settings.Load(folder.Path());
        settings.SetModule(&::FindEffectWave);
        settings.SetPlaybackReporter([this](std::u16string_view t, std::u16string_view c) {
            shown.push_back({std::u16string(t), std::u16string(c)});
        });
    }

    static std::vector<float> Reference(std::u16string_view id) {
        const auto data = ::FindEffectWave(id);
        return data ? testsupport::WaveSamples16({data->begin(), data->end()}) : std::vector<float>{};
    }
    static uint32_t LengthMs(std::u16string_view id) {
        return static_cast<uint32_t>((Reference(id).size() * 1000 + kPerMs * 500) / PulseServer::kRate);
    }

    static std::chrono::milliseconds Timed(const std::function<void()>& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    PulseServer server;
    testsupport::TempDir folder;
    MoodSettings settings;
    std::vector<Shown> shown;
};

// Volume set before the first play, so the player is created with it.
class EffectGainTest : public EffectPlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(EffectGainTest, BuiltInEffectIsHeardAsItsSamplesTimesTheGain) {
    const int volume = GetParam();
    settings.SetVolume(volume);
    const auto ref = Reference(u"zcr_ccyx");
    ASSERT_FALSE(ref.empty());
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);

    const uint32_t before = platform::TickCount();
    ASSERT_TRUE(settings.PlayEffect(LookupMood(3600, {})));  // "zcr_ccyx"
    EXPECT_EQ(settings.playLengthMs, LengthMs(u"zcr_ccyx"));
    if (kHeardExactly) {
        EXPECT_LT(settings.playStartTick - before, 100u);
    }
    EXPECT_TRUE(settings.IsPlaying(platform::TickCount()));
    ASSERT_TRUE(rec.WaitFor(rec.Count() + ref.size() + 200 * kPerMs, static_cast<int>(ref.size() / kPerMs) + 3000));
    rec.Finish();

    if (!kHeardExactly) return;
    const auto s = rec.Samples();
    const double gain = ZelVolumeGain(volume);
    const size_t first = FirstSound(s);
    ASSERT_NE(first, std::string::npos);
    // An effect may open with near-silence: the recording's first sound is the reference's
    // first sound at the same threshold, which places the start of the stream.
    const size_t refFirst = FirstSound(ref, static_cast<float>(1e-4 / gain));
    ASSERT_NE(refFirst, std::string::npos);
    ASSERT_GE(first + 5 * kPerMs, refFirst);
    const size_t start = first + 5 * kPerMs - refFirst;  // 5 ms of slack on either side
    // The server starts a new stream inside a block it already rendered, so the monitor
    // loses up to a few ms at the very start, and a slow (sanitized) player may underrun in
    // its first tenth of a second. An effect that sounds at once has no silence to hide that
    // in, so the comparison starts 150 ms into the sound and the match is searched over
    // 40 ms around where the first sound puts it: coarsely on a short piece, then exactly.
    const size_t skip = refFirst + 150 * kPerMs;
    // One second of the effect: enough to judge samples and gain.
    const size_t end = std::min(ref.size(), skip + 1000 * kPerMs);
    const std::vector<float> body(ref.begin() + static_cast<long>(skip), ref.begin() + static_cast<long>(end));
    const std::vector<float> piece(body.begin(), body.begin() + static_cast<long>(100 * kPerMs));
    const size_t around = start - 5 * kPerMs + skip;
    size_t coarse = around;
    double coarseCorrelation = -2;
    for (size_t at = around - 40 * kPerMs; at <= around + 40 * kPerMs; at += 4) {
        const Match c = MatchAt(s, at, piece);
        if (c.correlation > coarseCorrelation) {
            coarseCorrelation = c.correlation;
            coarse = at;
        }
    }
    const Match m = BestMatch(s, coarse, body, 8);
    EXPECT_GE(m.correlation, 0.99);
    EXPECT_NEAR(20 * std::log10(m.gain / gain), 0.0, 0.5) << "gain " << m.gain << " expected " << gain;
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, EffectGainTest, ::testing::Values(100, 50, 150));

TEST_F(EffectPlayerTest, StopPlaybackSilencesAtOnceAndClearsTheClock) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(settings.PlayResource(u"ZCR_HHJJ"));  // any letter case
    ASSERT_EQ(settings.playLengthMs, LengthMs(u"zcr_hhjj"));
    ASSERT_GT(settings.playLengthMs, 800u);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t stoppedAt = rec.Count();
    settings.StopPlayback();
    EXPECT_EQ(settings.playLengthMs, 0u);
    EXPECT_EQ(settings.playStartTick, 0u);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    rec.Finish();

    const auto s = rec.Samples();
    ASSERT_NE(FirstSound(s), std::string::npos);
    const size_t last = LastSound(s);
    if (kHeardExactly) {
        EXPECT_LE(last, stoppedAt + 50 * kPerMs) << "sound went on " << (last - stoppedAt) / kPerMs << " ms";
    }

    settings.StopPlayback();  // nothing playing: still fine, clock stays zero
    EXPECT_EQ(settings.playLengthMs, 0u);
}

TEST_F(EffectPlayerTest, StopPlaybackWithoutPlayerDoesNothing) {
    settings.playLengthMs = 5;
    settings.StopPlayback();
    EXPECT_EQ(settings.Player(), nullptr);
    EXPECT_EQ(settings.playLengthMs, 5u);
}

TEST_F(EffectPlayerTest, SecondPlayCutsTheFirstAndRestartsTheClock) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(settings.PlayResource(u"zcr_hhjj"));
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t switchedAt = rec.Count();
    ASSERT_TRUE(settings.PlayResource(u"mc_jchx"));
    const uint32_t second = LengthMs(u"mc_jchx");
    EXPECT_EQ(settings.playLengthMs, second);
    rec.WaitFor(rec.Count() + (second + 300) * kPerMs);
    rec.Finish();

    if (!kHeardExactly) return;
    const auto s = rec.Samples();
    // Past the switch only the second effect is heard, and the sound ends with it.
    const auto ref = Reference(u"mc_jchx");
    // Compare 200 ms from 5 ms into the effect's first sound (it may open with silence).
    const size_t refFirst = FirstSound(ref);
    ASSERT_NE(refFirst, std::string::npos);
    const size_t from = refFirst + 5 * kPerMs;
    const std::vector<float> body(ref.begin() + static_cast<long>(from),
                                  ref.begin() + static_cast<long>(std::min<size_t>(ref.size(), from + 200 * kPerMs)));
    // The new stream starts anywhere from at once to ~120 ms after the switch.
    const Match m = BestMatch(s, switchedAt + 60 * kPerMs + from, body, 60 * kPerMs);
    EXPECT_GE(m.correlation, 0.99);
    EXPECT_LE(LastSound(s), switchedAt + (second + 60) * kPerMs);
}

TEST_F(EffectPlayerTest, VolumeChangeWhilePlayingReachesThePlayer) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(settings.PlayResource(u"zcr_hhjj"));
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t changedAt = rec.Count();
    settings.SetVolume(0);
    EXPECT_EQ(settings.Volume(), 0);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    ASSERT_TRUE(settings.PlayResource(u"mc_jchx"));  // a new stream keeps the volume
    rec.WaitFor(rec.Count() + 400 * kPerMs);
    rec.Finish();
    const auto s = rec.Samples();
    ASSERT_NE(FirstSound(s), std::string::npos);
    if (kHeardExactly) {
        // Only what was already handed to the server plays on at the old volume.
        EXPECT_LE(LastSound(s), changedAt + 80 * kPerMs);
    } else {
        EXPECT_LE(LastSound(s), changedAt + 300 * kPerMs);
    }
}

TEST_F(EffectPlayerTest, UnknownOrEmptyResourceIdReportsNotFound) {
    settings.playLengthMs = 123;
    for (const char16_t* id : {u"no_such_effect", u""}) {
        shown.clear();
        EXPECT_FALSE(settings.PlayResource(id));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, u"播放失败，未找到资源！");
        EXPECT_EQ(shown[0].caption, u"提示");
    }
    EXPECT_EQ(settings.playLengthMs, 123u);
}

TEST_F(EffectPlayerTest, WithoutModuleNothingIsShown) {
    settings.SetModule(nullptr);
    EXPECT_FALSE(settings.PlayResource(u"zcr_ccyx"));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(settings.FindEffectWave(u"zcr_ccyx"));
}

TEST_F(EffectPlayerTest, FindEffectWaveIgnoresCase) {
    const auto a = settings.FindEffectWave(u"MC_JCHX");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data(), settings.FindEffectWave(u"mc_jchx")->data());
}

TEST_F(EffectPlayerTest, MissingCustomFileReportsLostAndKeepsTheClock) {
    ASSERT_TRUE(settings.PlayResource(u"mc_jchx"));
    const uint32_t length = settings.playLengthMs, start = settings.playStartTick;
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8((folder.Path() / "gone.mp3").string()));
    EXPECT_FALSE(settings.PlayEffect(r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"播放的文件已经丢失");
    EXPECT_EQ(settings.playLengthMs, length);
    EXPECT_EQ(settings.playStartTick, start);
}

TEST_F(EffectPlayerTest, UnplayableCustomFileReportsDeviceOrFile) {
    const auto path = folder.Path() / "broken.mp3";
    testsupport::WriteBytes(path, std::vector<unsigned char>(4000, 0x11));
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(path.string()));
    EXPECT_FALSE(settings.PlayEffect(r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"播放失败，请确认播放设备和播放的文件有效！");
}

// An MP3 made by lame at test time plays for the length QueryInfo reports.
TEST_F(EffectPlayerTest, Mp3FilePlaysForItsLength) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame not installed";
    const auto wav = folder.Path() / "tone.wav";
    auto tone = testsupport::ToneSignal(66150, 440.0, 44100, 0.5f);  // 1.5 s
    testsupport::WriteBytes(wav, [&] {
        auto w = testsupport::MakeWave(tone, 44100, 1, 16);
        return std::vector<unsigned char>(w.begin(), w.end());
    }());
    const auto mp3 = folder.Path() / "tone.mp3";
    ASSERT_EQ(std::system(("lame --quiet -V 2 '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);

    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(mp3.string()));
    ASSERT_TRUE(settings.PlayEffect(r));
    const uint32_t length = settings.playLengthMs;
    EXPECT_GE(length, 1500u);
    EXPECT_LE(length, 1600u);  // encoder delay and padding, whole frames
    rec.WaitFor(rec.Count() + (length + 300) * kPerMs);
    rec.Finish();
    const auto s = rec.Samples();
    const size_t first = FirstSound(s, 0.05f), last = LastSound(s, 0.05f);
    ASSERT_NE(first, std::string::npos);
    if (kHeardExactly) {
        EXPECT_NEAR(static_cast<double>(last - first) / kPerMs, 1500.0, 40.0);
    }
    EXPECT_TRUE(shown.empty());
}

// With the server gone (stopped, or not answering), play requests fail quickly with the
// device messages, keep the previous clock, and work again once the server is back.
TEST_F(EffectPlayerTest, ServerGoneFailsQuicklyAndRecovers) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame not installed";
    const auto wav = folder.Path() / "t.wav", mp3 = folder.Path() / "t.mp3";
    testsupport::WriteBytes(wav, [] {
        auto w = testsupport::MakeWave(testsupport::ToneSignal(4410, 440.0, 44100, 0.5f), 44100, 1, 16);
        return std::vector<unsigned char>(w.begin(), w.end());
    }());
    ASSERT_EQ(std::system(("lame --quiet '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);
    MoodRecord custom;
    custom.kind = kMoodCustom;
    custom.SetSource(text::FromUtf8(mp3.string()));

    ASSERT_TRUE(settings.PlayResource(u"zcr_hhjj"));
    const uint32_t length = settings.playLengthMs, start = settings.playStartTick;

    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "server not answering" : "server stopped");
        if (frozen) {
            server.Pause();
        } else {
            server.Stop();
        }
        shown.clear();
        EXPECT_LT(Timed([&] { EXPECT_FALSE(settings.PlayResource(u"zcr_ccyx")); }).count(), 500);
        EXPECT_LT(Timed([&] { EXPECT_FALSE(settings.PlayEffect(custom)); }).count(), 500);
        EXPECT_LT(Timed([&] { settings.StopPlayback(); }).count(), 500);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, u"播放失败，请确认播放设备有效！");
        EXPECT_EQ(shown[1].text, u"播放失败，请确认播放设备和播放的文件有效！");
        settings.playLengthMs = length;
        settings.playStartTick = start;

        if (frozen) {
            server.Stop();  // a frozen server is not coming back; start a fresh one
        }
        ASSERT_TRUE(server.Start());
        shown.clear();
        MonitorRecorder rec;
        ASSERT_TRUE(rec.Ok());
        rec.WaitFor(20 * kPerMs);
        EXPECT_TRUE(settings.PlayResource(u"zcr_ccyx"));
        EXPECT_EQ(settings.playLengthMs, LengthMs(u"zcr_ccyx"));
        rec.WaitFor(rec.Count() + 300 * kPerMs);
        rec.Finish();
        EXPECT_NE(FirstSound(rec.Samples()), std::string::npos);
        EXPECT_TRUE(shown.empty());
    }
}

TEST(EffectPlayerNoServer, PlayFailsWithTheDeviceMessage) {
    testsupport::TempDir folder;
    PulseServer server;
    server.Stop();  // PULSE_SERVER still names its socket: nothing listens there
    MoodSettings settings;
    settings.Load(folder.Path());
    settings.SetModule(&::FindEffectWave);
    std::vector<std::u16string> shown;
    settings.SetPlaybackReporter([&](std::u16string_view t, std::u16string_view) { shown.emplace_back(t); });
    EXPECT_FALSE(settings.PlayResource(u"zcr_ccyx"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"播放失败，请确认播放设备有效！");
    EXPECT_EQ(settings.playLengthMs, 0u);
}

}  // namespace
