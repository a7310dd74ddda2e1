// The embedded effect sounds: present for every catalogue row, well-formed, loud enough
// and not squashed, sounding at once and ending cleanly, distinct from each other, and
// found by resource id in any case.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "Effects.h"
#include "Loudness.h"
#include "Measure.h"
#include "effects/EffectWaves.h"
#include "effects/EffectWavesIndex.h"
#include "effects/MoodCatalogue.h"

namespace {

constexpr size_t kSizeCap = 1'400'000;
constexpr double kRate = 48000.0;

std::string Ascii(std::u16string_view s) { return std::string(s.begin(), s.end()); }

std::vector<int16_t> Pcm(std::span<const uint8_t> wave) {
    std::vector<int16_t> s((wave.size() - 44) / 2);
    std::memcpy(s.data(), wave.data() + 44, s.size() * 2);
    return s;
}

std::vector<uint8_t> ExpectedHeader(uint32_t dataSize) {
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(t[i])); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { h.push_back(static_cast<uint8_t>(v)); h.push_back(static_cast<uint8_t>(v >> 8)); };
    tag("RIFF"); u32(dataSize + 36); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
    tag("data"); u32(dataSize);
    return h;
}

struct Effect {
    std::string id;
    std::vector<int16_t> pcm;
    double lufs;
};

const std::vector<Effect>& AllEffects() {
    static const std::vector<Effect> all = [] {
        std::vector<Effect> v;
        for (const MoodCatalogueRow& row : MoodCatalogue()) {
            auto wave = FindEffectWave(row.resourceId);
            if (!wave || wave->size() < 44) continue;
            std::vector<int16_t> pcm = Pcm(*wave);
            const double lufs = fx::IntegratedLoudness(std::span<const int16_t>(pcm));
            v.push_back({Ascii(row.resourceId), std::move(pcm), lufs});
        }
        return v;
    }();
    return all;
}

TEST(EffectWaves, EveryCatalogueRowHasACanonicalWaveOfNaturalLength) {
    ASSERT_EQ(EmbeddedWaves().size(), kMoodCatalogueSize);
    for (const MoodCatalogueRow& row : MoodCatalogue()) {
        const std::string id = Ascii(row.resourceId);
        SCOPED_TRACE(id);
        auto wave = FindEffectWave(row.resourceId);
        ASSERT_TRUE(wave.has_value());
        ASSERT_GT(wave->size(), 44u);
        const uint32_t dataSize = static_cast<uint32_t>(wave->size() - 44);
        EXPECT_EQ(dataSize % 2, 0u);
        const std::vector<uint8_t> header(wave->begin(), wave->begin() + 44);
        EXPECT_EQ(header, ExpectedHeader(dataSize));
        const double seconds = dataSize / 2 / kRate;
        if (id == "zcr_kq") {
            EXPECT_GT(wave->size(), kSizeCap);
            EXPECT_GE(seconds, 15.0);
            EXPECT_LE(seconds, 15.5);
        } else {
            EXPECT_LE(wave->size(), kSizeCap);
            EXPECT_GE(seconds, 0.5);
            EXPECT_LE(seconds, 14.0);
        }
    }
}

