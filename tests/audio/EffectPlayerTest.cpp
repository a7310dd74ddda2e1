// The effect player through the real player kit and a private sound server: what reaches
// the sink's monitor is checked against the effect's own samples.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "audio/EffectPlayer.h"
#include "audio/ZelSource.h"
#include "audio/ZelAudio.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"
#include "settings/MoodSettings.h"
#include "support/CpuHogs.h"
#include "support/HeardAudio.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

using testsupport::FirstSound;
using testsupport::LastSound;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

namespace {

constexpr size_t kPerMs = PulseServer::kRate / 1000;

// Under ThreadSanitizer the player runs many times slower and the small stream buffer
// underruns: there the tests check the flows and leave what is heard to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kHeardExactly = false;
#else
constexpr bool kHeardExactly = true;
#endif
// Periods a busy machine may make the server (or the recorder) miss, heard as short
// silences; under AddressSanitizer everything runs slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kGlitchMs = 200;
#else
constexpr double kGlitchMs = 30;
#endif

// Waits until the monitor carries sound above `threshold` after `from`; its index.
size_t WaitForSound(const MonitorRecorder& rec, size_t from, float threshold) {
    for (int i = 0; i < 600; ++i) {
        const size_t at = FirstSound(rec.SamplesFrom(from), threshold);
        if (at != std::string::npos) return from + at;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string::npos;
}

// PipeWire's session manager frozen for `span` or until this goes, whichever is first
// (nothing on PulseAudio).
class SessionManagerFrozen {
public:
    SessionManagerFrozen(PulseServer& server, std::chrono::milliseconds span) : server_(server) {
        server_.PauseSessionManager();
        thaw_ = std::thread([this, span] {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, span, [this] { return gone_; });
            server_.ResumeSessionManager();
        });
    }
    ~SessionManagerFrozen() {
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
        wake_.notify_one();
        thaw_.join();
    }
    SessionManagerFrozen(const SessionManagerFrozen&) = delete;
    SessionManagerFrozen& operator=(const SessionManagerFrozen&) = delete;

private:
    PulseServer& server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool gone_ = false;
    std::thread thaw_;
};

struct Shown {
    std::u16string text;
    std::u16string caption;
};

class EffectPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << "pulseaudio did not start";
        settings.SetVolumeObserver([&p = player](int32_t v) { p.SetVolume(v); });
        settings.Load(folder.Path());
        player.SetModule(&::FindEffectWave);
        player.SetPlaybackReporter([this](std::u16string_view t, std::u16string_view c) {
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
    EffectPlayer player;
    std::vector<Shown> shown;
};

// Volume set before the first play, so the player is created with it. The whole effect is
// heard as its own samples times the gain; above 100 acts as 100.
class EffectGainTest : public EffectPlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(EffectGainTest, BuiltInEffectIsHeardWholeTimesTheGain) {
    const int volume = GetParam();
    settings.SetVolume(volume);
    const auto ref = Reference(u"mc_md");
    ASSERT_FALSE(ref.empty());
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    const size_t from = rec.Count();

    const uint32_t before = platform::TickCount();
    ASSERT_TRUE(player.PlayEffect(LookupMood(3816, {})));  // "mc_md"
    EXPECT_EQ(player.playLengthMs, LengthMs(u"mc_md"));
    if (kHeardExactly) {
        EXPECT_LT(player.playStartTick - before, 100u);
    }
    EXPECT_TRUE(player.IsPlaying(platform::TickCount()));
    ASSERT_TRUE(rec.WaitFor(rec.Count() + ref.size() + 200 * kPerMs, static_cast<int>(ref.size() / kPerMs) + 3000));
    rec.Finish();

    if (!kHeardExactly) return;
    const double gain = ZelVolumeGain(volume);
    const auto report = testsupport::JudgeHeard(rec.Samples(), ref, {.gain = gain, .searchFrom = from});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_GE(report.correlation, 0.99) << report.Describe();
    EXPECT_NEAR(20 * std::log10(report.gain / gain), 0.0, 0.5) << "gain " << report.gain << " expected " << gain;
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, EffectGainTest, ::testing::Values(100, 150));

// What a click plays, heard whole on both servers: a built-in effect at a middle volume, and
// a custom MP3 whose encoder delay and padding are left out, so it sounds from its first
// sample and its clock lasts exactly its audio.
class HeardOnBothServers : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(GetParam());
        ASSERT_TRUE(server->Running()) << testsupport::ServerName(GetParam()) << " did not start:\n" << server->Log();
        settings.SetVolumeObserver([&p = player](int32_t v) { p.SetVolume(v); });
        settings.Load(folder.Path());
        player.SetModule(&::FindEffectWave);
        player.SetPlaybackReporter([this](std::u16string_view t, std::u16string_view) { shown.emplace_back(t); });
        // What is heard is judged here; how long a play may hold the UI thread is
        // EffectPlayerTest's matter (a server slowed by a sanitizer takes longer to let us in).
        player.SetPatience(EffectPlayer::kLatePatienceMs);
    }
    std::unique_ptr<PulseServer> server;
    testsupport::TempDir folder;
    MoodSettings settings;
    EffectPlayer player;
    std::vector<std::u16string> shown;
};

