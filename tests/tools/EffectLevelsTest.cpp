// The parts every effect goes through: the level checks, mastering with one gain step and
// a limited true-peak limiter, and instruments that ring out inside their own buffers.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Dsp.h"
#include "Foley.h"
#include "Loudness.h"
#include "Measure.h"
#include "Wave.h"

namespace {

std::vector<float> Sine(double hz, double amplitude, double seconds, double phase = 0) {
    std::vector<float> s(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / 48000.0 + phase));
    return s;
}

std::vector<int16_t> Pcm(const std::vector<float>& s) {
    std::vector<int16_t> p(s.size());
    for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<int16_t>(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767));
    return p;
}

TEST(LevelChecks, FindTheCliffsOfACutAndNotTheFallOfAFadeOrALowTone) {
    // a tone at -10 dBFS stopped dead: one cut, where it stops
    std::vector<float> cut = Sine(440, 0.45, 0.5);
    cut.resize(cut.size() + 24000, 0.0f);
    auto cuts = fx::Cuts(Pcm(cut));
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_NEAR(cuts[0].at, 0.5, 0.006);
    EXPECT_GT(cuts[0].fromDb, -14.0);
    // ...unless the recipe means to fall silent there
    const fx::Gap gap{0.5, 0.8};
    EXPECT_TRUE(fx::Cuts(Pcm(cut), std::span(&gap, 1)).empty());
    // the same tone ended by a 30 ms fade, or quiet enough when it stops, is no cut
    std::vector<float> faded = Sine(440, 0.45, 0.53);
    fx::FadeOutAt(faded, 0.5, 0.03);
    faded.resize(faded.size() + 24000, 0.0f);
    EXPECT_TRUE(fx::Cuts(Pcm(faded)).empty());
    std::vector<float> quiet = Sine(440, 0.008, 0.5);  // -45 dBFS RMS
    quiet.resize(quiet.size() + 24000, 0.0f);
    EXPECT_TRUE(fx::Cuts(Pcm(quiet)).empty());
    // a low tone's short windows dip with its phase, a pulse train between its pulses
    EXPECT_TRUE(fx::Cuts(Pcm(Sine(32, 0.5, 1.0))).empty());
    std::vector<float> pulses(48000, 0.0f);  // 40 firing pulses a second, each dying away in a few ms
    for (size_t i = 0; i < pulses.size(); ++i) pulses[i] = static_cast<float>(0.5 * std::sin(i * 0.3) * std::exp(-(i % 1200) / 150.0));
    EXPECT_TRUE(fx::Cuts(Pcm(pulses)).empty());
}

TEST(LevelChecks, TellAClickFromASteadySound) {
    EXPECT_LT(fx::WorstClick(Pcm(Sine(440, 0.3, 1.0))), 12.0);
    std::vector<float> noise(48000);
    fx::Rng r(3);
    for (auto& x : noise) x = static_cast<float>(0.2 * r.Bi());
    EXPECT_LT(fx::WorstClick(Pcm(noise)), 12.0);
    // the waveform jumps where a loop restarts out of phase
    std::vector<float> jump = Sine(440, 0.3, 0.5), rest = Sine(440, 0.3, 0.5);
    std::rotate(rest.begin(), rest.begin() + 27, rest.end());
    jump.insert(jump.end(), rest.begin(), rest.end());
    EXPECT_GT(fx::WorstClick(Pcm(jump)), 20.0);
    EXPECT_EQ(fx::WorstClick(Pcm(std::vector<float>(48000, 0.0f))), 0.0);
}

TEST(LevelChecks, TellWhenASoundStartsAndHowItEnds) {
    std::vector<float> late(2400, 0.0f);  // 50 ms of silence first
    std::vector<float> tone = Sine(1000, 0.1, 0.2);
    late.insert(late.end(), tone.begin(), tone.end());
    EXPECT_NEAR(fx::AudibleAfter(Pcm(late)), 0.051, 0.0005);  // the window holding its first millisecond
    EXPECT_LT(fx::AudibleAfter(Pcm(std::vector<float>(4800, 0.0f))), 0.0);
    EXPECT_NEAR(fx::TailPeakDb(Pcm(tone)), -20.0, 0.1);
    EXPECT_EQ(fx::TailPeakDb(Pcm(late), 0.02), fx::TailPeakDb(Pcm(tone), 0.02));
    EXPECT_NEAR(fx::PeakDb(Pcm(tone)), -20.0, 0.1);
}