// Sustained sounds sit at -16 LUFS; an impulsive one is as loud as its peak allows, which
// the mastering report below shows, but never quieter than -26 LUFS.
TEST(EffectWaves, LoudnessPeakDcAndFadesAreWithinTheLimits) {
    ASSERT_EQ(AllEffects().size(), kMoodCatalogueSize);
    const int peakLimit = static_cast<int>(32768.0 * std::pow(10.0, -1.0 / 20.0));  // -1 dBFS
    for (const Effect& e : AllEffects()) {
        SCOPED_TRACE(e.id);
        const double lufs = e.lufs;
        EXPECT_GE(lufs, -26.0);
        EXPECT_LE(lufs, -15.5);
        int peak = 0;
        for (int16_t s : e.pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_LE(peak, peakLimit);
        if (lufs < -16.5) {
            EXPECT_GE(fx::TruePeakDb(e.pcm), -1.5) << "quieter than the target without a peak at the ceiling";
        }
        const double mean = std::accumulate(e.pcm.begin(), e.pcm.end(), 0.0) / static_cast<double>(e.pcm.size());
        EXPECT_LT(std::fabs(mean), 0.001 * 32768);  // no DC offset
        // 5 ms fades: both ends start from silence and the first millisecond stays low
        EXPECT_EQ(e.pcm.front(), 0);
        EXPECT_EQ(e.pcm.back(), 0);
        for (size_t i = 0; i < 48; ++i) {
            EXPECT_LE(std::abs(e.pcm[i]), 0.25 * peak) << "sample " << i;
            EXPECT_LE(std::abs(e.pcm[e.pcm.size() - 1 - i]), 0.25 * peak) << "sample from the end " << i;
        }
    }
}

// Nothing clips where a sound server resamples or a key's audio is converted: every
// effect's true peak, read by libebur128 (a meter that is not the generator's), stays at or
// under -1 dBTP.
TEST(EffectWaves, EveryTruePeakIsAtMostMinusOneDbtp) {
    ASSERT_EQ(AllEffects().size(), kMoodCatalogueSize);
    for (const Effect& e : AllEffects()) {
        ebur128_state* st = ebur128_init(1, 48000, EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(ebur128_add_frames_short(st, e.pcm.data(), e.pcm.size()), EBUR128_SUCCESS);
        double peak = 0;
        ASSERT_EQ(ebur128_true_peak(st, 0, &peak), EBUR128_SUCCESS);
        ebur128_destroy(&st);
        EXPECT_LE(20 * std::log10(peak), -1.0) << e.id;
    }
}

// The generator's own account of each effect: one gain step, at most 3 dB taken off any peak
// by the limiter, and the figures of the files that were embedded.
TEST(EffectWaves, MasteringLimitsNoPeakByMoreThanThreeDecibels) {
    std::ifstream in(KORVANE_EFFECT_MASTERING_REPORT);
    ASSERT_TRUE(in) << KORVANE_EFFECT_MASTERING_REPORT;
    std::map<std::string, std::array<double, 6>> report;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id;
        std::array<double, 6> v{};
        fields >> id >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
        ASSERT_TRUE(fields) << line;
        report[id] = v;
    }
    ASSERT_EQ(report.size(), kMoodCatalogueSize);
    for (const Effect& e : AllEffects()) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(report.count(e.id));
        const auto& [inputLufs, inputPeak, gain, limit, lufs, peak] = report[e.id];
        EXPECT_GE(limit, 0.0);
        EXPECT_LE(limit, 3.0);
        // loudness and true peak as stored, so the report describes these very files
        EXPECT_NEAR(lufs, e.lufs, 0.02);
        EXPECT_NEAR(peak, fx::TruePeakDb(e.pcm), 0.02);
        // one gain step: to the target, or as far as the ceiling allows with the limiting
        // budget; an impulsive sound spends all of that budget on being loud
        const double toTarget = fx::kTargetLufs - inputLufs;
        const double toCeiling = fx::kTruePeakCeilingDb + fx::kMaxLimitDb - inputPeak;
        EXPECT_NEAR(gain, std::min(toTarget, toCeiling), 0.06);
        if (toCeiling < toTarget) {
            EXPECT_GT(limit, 2.5) << "an impulsive sound left quieter than its peak allows";
        }
    }
}

// Sound at once, and no sound cut off: audible within 50 ms, no cliff in the level while
// it sounds (outside the silences a recipe designs), and a tail that has died away.
TEST(EffectWaves, EveryEffectSoundsAtOnceAndRingsOutWithoutCuts) {
    for (const Effect& e : AllEffects()) {
        SCOPED_TRACE(e.id);
        const double audible = fx::AudibleAfter(e.pcm);
        EXPECT_GT(audible, 0.0);
        EXPECT_LE(audible, fx::kAudibleWithin);
        EXPECT_LE(fx::TailPeakDb(e.pcm, 0.020), fx::kEndDbfs);
        const fx::Recipe* recipe = fx::FindRecipe(e.id);
        ASSERT_NE(recipe, nullptr);
        for (const fx::Cut& c : fx::Cuts(e.pcm, recipe->gaps))
            ADD_FAILURE() << "level falls from " << c.fromDb << " to " << c.toDb << " dBFS at " << c.at << " s";
    }
}

