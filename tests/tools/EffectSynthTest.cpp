// The synthesizer itself: the loudness meter against known signals, and rendering that
// repeats byte for byte (in another process, on other threads) what was embedded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Effects.h"
#include "Loudness.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"

namespace {

std::vector<float> Sine(double hz, double amplitude, double seconds) {
    std::vector<float> s(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / 48000.0));
    return s;
}

TEST(Loudness, FullScaleSineAtOneKilohertzReadsMinusThree) {
    // a 0 dBFS 1 kHz sine measures -3.01 LUFS; the meter is linear in level
    EXPECT_NEAR(fx::IntegratedLoudness(Sine(1000, 1.0, 3.0)), -3.01, 0.05);
    EXPECT_NEAR(fx::IntegratedLoudness(Sine(1000, 0.1, 3.0)), -23.01, 0.05);
}

TEST(Loudness, GatingIgnoresSilenceAndQuietStretches) {
    std::vector<float> s = Sine(1000, 0.1, 2.0);
    s.resize(s.size() + 48000 * 6, 0.0f);  // six seconds of silence
    // 17 full blocks plus the three that straddle the end (3/4, 1/2 and 1/4 of the tone) pass
    // both gates; every block of silence is gated out
    const double expected = -23.01 + 10 * std::log10((17 + 0.75 + 0.5 + 0.25) / 20.0);
    EXPECT_NEAR(fx::IntegratedLoudness(s), expected, 0.02);
    std::vector<float> quiet = Sine(1000, 0.1 * std::pow(10.0, -30.0 / 20), 4.0);  // 30 LU below: under the relative gate
    std::vector<float> mixed = Sine(1000, 0.1, 2.0);
    mixed.insert(mixed.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(fx::IntegratedLoudness(mixed), expected, 0.02);
    EXPECT_EQ(fx::IntegratedLoudness(std::vector<float>(48000, 0.0f)), fx::kSilentLufs);
    EXPECT_EQ(fx::IntegratedLoudness(std::vector<float>{}), fx::kSilentLufs);
}

TEST(Loudness, LowFrequenciesWeighLessThanMidrange) {
    // the K-weighting high-pass: 40 Hz reads well below 1 kHz at the same level
    EXPECT_LT(fx::IntegratedLoudness(Sine(40, 0.5, 2.0)), fx::IntegratedLoudness(Sine(1000, 0.5, 2.0)) - 5.0);
}

TEST(EffectSynth, EveryCatalogueRowHasARecipe) {
    for (const MoodCatalogueRow& row : MoodCatalogue()) {
        std::string id(row.resourceId, row.resourceId + std::char_traits<char16_t>::length(row.resourceId));
        EXPECT_NE(fx::FindRecipe(id), nullptr) << id;
    }
    EXPECT_EQ(fx::AllRecipes().size(), kMoodCatalogueSize);
}

// A handful of effects covering the instruments, voices, textures and chord tables; each is
// rendered twice on two threads at once and must equal the bytes the build embedded. They
// are among the cheaper ones: sanitizer builds render slowly.
TEST(EffectSynth, RenderingRepeatsTheEmbeddedBytesOnAnyThread) {
    const std::vector<std::string> ids = {"mc_ddzsl", "mc_yxjs", "zcr_wwlt", "mc_md", "rl_aos", "rl_nfw", "gx_hj", "sh_qcmd"};
    std::vector<const fx::Recipe*> forward, backward;
    for (const std::string& id : ids) forward.push_back(fx::FindRecipe(id));
    backward.assign(forward.rbegin(), forward.rend());
    std::vector<std::vector<uint8_t>> first, second;
    std::thread a([&] { first = fx::RenderWaves(forward, 2); });
    std::thread b([&] { second = fx::RenderWaves(backward, 1); });
    a.join();
    b.join();
    std::reverse(second.begin(), second.end());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        auto embedded = FindEffectWave(std::u16string(ids[i].begin(), ids[i].end()));
        ASSERT_TRUE(embedded.has_value());
        EXPECT_TRUE(first[i] == second[i]);
        EXPECT_TRUE(std::equal(first[i].begin(), first[i].end(), embedded->begin(), embedded->end()));
    }
}

}  // namespace