// True peak as ITU-R BS.1770 reads it, from libebur128: a meter that is not ours.
double ReferenceTruePeakDb(const std::vector<int16_t>& pcm) {
    ebur128_state* st = ebur128_init(1, 48000, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(st, pcm.data(), pcm.size());
    double peak = 0;
    ebur128_true_peak(st, 0, &peak);
    ebur128_destroy(&st);
    return 20 * std::log10(std::max(peak, 1e-6));
}

// A 12 kHz sine sampled 45 degrees off its crests: every sample sits 3 dB under the peaks
// the waveform reaches between them.
TEST(TruePeak, ReadsThePeaksBetweenTheSamples) {
    auto between = Sine(12000, 0.5, 1.0, M_PI / 4);
    fx::FadeEdges(between, 0.01, 0.01);  // no step at the ends for the waveform to ring on
    EXPECT_NEAR(fx::PeakDb(Pcm(between)), -9.03, 0.05);
    EXPECT_NEAR(fx::TruePeakDb(std::span<const float>(between)), -6.02, 0.05);
    EXPECT_NEAR(fx::TruePeakDb(Pcm(between)), -6.02, 0.05);
    EXPECT_NEAR(fx::TruePeakDb(std::span<const float>(Sine(1000, 0.5, 1.0))), -6.02, 0.02);
    EXPECT_EQ(fx::TruePeakDb(std::vector<float>(4800, 0.0f)), -120.0);
    EXPECT_EQ(fx::TruePeakDb(std::vector<float>{}), -120.0);
    // on noise up to 18 kHz it reads as a BS.1770 meter does
    fx::Rng r(5);
    fx::Biquad lp1 = fx::Biquad::LowPass(18000), lp2 = fx::Biquad::LowPass(18000);
    std::vector<float> noise(48000);
    for (auto& x : noise) x = static_cast<float>(0.3 * lp2.Tick(lp1.Tick(r.Bi())));
    EXPECT_NEAR(fx::TruePeakDb(std::span<const float>(noise)), ReferenceTruePeakDb(Pcm(noise)), 0.2);
}

// Mastering: sustained sounds are brought to the target; a sound whose peaks stand far above
// its body keeps them, losing at most 3 dB to the limiter, and stays as loud as the ceiling
// allows. Figures are those of the 16-bit result.
TEST(Mastering, OneGainStepAndNoMoreThanThreeDecibelsOfLimiting) {
    struct Case {
        const char* name;
        std::function<std::vector<float>()> make;
        bool impulsive;
    };
    const std::vector<Case> cases = {
        {"sustained tone", [] { return Sine(440, 0.05, 2.0); }, false},
        {"tone with one spike", [] {
             auto s = Sine(440, 0.05, 2.0);
             s[48000] = 0.16f;  // 8 dB over the tone's peak: within the limiter's budget at -16 LUFS
             return s;
         }, false},
        {"tone with a burst whose peaks fall between the samples", [] {
             auto s = Sine(440, 0.05, 2.0);
             const auto burst = Sine(12000, 0.22, 0.003, M_PI / 4);  // under the ceiling sample by sample
             std::copy(burst.begin(), burst.end(), s.begin() + 48000);
             return s;
         }, false},
        {"whip crack after a swish", [] {
             auto s = Sine(300, 0.002, 1.5);
             for (size_t i = 0; i < 96; ++i) s[36000 + i] = static_cast<float>((i % 2 ? -0.9 : 0.9) * std::exp(-static_cast<double>(i) / 20.0));
             return s;
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::MasterReport m;
        const std::vector<int16_t> pcm = fx::Master(c.make(), 0, &m);
        EXPECT_LE(m.limitDb, fx::kMaxLimitDb);
        EXPECT_LE(fx::PeakDb(pcm), -1.0);
        EXPECT_LE(fx::TruePeakDb(pcm), fx::kTruePeakCeilingDb + 0.02);
        EXPECT_LE(ReferenceTruePeakDb(pcm), -1.0);
        EXPECT_NEAR(m.peakDb, fx::TruePeakDb(pcm), 1e-9);
        EXPECT_NEAR(m.lufs, fx::IntegratedLoudness(std::span<const int16_t>(pcm)), 1e-9);
        if (c.impulsive) {
            EXPECT_LT(m.lufs, fx::kTargetLufs - 3.0);
            EXPECT_GT(m.limitDb, 2.5);          // all of the budget used...
            EXPECT_GT(fx::TruePeakDb(pcm), -1.3);   // ...to be as loud as the ceiling allows
            EXPECT_NEAR(m.gainDb, fx::kTruePeakCeilingDb + fx::kMaxLimitDb - 0.05 - m.inputPeakDb, 1e-9);
        } else {
            EXPECT_NEAR(m.lufs, fx::kTargetLufs, 0.3);
            EXPECT_NEAR(m.gainDb, fx::kTargetLufs - m.inputLufs, 1e-9);
        }
    }
    fx::MasterReport silent;
    const auto none = fx::Master(std::vector<float>(48000, 0.0f), 0, &silent);
    EXPECT_EQ(silent.gainDb, 0.0);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int16_t v) { return v == 0; }));
}