TEST_P(HeardOnBothServers, BuiltInEffectIsHeardWhole) {
    settings.SetVolume(50);
    const auto data = ::FindEffectWave(u"zcr_qwzs");
    ASSERT_TRUE(data);
    const auto ref = testsupport::WaveSamples16({data->begin(), data->end()});
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    const size_t from = rec.Count();
    ASSERT_TRUE(player.PlayResource(u"zcr_qwzs"));
    ASSERT_TRUE(rec.WaitFor(rec.Count() + ref.size() + 200 * kPerMs));
    rec.Finish();
    if (!kHeardExactly) return;
    const double gain = ZelVolumeGain(50);
    const auto report = testsupport::JudgeHeard(
        rec.Samples(), ref, {.gain = gain, .searchFrom = from, .lostPeriod = testsupport::LostPeriodGrain(GetParam())});
    EXPECT_EQ(player.Player()->Underflows(), 0u) << "the player ran dry";
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_GE(report.correlation, 0.99) << report.Describe();
    EXPECT_NEAR(20 * std::log10(report.gain / gain), 0.0, 0.5) << "gain " << report.gain << " expected " << gain;
    EXPECT_TRUE(shown.empty());
}

TEST_P(HeardOnBothServers, Mp3EffectIsHeardWholeForItsAudioLength) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame not installed";
    settings.SetVolume(100);
    constexpr uint32_t kRate = 22050, kFrames = kRate * 6 / 5;  // 1.2 s
    const auto original = testsupport::PatternedNoise(kFrames, kRate, 5, 0.4f);
    const auto wav = folder.Path() / "noise.wav", mp3 = folder.Path() / "noise.mp3";
    const auto bytes = testsupport::MakeWave(original, kRate, 1, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    ASSERT_EQ(std::system(("lame --quiet -V 2 '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);

    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    const size_t from = rec.Count();
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(mp3.string()));
    ASSERT_TRUE(player.PlayEffect(r));
    EXPECT_EQ(player.playLengthMs, 1200u);
    rec.WaitFor(rec.Count() + 1500 * kPerMs);
    rec.Finish();
    if (!kHeardExactly) return;
    // Lossy and resampled by the server: judged by its envelope.
    const auto ref = testsupport::Resample(original, kRate, PulseServer::kRate);
    const auto report = testsupport::JudgeHeard(
        rec.Samples(), ref, {.searchFrom = from, .sampleExact = false, .lostPeriod = testsupport::LostPeriodGrain(GetParam())});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_EQ(player.Player()->Underflows(), 0u) << "the player ran dry";
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, HeardOnBothServers, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

TEST_F(EffectPlayerTest, StopPlaybackSilencesAtOnceAndClearsTheClock) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(player.PlayResource(u"ZCR_HHJJ"));  // any letter case
    ASSERT_EQ(player.playLengthMs, LengthMs(u"zcr_hhjj"));
    ASSERT_GT(player.playLengthMs, 800u);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t stoppedAt = rec.Count();
    player.StopPlayback();
    EXPECT_EQ(player.playLengthMs, 0u);
    EXPECT_EQ(player.playStartTick, 0u);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    rec.Finish();

    const auto s = rec.Samples();
    ASSERT_NE(FirstSound(s), std::string::npos);
    const size_t last = LastSound(s);
    if (kHeardExactly) {
        EXPECT_LE(last, stoppedAt + 50 * kPerMs) << "sound went on " << (last - stoppedAt) / kPerMs << " ms";
    }

    player.StopPlayback();  // nothing playing: still fine, clock stays zero
    EXPECT_EQ(player.playLengthMs, 0u);
}

TEST_F(EffectPlayerTest, StopPlaybackWithoutPlayerDoesNothing) {
    player.playLengthMs = 5;
    player.StopPlayback();
    EXPECT_EQ(player.Player(), nullptr);
    EXPECT_EQ(player.playLengthMs, 5u);
}

TEST_F(EffectPlayerTest, SecondPlayCutsTheFirstAndRestartsTheClock) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(player.PlayResource(u"zcr_hhjj"));
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t switchedAt = rec.Count();
    ASSERT_TRUE(player.PlayResource(u"mc_md"));
    const uint32_t second = LengthMs(u"mc_md");
    EXPECT_EQ(player.playLengthMs, second);
    rec.WaitFor(rec.Count() + (second + 300) * kPerMs);
    rec.Finish();

    if (!kHeardExactly) return;
    // Past the switch only the second effect is heard, whole, and the sound ends with it. (A
    // server may place a new stream a little before what the recorder had at the switch.)
    const auto s = rec.Samples();
    const auto ref = Reference(u"mc_md");
    const auto report = testsupport::JudgeHeard(s, ref, {.gain = ZelVolumeGain(MoodSettings::kDefaultVolume),
                                                         .searchFrom = switchedAt - 50 * kPerMs,
                                                         .searchWindow = 300 * kPerMs});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_GE(report.correlation, 0.99) << report.Describe();
    EXPECT_LE(LastSound(s), report.startAt + ref.size() + static_cast<size_t>(report.gapMs + 20) * kPerMs);
}

TEST_F(EffectPlayerTest, VolumeChangeWhilePlayingReachesThePlayer) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    ASSERT_TRUE(player.PlayResource(u"zcr_hhjj"));
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    const size_t changedAt = rec.Count();
    settings.SetVolume(0);
    EXPECT_EQ(settings.Volume(), 0);
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    ASSERT_TRUE(player.PlayResource(u"mc_jchx"));  // a new stream keeps the volume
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
    player.playLengthMs = 123;
    for (const char16_t* id : {u"no_such_effect", u""}) {
        shown.clear();
        EXPECT_FALSE(player.PlayResource(id));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, u"播放失败，未找到资源！");
        EXPECT_EQ(shown[0].caption, u"提示");
    }
    EXPECT_EQ(player.playLengthMs, 123u);
}