const Effect& EffectById(const std::string& id) {
    for (const Effect& e : AllEffects())
        if (e.id == id) return e;
    static const Effect none{};
    ADD_FAILURE() << "no effect " << id;
    return none;
}

// Stingers and build-ups that open on a hit or a crowd already at full cry: the first
// 150 ms are within a few dB of the effect's body, with no quiet lead-in before it.
TEST(EffectWaves, OpeningsHaveTheirBodyAtOnce) {
    for (const char* id : {"mc_rcyx", "mc_qzyx", "zcr_kcyx", "zcr_hhjj"}) {
        SCOPED_TRACE(id);
        const Effect& e = EffectById(id);
        ASSERT_FALSE(e.pcm.empty());
        EXPECT_GE(fx::StretchLoudness(e.pcm, 0.0, 0.150), e.lufs - 4.0);
    }
}

// RMS in dB of the 5 ms window starting at every millisecond.
std::vector<double> MillisecondLevels(const std::vector<int16_t>& pcm) {
    std::vector<double> level;
    for (size_t i = 0; i + 240 <= pcm.size(); i += 48) {
        double acc = 0;
        for (size_t k = i; k < i + 240; ++k) acc += static_cast<double>(pcm[k]) * pcm[k];
        level.push_back(10 * std::log10(acc / 240 + 1e-9));
    }
    return level;
}

// Rain is more than steady noise: single drops stand out of the patter, a few a second,
// each at least 6 dB over the median level of the 300 ms around it.
TEST(EffectWaves, RainHasDropsHeardOverItsBed) {
    const Effect& rain = EffectById("sh_xy");
    const std::vector<double> level = MillisecondLevels(rain.pcm);
    ASSERT_GT(level.size(), 1000u);
    int drops = 0;
    size_t last = 0;
    for (size_t k = 150; k + 150 < level.size(); ++k) {
        std::vector<double> around(level.begin() + static_cast<long>(k) - 150, level.begin() + static_cast<long>(k) + 150);
        std::nth_element(around.begin(), around.begin() + 150, around.end());
        const bool top = level[k] >= level[k - 1] && level[k] >= level[k + 1];
        if (top && level[k] - around[150] >= 6.0 && (drops == 0 || k - last >= 30)) {
            ++drops;
            last = k;
        }
    }
    const double perSecond = drops / (rain.pcm.size() / kRate);
    EXPECT_GE(perSecond, 2.0);
    EXPECT_LE(perSecond, 20.0);  // sparse: single drops, not a shower of them
}

// A few people chuckling each keep their own pace: the group's level envelope has no one
// syllable rate standing far above the others between 2 and 10 Hz, as it has when every
// laugher ticks along at the same rate.
TEST(EffectWaves, ChucklersKeepTimesOfTheirOwn) {
    const Effect& e = EffectById("zcr_xhx");
    std::vector<double> env;  // 10 ms RMS, less its mean
    for (size_t i = 0; i + 480 <= e.pcm.size(); i += 480) {
        double acc = 0;
        for (size_t k = i; k < i + 480; ++k) acc += static_cast<double>(e.pcm[k]) * e.pcm[k];
        env.push_back(std::sqrt(acc / 480));
    }
    ASSERT_GT(env.size(), 100u);
    const double mean = std::accumulate(env.begin(), env.end(), 0.0) / static_cast<double>(env.size());
    for (double& v : env) v -= mean;
    double strongest = 0, total = 0, strongestHz = 0;
    int bins = 0;
    for (double hz = 2.0; hz <= 10.0001; hz += 0.1, ++bins) {
        double re = 0, im = 0;
        for (size_t i = 0; i < env.size(); ++i) {
            re += env[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 100.0);
            im += env[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 100.0);
        }
        const double power = re * re + im * im;
        total += power;
        if (power > strongest) { strongest = power; strongestHz = hz; }
    }
    EXPECT_LT(strongest / (total / bins), 6.5) << "the laughter locks to " << strongestHz << " Hz";
}

