// Custom effects matched to the built-in effects' loudness: what reaches the sink's monitor
// is measured with libebur128 on the recording, and the cache in the data folder is
// followed across starts and file changes.

#include <gtest/gtest.h>

#include <ebur128.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/EffectLoudness.h"
#include "audio/EffectPlayer.h"
#include "platform/TextUtil.h"
#include "settings/LoudnessCache.h"
#include "settings/MoodSettings.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

using testsupport::MonitorRecorder;
using testsupport::PulseServer;

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kPerMs = kRate / 1000;
constexpr auto kPatience = std::chrono::seconds(60);

#if defined(__SANITIZE_THREAD__)
constexpr bool kHeardExactly = false;
#else
constexpr bool kHeardExactly = true;
#endif

struct Meter {
    double lufs = 0;
    double truePeakDb = 0;
};

// Mono 48 kHz samples through libebur128: the meter the tests trust.
Meter Measure(const std::vector<float>& mono) {
    ebur128_state* st = ebur128_init(1, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, mono.data(), mono.size());
    Meter m;
    double peak = 0;
    ebur128_loudness_global(st, &m.lufs);
    ebur128_true_peak(st, 0, &peak);
    ebur128_destroy(&st);
    m.truePeakDb = 20 * std::log10(peak);
    return m;
}

std::vector<float> Scaled(std::vector<float> s, double db) {
    const auto g = static_cast<float>(std::pow(10.0, db / 20));
    for (float& v : s) v *= g;
    return s;
}

// 3 s of a 1 kHz tone at `lufs`, with single-sample clicks of `clickDb` dBFS every 250 ms
// when given: a peak far above the loudness.
std::vector<float> Effect(double lufs, std::optional<double> clickDb = std::nullopt) {
    auto tone = testsupport::ToneSignal(3 * kRate, 1000, kRate, 0.1f);
    tone = Scaled(tone, lufs - Measure(tone).lufs);
    if (clickDb)
        for (size_t i = kRate / 8; i < tone.size(); i += kRate / 4) tone[i] = static_cast<float>(std::pow(10.0, *clickDb / 20));
    return tone;
}

// `stereo`: the same samples on both channels, as the player plays a mono file.
void WriteWave(const std::filesystem::path& file, const std::vector<float>& mono, uint16_t bits = 32,
               bool stereo = false) {
    std::vector<float> samples;
    for (const float v : mono) samples.insert(samples.end(), stereo ? 2 : 1, v);
    const auto bytes = testsupport::MakeWave(samples, kRate, stereo ? 2 : 1, bits, bits == 32);
    testsupport::WriteBytes(file, {bytes.begin(), bytes.end()});
}

MoodRecord Custom(const std::filesystem::path& file) {
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(text::FromUtf8(file.string()));
    return r;
}

// On both sound servers: PipeWire's own volume and conversion must not change the level.
class LoudnessHeardTest : public ::testing::TestWithParam<testsupport::ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(GetParam());
        ASSERT_TRUE(server->Running()) << testsupport::ServerName(GetParam()) << " did not start:\n" << server->Log();
        player.SetVolume(100);  // unity: what is heard is the file times its match
        player.SetPatience(EffectPlayer::kLatePatienceMs);  // a busy server may be slow to let us in
        player.SetFileGain([this](std::u16string_view path) { return matcher.GainFor(text::ToUtf8(path)); });
    }

    // Plays the effect and measures what the sink's monitor got.
    Meter Heard(const std::filesystem::path& file) {
        MonitorRecorder rec;
        EXPECT_TRUE(rec.Ok());
        rec.WaitFor(20 * kPerMs);
        const size_t from = rec.Count();
        EXPECT_TRUE(player.PlayEffect(Custom(file)));
        rec.WaitFor(from + 3400 * kPerMs, 20000);
        rec.Finish();
        player.StopPlayback();
        return Measure(rec.SamplesFrom(from));
    }

    std::unique_ptr<PulseServer> server;
    testsupport::TempDir folder;
    LoudnessMatcher matcher;
    EffectPlayer player;
};