TEST_F(EffectPlayerTest, WithoutModuleNothingIsShown) {
    player.SetModule(nullptr);
    EXPECT_FALSE(player.PlayResource(u"zcr_ccyx"));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(player.FindEffectWave(u"zcr_ccyx"));
}

TEST_F(EffectPlayerTest, FindEffectWaveIgnoresCase) {
    const auto a = player.FindEffectWave(u"MC_JCHX");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data(), player.FindEffectWave(u"mc_jchx")->data());
}

TEST_F(EffectPlayerTest, MissingCustomFileReportsLostAndKeepsTheClock) {
    ASSERT_TRUE(player.PlayResource(u"mc_jchx"));
    const uint32_t length = player.playLengthMs, start = player.playStartTick;
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8((folder.Path() / "gone.mp3").string()));
    EXPECT_FALSE(player.PlayEffect(r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"播放的文件已经丢失");
    EXPECT_EQ(player.playLengthMs, length);
    EXPECT_EQ(player.playStartTick, start);
}

TEST_F(EffectPlayerTest, UnplayableCustomFileReportsDeviceOrFile) {
    const auto path = folder.Path() / "broken.mp3";
    testsupport::WriteBytes(path, std::vector<unsigned char>(4000, 0x11));
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(path.string()));
    EXPECT_FALSE(player.PlayEffect(r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"播放失败，请确认播放设备和播放的文件有效！");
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

    ASSERT_TRUE(player.PlayResource(u"zcr_hhjj"));
    const uint32_t length = player.playLengthMs, start = player.playStartTick;

    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "server not answering" : "server stopped");
        if (frozen) {
            server.Pause();
        } else {
            server.Stop();
        }
        shown.clear();
        EXPECT_LT(Timed([&] { EXPECT_FALSE(player.PlayResource(u"zcr_ccyx")); }).count(), 500);
        EXPECT_LT(Timed([&] { EXPECT_FALSE(player.PlayEffect(custom)); }).count(), 500);
        EXPECT_LT(Timed([&] { player.StopPlayback(); }).count(), 500);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, u"播放失败，请确认播放设备有效！");
        EXPECT_EQ(shown[1].text, u"播放失败，请确认播放设备和播放的文件有效！");
        player.playLengthMs = length;
        player.playStartTick = start;

        if (frozen) {
            server.Stop();  // a frozen server is not coming back; start a fresh one
        }
        ASSERT_TRUE(server.Start());
        shown.clear();
        MonitorRecorder rec;
        ASSERT_TRUE(rec.Ok());
        rec.WaitFor(20 * kPerMs);
        EXPECT_TRUE(player.PlayResource(u"zcr_ccyx"));
        EXPECT_EQ(player.playLengthMs, LengthMs(u"zcr_ccyx"));
        rec.WaitFor(rec.Count() + 300 * kPerMs);
        rec.Finish();
        EXPECT_NE(FirstSound(rec.Samples()), std::string::npos);
        EXPECT_TRUE(shown.empty());
    }
}