// 10 ms RMS envelope.
std::vector<double> Envelope(const std::vector<int16_t>& pcm) {
    const size_t hop = 480;
    std::vector<double> env;
    for (size_t i = 0; i + hop <= pcm.size(); i += hop) {
        double acc = 0;
        for (size_t k = i; k < i + hop; ++k) acc += static_cast<double>(pcm[k]) * pcm[k];
        env.push_back(std::sqrt(acc / hop));
    }
    return env;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::max(a.size(), b.size());
    auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) { ma += at(a, i); mb += at(b, i); }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = at(a, i) - ma, y = at(b, i) - mb;
        ab += x * y; aa += x * x; bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1.0;
}

// Beds, engines and sirens run smoothly: no jump where a wave restarts or a load switches.
TEST(EffectWaves, SteadySoundsRunWithoutClicks) {
    for (const char* id : {"sh_hls", "sh_fdjy", "sh_xy", "sh_ysps", "sh_cmt", "sh_fkbj", "sh_zsfj", "sh_f1sc", "sh_mtc", "mc_jzqf",
                           "mc_jchx", "mc_jhc", "mc_qcpy", "gx_cmsy", "gx_jd", "gx_syc", "zcr_mhff"}) {
        SCOPED_TRACE(id);
        auto wave = FindEffectWave(std::u16string(id, id + std::char_traits<char>::length(id)));
        ASSERT_TRUE(wave.has_value());
        EXPECT_LT(fx::WorstClick(Pcm(*wave)), 16.0);
    }
}

TEST(EffectWaves, NoTwoEffectsHaveNearlyTheSameEnvelope) {
    const auto& all = AllEffects();
    ASSERT_EQ(all.size(), kMoodCatalogueSize);
    std::vector<std::vector<double>> env;
    for (const Effect& e : all) env.push_back(Envelope(e.pcm));
    double worst = -1;
    std::string worstPair;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            const double c = Correlation(env[i], env[j]);
            if (c > worst) { worst = c; worstPair = all[i].id + " and " + all[j].id; }
            EXPECT_LT(c, 0.95) << all[i].id << " and " << all[j].id;
        }
    RecordProperty("most_similar", worstPair + " " + std::to_string(worst));
}

TEST(EffectWaves, LookUpIgnoresLetterCaseAndReturnsTheSameBytes) {
    auto lower = FindEffectWave(u"zcr_ccyx");
    ASSERT_TRUE(lower.has_value());
    for (std::u16string_view id : {u"ZCR_CCYX", u"Zcr_CcYx", u"zcr_ccyX"}) {
        auto other = FindEffectWave(id);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->data(), lower->data());
        EXPECT_EQ(other->size(), lower->size());
    }
    auto last = FindEffectWave(u"SH_ZSFJ");
    ASSERT_TRUE(last.has_value());
    EXPECT_NE(last->data(), lower->data());
}

TEST(EffectWaves, NothingForEmptyUnknownOrNearMissIds) {
    for (std::u16string_view id : {u"", u"zcr_ccy", u"zcr_ccyx ", u" zcr_ccyx", u"zcr_ccyxx", u"unknown", u"C:\\sounds\\a.mp3"})
        EXPECT_FALSE(FindEffectWave(id).has_value()) << Ascii(id);
}

TEST(EffectWaves, EntryWithoutDataIsNotFound) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    const EmbeddedWave table[] = {{u"empty", bytes, 0}, {u"null", nullptr, 4}, {u"full", bytes, 4}};
    EXPECT_FALSE(FindWaveIn(table, u"empty").has_value());
    EXPECT_FALSE(FindWaveIn(table, u"NULL").has_value());
    auto full = FindWaveIn(table, u"Full");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->data(), bytes);
    EXPECT_EQ(full->size(), 4u);
    EXPECT_FALSE(FindWaveIn({}, u"full").has_value());
}

}  // namespace