// Each effect is heard at -16 LUFS unless the +12 dB cap or the -1 dBTP ceiling holds it
// down; then it is heard where that rule puts it, its peak at the ceiling at most.
TEST_P(LoudnessHeardTest, CustomEffectsAreHeardAtTheBuiltInLevel) {
    struct Case {
        const char* name;
        double lufs;
        std::optional<double> clickDb;
        bool mp3 = false;
        bool stereo = false;  // heard exactly as the mono file of the same samples
    };
    const std::vector<Case> cases = {
        {"quiet", -30, std::nullopt},       // +14 dB wanted, +12 dB given
        {"loud", -8, std::nullopt},         // turned down 8 dB
        {"middle", -22, std::nullopt, true},  // an MP3, turned up 6 dB
        {"peaky", -24, -6.0},               // +8 dB wanted, the clicks allow +5
        {"wide", -10, std::nullopt, false, true},  // stereo, turned down 6 dB as its mono twin
    };
    const bool haveLame = std::system("command -v lame >/dev/null 2>&1") == 0;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const auto wav = folder.Path() / (std::string(c.name) + ".wav");
        WriteWave(wav, Effect(c.lufs, c.clickDb), c.mp3 ? 16 : 32, c.stereo);  // lame reads 16-bit PCM
        if (!c.mp3 || !haveLame) {
            files.push_back(wav.string());
            continue;
        }
        const auto mp3 = folder.Path() / (std::string(c.name) + ".mp3");
        ASSERT_EQ(std::system(("lame --quiet -b 192 '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);
        files.push_back(mp3.string());
    }
    matcher.Follow(files);
    matcher.Start(folder.Path() / "data");
    ASSERT_TRUE(matcher.WaitUntilIdle(kPatience));
    EXPECT_EQ(matcher.Measurements(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto m = zel::MeasureLoudnessOfFile(files[i]);
        ASSERT_TRUE(m);
        const Meter file = Measure(Effect(cases[i].lufs, cases[i].clickDb));
        EXPECT_NEAR(m->integratedLufs, file.lufs, cases[i].mp3 ? 0.3 : 0.05);
        const double gain = std::min({12.0, -16 - file.lufs, -1 - file.truePeakDb});
        const Meter heard = Heard(files[i]);
        if (!kHeardExactly) continue;
        EXPECT_NEAR(heard.lufs, file.lufs + gain, 1.0);
        if (!cases[i].clickDb && cases[i].lufs > -25) {
            EXPECT_NEAR(heard.lufs, -16, 1.0);
        }
        EXPECT_LE(heard.truePeakDb, -1 + 0.5);
    }
}

// Turned off, the file plays as it is; the choice is kept in the data folder.
TEST_P(LoudnessHeardTest, MatchingOffPlaysTheFileAsItIs) {
    const auto wav = folder.Path() / "quiet.wav";
    WriteWave(wav, Effect(-30));
    const auto data = folder.Path() / "data";
    matcher.Follow({wav.string()});
    matcher.Start(data);
    ASSERT_TRUE(matcher.WaitUntilIdle(kPatience));
    matcher.SetEnabled(false);
    EXPECT_FALSE(loudnesschoice::Load(data));
    EXPECT_EQ(matcher.GainFor(wav.string()), 1.0);
    const Meter heard = Heard(wav);
    if (kHeardExactly) {
        EXPECT_NEAR(heard.lufs, -30, 0.5);
    }

    LoudnessMatcher next;
    next.Start(data);
    EXPECT_FALSE(next.Enabled());
    next.SetEnabled(true);
    EXPECT_TRUE(loudnesschoice::Load(data));
}

INSTANTIATE_TEST_SUITE_P(Servers, LoudnessHeardTest, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

class LoudnessCacheTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(Data()); }
    std::filesystem::path Data() const { return folder.Path() / "data"; }
    testsupport::TempDir folder;
};

// Measured once; a later start uses the cache without measuring; a file that changed is
// measured again and its entry renewed. The settings file never holds any of it.
TEST_F(LoudnessCacheTest, UsedOnTheNextStartAndRenewedWhenTheFileChanges) {
    const auto wav = folder.Path() / "effect.wav";
    WriteWave(wav, Effect(-22));
    MoodSettings settings;
    settings.Load(Data());
    {
        LoudnessMatcher first;
        first.Follow({wav.string()});
        // Nothing known yet: played as it is, without waiting.
        EXPECT_EQ(first.GainFor(wav.string()), 1.0);
        first.Start(Data());
        ASSERT_TRUE(first.WaitUntilIdle(kPatience));
        EXPECT_EQ(first.Measurements(), 1u);
        EXPECT_NEAR(20 * std::log10(first.GainFor(wav.string())), 6.0, 0.1);
    }
    const LoudnessEntry* saved = nullptr;
    LoudnessCache cache = LoudnessCache::Load(Data());
    ASSERT_TRUE((saved = cache.Find(wav.string())));
    EXPECT_NEAR(saved->integratedLufs, -22, 0.05);
    EXPECT_EQ(saved->size, std::filesystem::file_size(wav));

    // Next start: the cache is what counts (a doctored entry proves it was read, not measured).
    LoudnessEntry doctored = *saved;
    doctored.integratedLufs = -19;
    cache.Put(wav.string(), doctored);
    ASSERT_TRUE(cache.Save(Data()));
    {
        LoudnessMatcher second;
        second.Follow({wav.string()});
        second.Start(Data());
        ASSERT_TRUE(second.WaitUntilIdle(kPatience));
        EXPECT_EQ(second.Measurements(), 0u);
        EXPECT_NEAR(20 * std::log10(second.GainFor(wav.string())), 3.0, 0.01);

        // The file is replaced by a louder one: the last known gain until it is measured again.
        WriteWave(wav, Effect(-10));
        const double stale = second.GainFor(wav.string());
        EXPECT_NEAR(20 * std::log10(stale), 3.0, 0.01);
        ASSERT_TRUE(second.WaitUntilIdle(kPatience));
        EXPECT_EQ(second.Measurements(), 1u);
        EXPECT_NEAR(20 * std::log10(second.GainFor(wav.string())), -6.0, 0.1);
    }
    const LoudnessCache reread = LoudnessCache::Load(Data());
    const LoudnessEntry* renewed = reread.Find(wav.string());
    ASSERT_TRUE(renewed);
    EXPECT_NEAR(renewed->integratedLufs, -10, 0.05);

    // Touched only (same size, new time): measured again too.
    {
        const auto before = *StatForLoudness(wav);
        struct utimbuf times {1000000000, 1000000000};
        ASSERT_EQ(::utime(wav.c_str(), &times), 0);
        LoudnessMatcher third;
        third.Follow({wav.string()});
        third.Start(Data());
        ASSERT_TRUE(third.WaitUntilIdle(kPatience));
        EXPECT_EQ(third.Measurements(), 1u);
        EXPECT_NE(LoudnessCache::Load(Data()).Find(wav.string())->modifiedNs, before.modifiedNs);
    }
    std::ifstream in(Data() / MoodSettings::kFileName);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("effect.wav"), std::string::npos);
}

// The list decides what is measured, however it changed; effects no longer in it leave the
// cache, and a file that cannot be decoded is passed over.
TEST_F(LoudnessCacheTest, FollowsTheListOfCustomEffects) {
    const auto a = folder.Path() / "a.wav", b = folder.Path() / "b.wav", junk = folder.Path() / "junk.mp3";
    WriteWave(a, Effect(-20));
    WriteWave(b, Effect(-12));
    std::ofstream(junk) << "not audio at all";
    MoodSettings settings;
    LoudnessMatcher matcher;
    settings.SetCustomEffectsObserver([&] {
        std::vector<std::string> files;
        for (const MoodRecord& r : settings.CustomEffects()) files.push_back(text::ToUtf8(r.Source()));
        matcher.Follow(std::move(files));
    });
    settings.Load(Data());
    matcher.Start(Data());
    ASSERT_TRUE(settings.AddCustomEffect(Custom(a)));
    ASSERT_TRUE(settings.AddCustomEffect(Custom(junk)));
    ASSERT_TRUE(matcher.WaitUntilIdle(kPatience));
    EXPECT_EQ(matcher.Measurements(), 1u);
    EXPECT_EQ(matcher.GainFor(junk.string()), 1.0);
    ASSERT_TRUE(settings.SetCustomEffectSource(0, text::FromUtf8(b.string())));
    ASSERT_TRUE(matcher.WaitUntilIdle(kPatience));
    EXPECT_NEAR(20 * std::log10(matcher.GainFor(b.string())), -4.0, 0.1);
    const LoudnessCache cache = LoudnessCache::Load(Data());
    EXPECT_FALSE(cache.Find(a.string()));
    EXPECT_TRUE(cache.Find(b.string()));
}

TEST(MatchGain, BoostCapPeakCeilingAndSilence) {
    struct Case {
        double lufs, peak, gain;
    };
    for (const Case& c : std::vector<Case>{{-30, -20, 12}, {-8, -5, -8}, {-24, -6, 5}, {-16, 0.5, -1.5},
                                           {-HUGE_VAL, -HUGE_VAL, 0}}) {
        EXPECT_DOUBLE_EQ(zel::MatchGainDb(c.lufs, c.peak), c.gain) << c.lufs << " LUFS " << c.peak << " dBTP";
    }
}

}  // namespace