// What a user can name as a custom effect's file that is no sound file: each is refused
// with the file message, at once, and nothing is read from it (a named pipe would block
// the open, /dev/zero would fill the memory, a folder cannot be read at all).
TEST_F(EffectPlayerTest, HostileCustomFilesAreRefusedWithoutReadingThem) {
    const auto fifo = folder.Path() / "pipe.mp3", zero = folder.Path() / "zero.mp3", dir = folder.Path() / "dir.mp3",
               huge = folder.Path() / "huge.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(dir);
    testsupport::WriteBytes(huge, {0xFF, 0xFB, 0x90, 0x64});
    std::filesystem::resize_file(huge, std::uintmax_t{300} << 20);  // sparse: nothing is written
    for (const auto& path : {fifo, zero, dir, huge}) {
        SCOPED_TRACE(path.filename().string());
        shown.clear();
        MoodRecord r;
        r.kind = kMoodCustom;
        r.SetSource(text::FromUtf8(path.string()));
        EXPECT_FALSE(player.PlayEffect(r));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, u"播放失败，请确认播放设备和播放的文件有效！");
    }
}

// Requests run aside: outcomes come back through a queue the test drains as a UI thread would.
class AsideQueue {
public:
    UiPoster Poster() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        };
    }
    // Runs what arrived until `done` holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::function<void()>> now;
            {
                std::lock_guard lock(mutex_);
                now.swap(work_);
            }
            for (auto& w : now) w();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> work_;
};