TEST(Mastering, TrimsTheInaudibleTailAndHonoursAnExactLength) {
    std::vector<float> s = Sine(440, 0.3, 1.0);
    fx::FadeOutAt(s, 0.95, 0.05);
    std::vector<float> hush = Sine(440, 0.3 * std::pow(10.0, -80.0 / 20), 3.0);  // 80 dB down
    s.insert(s.end(), hush.begin(), hush.end());
    const auto trimmed = fx::Master(s);
    EXPECT_LT(trimmed.size(), static_cast<size_t>(1.1 * 48000));
    EXPECT_LE(fx::TailPeakDb(trimmed), fx::kEndDbfs);
    // a sound that ends in its fade gets the silence it needs after it
    std::vector<float> ends = Sine(440, 0.3, 1.0);
    fx::FadeOutAt(ends, 0.95, 0.05);
    EXPECT_LE(fx::TailPeakDb(fx::Master(ends)), fx::kEndDbfs);
    EXPECT_EQ(fx::Master(Sine(440, 0.3, 1.0), 2.5).size(), static_cast<size_t>(2.5 * 48000));
}

// Every instrument, drum and sound model rings out inside the buffer it renders: none is
// cut while it still sounds.
TEST(Instruments, EveryOneRingsOutInsideItsOwnBuffer) {
    using Render = std::function<void(fx::Buf&, fx::Rng&)>;
    const std::vector<std::pair<const char*, Render>> models = {
        {"Pluck", [](fx::Buf& b, fx::Rng& r) { fx::Pluck(b, 0, 0.2, 110, 1, r); }},
        {"Pizz", [](fx::Buf& b, fx::Rng& r) { fx::Pizz(b, 0, 0.2, 220, 1, r); }},
        {"Brass", [](fx::Buf& b, fx::Rng& r) { fx::Brass(b, 0, 0.5, 220, 1, r); }},
        {"Bell", [](fx::Buf& b, fx::Rng& r) { fx::Bell(b, 0, 0.5, 440, 1, r); }},
        {"Xylo", [](fx::Buf& b, fx::Rng& r) { fx::Xylo(b, 0, 0.2, 880, 1, r); }},
        {"Marimba", [](fx::Buf& b, fx::Rng& r) { fx::Marimba(b, 0, 0.2, 440, 1, r); }},
        {"Chip", [](fx::Buf& b, fx::Rng& r) { fx::Chip(b, 0, 0.2, 440, 1, r); }},
        {"ChipTri", [](fx::Buf& b, fx::Rng& r) { fx::ChipTri(b, 0, 0.2, 110, 1, r); }},
        {"Flute", [](fx::Buf& b, fx::Rng& r) { fx::Flute(b, 0, 0.4, 660, 1, r); }},
        {"Reed", [](fx::Buf& b, fx::Rng& r) { fx::Reed(b, 0, 0.4, 220, 1, r); }},
        {"Strings", [](fx::Buf& b, fx::Rng& r) { fx::Strings(b, 0, 0.4, 220, 1, r); }},
        {"Pad", [](fx::Buf& b, fx::Rng& r) { fx::Pad(b, 0, 0.6, 220, 1, r); }},
        {"SynthBass", [](fx::Buf& b, fx::Rng& r) { fx::SynthBass(b, 0, 0.3, 55, 1, r); }},
        {"Organ", [](fx::Buf& b, fx::Rng& r) { fx::Organ(b, 0, 0.3, 220, 1, r); }},
        {"Kick", [](fx::Buf& b, fx::Rng& r) { fx::Kick(b, 0, 1, r); }},
        {"Snare", [](fx::Buf& b, fx::Rng& r) { fx::Snare(b, 0, 1, r); }},
        {"HiHat open", [](fx::Buf& b, fx::Rng& r) { fx::HiHat(b, 0, 1, true, r); }},
        {"HiHat closed", [](fx::Buf& b, fx::Rng& r) { fx::HiHat(b, 0, 1, false, r); }},
        {"Clap", [](fx::Buf& b, fx::Rng& r) { fx::Clap(b, 0, 1, r); }},
        {"Tom", [](fx::Buf& b, fx::Rng& r) { fx::Tom(b, 0, 90, 1, r); }},
        {"Timpani", [](fx::Buf& b, fx::Rng& r) { fx::Timpani(b, 0, 65, 1, r); }},
        {"Crash", [](fx::Buf& b, fx::Rng& r) { fx::Crash(b, 0, 1, r); }},
        {"CymbalSwell", [](fx::Buf& b, fx::Rng& r) { fx::CymbalSwell(b, 0, 0.5, 1, r); }},
        {"Gong", [](fx::Buf& b, fx::Rng& r) { fx::Gong(b, 0, 110, 1, r); }},
        {"Impact", [](fx::Buf& b, fx::Rng& r) { fx::Impact(b, 0, 1, r); }},
        {"Gunshot", [](fx::Buf& b, fx::Rng& r) { fx::Gunshot(b, 0, 1, {}, r); }},
        {"Explosion", [](fx::Buf& b, fx::Rng& r) { fx::Explosion(b, 0, 1.5, 1, r); }},
        {"Casing", [](fx::Buf& b, fx::Rng& r) { fx::Casing(b, 0, 1, r); }},
        {"Click", [](fx::Buf& b, fx::Rng& r) { fx::Click(b, 0, 2000, 1, 0.004, r); }},
        {"Kiss", [](fx::Buf& b, fx::Rng& r) { fx::Kiss(b, 0, 1400, 1, r); }},
        {"Boing", [](fx::Buf& b, fx::Rng& r) { fx::Boing(b, 0, 0.5, 220, 1, r); }},
        {"SlideWhistle", [](fx::Buf& b, fx::Rng& r) { fx::SlideWhistle(b, 0, 0.5, 600, 1800, 1, r); }},
        {"Cricket", [](fx::Buf& b, fx::Rng& r) { fx::Cricket(b, 0, 4300, 1, r); }},
        {"Bubble", [](fx::Buf& b, fx::Rng& r) { fx::Bubble(b, 0, 5, 1, r); }},
        {"WoodKnock", [](fx::Buf& b, fx::Rng& r) { fx::WoodKnock(b, 0, 1, r); }},
        {"Clink", [](fx::Buf& b, fx::Rng& r) { fx::Clink(b, 0, 3000, 1, r); }},
        {"Chime2", [](fx::Buf& b, fx::Rng& r) { fx::Chime2(b, 0, 1300, 1, r); }},
        {"Heartbeat", [](fx::Buf& b, fx::Rng& r) { fx::Heartbeat(b, 0, 1, r); }},
        {"Horn", [](fx::Buf& b, fx::Rng& r) { fx::Horn(b, 0, 0.3, {350, 440}, 3, 1, r); }},
        {"Beep", [](fx::Buf& b, fx::Rng&) { fx::Beep(b, 0, 0.15, 880, 1); }},
        {"Squeal", [](fx::Buf& b, fx::Rng& r) { fx::Squeal(b, 0, 0.5, 950, 1, r); }},
        {"Bark", [](fx::Buf& b, fx::Rng& r) { fx::Bark(b, 0, 500, 0.15, 1, r); }},
        {"Siren", [](fx::Buf& b, fx::Rng& r) { b = fx::SirenTone(0.5, [](double) { return 900.0; }, 1.5, r); }},
        {"Reverb", [](fx::Buf& b, fx::Rng& r) {
             fx::Click(b, 0, 2000, 1, 0.004, r);
             fx::Reverb(b, {.room = 0.7, .wet = 0.5});
         }},
    };
    for (const auto& [name, render] : models) {
        SCOPED_TRACE(name);
        fx::Rng r(7);
        fx::Buf b;
        render(b, r);
        ASSERT_FALSE(b.empty());
        // what is left in the last 2 ms is 55 dB under the peak: nothing audible is cut off
        const double peak = fx::Peak(b);
        double tail = 0;
        for (size_t i = b.size() - std::min<size_t>(b.size(), 96); i < b.size(); ++i) tail = std::max(tail, std::fabs(static_cast<double>(b[i])));
        EXPECT_LE(20 * std::log10(tail / peak + 1e-12), -55.0) << fx::Seconds(b) << " s";
    }
}

}  // namespace