// Custom effects in the other common formats, each encoded by its own tool from one
// signal, are heard whole for their length; a damaged file of each is refused with a reason.
TEST_P(HeardOnBothServers, FlacOggAndOpusEffectsAreHeardWhole) {
    settings.SetVolume(100);
    AsideQueue ui;  // requests run as the board runs them: a busy server is waited for
    player.RunRequestsAside(ui.Poster());
    constexpr uint32_t kRate = 48000, kFrames = kRate * 6 / 5;  // 1.2 s
    const auto original = testsupport::PatternedNoise(kFrames, kRate, 5, 0.4f);
    const auto wav = folder.Path() / "noise.wav";
    const auto bytes = testsupport::MakeWave(original, kRate, 1, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    struct Case {
        const char* file;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"noise.flac", "sox '" + wav.string() + "' '" + (folder.Path() / "noise.flac").string() + "'"},
        {"noise.ogg", "sox '" + wav.string() + "' -C 6 '" + (folder.Path() / "noise.ogg").string() + "'"},
        {"noise.opus", "opusenc --quiet --bitrate 128 '" + wav.string() + "' '" + (folder.Path() / "noise.opus").string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = folder.Path() / c.file;
        const std::string tool = c.command.substr(0, c.command.find(' '));
        if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
            ADD_FAILURE() << tool << " not installed";
            continue;
        }
        ASSERT_EQ(std::system(c.command.c_str()), 0);
        EXPECT_EQ(zel::WhyNotPlayable(file), std::nullopt);
        // Its first four bytes kept and all the rest garbled: refused, with a reason.
        auto damaged = testsupport::ReadBytes(file);
        ASSERT_GT(damaged.size(), 64u);
        for (size_t i = 4; i < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(i * 37);
        const auto broken = folder.Path() / (std::string("broken-") + c.file);
        testsupport::WriteBytes(broken, damaged);
        const auto why = zel::WhyNotPlayable(broken);
        ASSERT_TRUE(why.has_value());
        EXPECT_FALSE(why->empty());

        MonitorRecorder rec;
        ASSERT_TRUE(rec.Ok());
        rec.WaitFor(20 * kPerMs);
        const size_t from = rec.Count();
        MoodRecord r;
        r.kind = kMoodCustom;
        r.SetSource(text::FromUtf8(file.string()));
        std::vector<PlayOutcome> outcomes;
        ASSERT_TRUE(player.PlayEffect(r, [&](const PlayOutcome& o) { outcomes.push_back(o); }));
        ASSERT_TRUE(ui.RunUntil([&] { return !outcomes.empty(); }));
        ASSERT_EQ(outcomes[0].kind, PlayOutcome::Started);
        EXPECT_NEAR(outcomes[0].lengthMs, 1200.0, 30.0);
        rec.WaitFor(rec.Count() + 1500 * kPerMs);
        rec.Finish();
        player.StopPlayback();
        // PipeWire's graph drops a period now and then on a busy machine, whatever plays.
        if (!kHeardExactly || GetParam() != ServerKind::PulseAudio) continue;
        const auto ref = testsupport::Resample(original, kRate, PulseServer::kRate);
        const auto report = testsupport::JudgeHeard(rec.Samples(), ref, {.searchFrom = from, .sampleExact = false});
        EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    }
    EXPECT_TRUE(shown.empty());
    player.RunRequestsHere();
}

// A sound server that is late (frozen for longer than any budget a waiting UI thread could
// afford) still gets the effect started once it answers, and the request never waited.
TEST_F(EffectPlayerTest, AsideALateServerStillStartsTheEffect) {
    AsideQueue ui;
    player.RunRequestsAside(ui.Poster());
    std::vector<PlayOutcome> outcomes;
    const auto record = [&](const PlayOutcome& o) { outcomes.push_back(o); };
    ASSERT_TRUE(player.PlayEffect(LookupMood(3816, {}), record));  // connects
    ASSERT_TRUE(ui.RunUntil([&] { return outcomes.size() == 1; }));
    ASSERT_EQ(outcomes[0].kind, PlayOutcome::Started);
    player.StopPlayback();

    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    server.Pause();
    EXPECT_TRUE(player.PlayEffect(LookupMood(3600, {}), record));  // asked, not waited for
    EXPECT_EQ(player.playLengthMs, 0u) << "the clock runs only once the effect has started";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ui.RunUntil([] { return false; }, std::chrono::milliseconds(1));
    EXPECT_EQ(outcomes.size(), 1u) << "no failure for a server that is only late";
    server.Resume();
    ASSERT_TRUE(ui.RunUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1].kind, PlayOutcome::Started);
    EXPECT_EQ(player.playLengthMs, LengthMs(u"zcr_ccyx"));
    rec.WaitFor(rec.Count() + 300 * kPerMs);
    rec.Finish();
    EXPECT_NE(FirstSound(rec.Samples()), std::string::npos);
    EXPECT_TRUE(shown.empty());
    player.RunRequestsHere();
}

// Only the latest request counts: requests that a later one replaced before they started
// are answered as such, a stop clears the clock at once and a start that comes back after
// it does not set it again, and a failure replaced by a later request is not shown.
TEST_F(EffectPlayerTest, AsideTheLatestRequestWins) {
    AsideQueue ui;
    player.RunRequestsAside(ui.Poster());
    MoodRecord missing;
    missing.kind = kMoodCustom;
    missing.SetSource(text::FromUtf8((folder.Path() / "gone.mp3").string()));
    std::vector<PlayOutcome::Kind> kinds;
    const auto record = [&](const PlayOutcome& o) { kinds.push_back(o.kind); };
    for (int i = 0; i < 5; ++i) player.PlayEffect(i % 2 ? missing : LookupMood(3816, {}), record);
    player.PlayEffect(LookupMood(3600, {}), record);
    ASSERT_TRUE(ui.RunUntil([&] { return kinds.size() == 6; }));
    EXPECT_EQ(kinds.back(), PlayOutcome::Started);
    EXPECT_EQ(player.playLengthMs, LengthMs(u"zcr_ccyx"));
    EXPECT_TRUE(shown.empty()) << "failures that a later play replaced are not shown";

    kinds.clear();
    player.PlayEffect(LookupMood(3816, {}), record);
    player.StopPlayback();
    EXPECT_EQ(player.playLengthMs, 0u);
    ASSERT_TRUE(ui.RunUntil([&] { return kinds.size() == 1; }));
    ui.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(player.playLengthMs, 0u) << "a stopped effect is not followed again";

    // The latest request failing is shown, once.
    player.PlayEffect(missing, record);
    ASSERT_TRUE(ui.RunUntil([&] { return kinds.size() == 2; }));
    EXPECT_EQ(kinds.back(), PlayOutcome::Failed);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"播放的文件已经丢失");
    player.RunRequestsHere();
}

// A custom MP3 in `folder`: `seconds` of a tone or of patterned noise, as lame encodes it.
std::filesystem::path EncodeMp3(const std::filesystem::path& folder, const std::string& name,
                                const std::vector<float>& mono, uint32_t rate, uint16_t channels) {
    std::vector<float> interleaved;
    for (const float v : mono)
        for (uint16_t c = 0; c < channels; ++c) interleaved.push_back(v);
    const auto wav = folder / (name + ".wav"), mp3 = folder / (name + ".mp3");
    const auto bytes = testsupport::MakeWave(interleaved, rate, channels, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    if (std::system(("lame --quiet -V 2 '" + wav.string() + "' '" + mp3.string() + "'").c_str()) != 0) return {};
    return mp3;
}

MoodRecord CustomEffect(const std::filesystem::path& file) {
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(file.string()));
    return r;
}

// The board's way of playing (requests on the player's thread) against each server.
class AsideOnBothServers : public HeardOnBothServers {
protected:
    void SetUp() override {
        HeardOnBothServers::SetUp();
        if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame not installed";
        player.RunRequestsAside(ui.Poster());
    }
    void TearDown() override { player.RunRequestsHere(); }

    // Plays `effect` and waits for its outcome.
    void Play(const MoodRecord& effect) {
        outcomes.clear();
        ASSERT_TRUE(player.PlayEffect(effect, [this](const PlayOutcome& o) { outcomes.push_back(o); }));
        ASSERT_TRUE(ui.RunUntil([&] { return !outcomes.empty(); }));
        ASSERT_EQ(outcomes[0].kind, PlayOutcome::Started);
    }

    AsideQueue ui;
    std::vector<PlayOutcome> outcomes;
};

// Whatever played before, a click is heard at once: after a custom MP3 (another rate and
// channel count than the built-in effects) was stopped, and while one still plays. A stream
// made anew waits for the session manager to link it to the sink (PipeWire's; on a busy
// desktop it answers late, here it is frozen meanwhile), which a click must never wait for.
TEST_P(AsideOnBothServers, TheNextEffectSoundsAtOnceWhateverPlayedBefore) {
    settings.SetVolume(100);
    // Quiet, so that a loud next effect shows where it starts even without a stop between.
    const auto quiet = EncodeMp3(folder.Path(), "quiet", testsupport::ToneSignal(44100 * 4, 330, 44100, 0.01f), 44100, 2);
    const auto other = EncodeMp3(folder.Path(), "other", testsupport::ToneSignal(32000, 440, 32000, 0.5f), 32000, 1);
    ASSERT_FALSE(quiet.empty());
    ASSERT_FALSE(other.empty());
    struct Case {
        const char* what;
        bool stopFirst;
        MoodRecord next;
    };
    const Case cases[] = {
        {"stopped MP3, then a built-in effect", true, LookupMood(3816, {})},  // mc_md: loud within 5 ms
        {"stopped MP3, then an MP3 at another rate", true, CustomEffect(other)},
        {"a built-in effect while an MP3 plays", false, LookupMood(3816, {})},
    };
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Play(CustomEffect(quiet));
        ASSERT_NE(WaitForSound(rec, rec.Count(), 1e-3f), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.stopFirst) {
            player.StopPlayback();
            ASSERT_TRUE(rec.WaitForQuiet(std::chrono::milliseconds(150), std::chrono::seconds(5)));
        }
        // From what the recorder had then: a server may place the start a little earlier.
        const size_t from = rec.Count() - std::min<size_t>(rec.Count(), 30 * kPerMs);
        size_t heard = std::string::npos;
        std::chrono::steady_clock::time_point asked;
        {
            SessionManagerFrozen frozen(*server, std::chrono::milliseconds(2000));
            asked = std::chrono::steady_clock::now();
            Play(c.next);
            heard = WaitForSound(rec, from, 0.05f);
        }
        ASSERT_NE(heard, std::string::npos) << "never heard";
        const auto arrived = rec.ArrivalOf(heard);
        ASSERT_TRUE(arrived);
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*arrived - asked);
        EXPECT_LT(delay.count(), 400) << "heard " << delay.count() << " ms after the click";
        player.StopPlayback();
        ASSERT_TRUE(rec.WaitForQuiet(std::chrono::milliseconds(150), std::chrono::seconds(5)));
    }
}

// A long custom MP3 is heard whole while spinning processes hold every CPU twice over, as
// paplay's sound is on such a machine: the player's thread only hands over samples that a
// thread of lower priority decoded seconds ahead.
TEST_P(AsideOnBothServers, ALongMp3IsHeardWholeOnABusyMachine) {
    settings.SetVolume(100);
    constexpr uint32_t kRate = 44100, kFrames = kRate * 12;
    const auto original = testsupport::PatternedNoise(kFrames, kRate, 11, 0.4f);
    const auto mp3 = EncodeMp3(folder.Path(), "long", original, kRate, 2);
    ASSERT_FALSE(mp3.empty());
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    Play(LookupMood(3816, {}));  // the player and its threads exist from here on
    player.StopPlayback();
    testsupport::CpuHogs hogs(2 * testsupport::CpuHogs::PerCpu());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint32_t underflows = player.Player()->Underflows();
    const size_t from = rec.Count();
    Play(CustomEffect(mp3));
    rec.WaitFor(rec.Count() + (kFrames * 1000 / kRate + 1000) * kPerMs, 60000);
    rec.Finish();
    if (!kHeardExactly) return;
    const auto ref = testsupport::Resample(original, kRate, PulseServer::kRate);
    const auto report = testsupport::JudgeHeard(
        rec.Samples(), ref, {.searchFrom = from, .sampleExact = false, .lostPeriod = testsupport::LostPeriodGrain(GetParam())});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_EQ(player.Player()->Underflows(), underflows);
}

INSTANTIATE_TEST_SUITE_P(Servers, AsideOnBothServers, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

TEST(EffectPlayerNoServer, PlayFailsWithTheDeviceMessage) {
    testsupport::TempDir folder;
    PulseServer server;
    server.Stop();  // PULSE_SERVER still names its socket: nothing listens there
    MoodSettings settings;
    EffectPlayer player;
    settings.SetVolumeObserver([&p = player](int32_t v) { p.SetVolume(v); });
    settings.Load(folder.Path());
    player.SetModule(&::FindEffectWave);
    std::vector<std::u16string> shown;
    player.SetPlaybackReporter([&](std::u16string_view t, std::u16string_view) { shown.emplace_back(t); });
    EXPECT_FALSE(player.PlayResource(u"zcr_ccyx"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"播放失败，请确认播放设备有效！");
    EXPECT_EQ(player.playLengthMs, 0u);
}

}  // namespace
