#include "Wave.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "Loudness.h"

namespace fx {

namespace {

// Gain that keeps every inter-sample peak under the ceiling: never more than the peaks
// within a look-ahead window allow, moving smoothly (a box average over that window of a
// windowed minimum), so the gain itself adds no edges for a resampler to overshoot on.
// Empty when nothing is over.
std::vector<double> LimiterGain(const Buf& b, double ceiling) {
    const std::vector<float> peaks = InterSamplePeaks(b);
    const size_t look = Samples(0.0015);
    const size_t n = b.size();
    std::vector<double> want(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        // sample i shapes the waveform on both sides of it
        const double a = std::max(peaks[i], i > 0 ? peaks[i - 1] : 0.0f);
        want[i] = a > ceiling ? ceiling / a : 1.0;
        any = any || a > ceiling;
    }
    if (!any) return {};
    // windowed minimum over [i - look, i + look]
    std::vector<double> mn(n);
    std::deque<size_t> q;
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        while (next < n && next <= i + look) {
            while (!q.empty() && want[q.back()] >= want[next]) q.pop_back();
            q.push_back(next++);
        }
        while (q.front() + look < i) q.pop_front();
        mn[i] = want[q.front()];
    }
    // release: recover slowly after a reduction
    const double rel = 1.0 - std::exp(-1.0 / (kRate * 0.08));
    double g = 1.0;
    for (size_t i = 0; i < n; ++i) {
        g = std::min(mn[i], g + (1.0 - g) * rel);
        mn[i] = g;
    }
    // centred box average of width `look`: every sample within half of it of a peak gets at
    // most that peak's gain
    const size_t half = look / 2;
    std::vector<double> pre(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) pre[i + 1] = pre[i] + mn[i];
    std::vector<double> gain(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= half ? i - half : 0;
        const size_t hi = std::min(n, i + half + 1);
        gain[i] = (pre[hi] - pre[lo]) / static_cast<double>(hi - lo);
    }
    return gain;
}

// Look-ahead true-peak limiter: the peaks are read 4x oversampled, as a true-peak meter
// reads them. A gain that moves under a peak can leave a sliver over, so the limiter runs
// again on its own result until nothing is. Returns the largest gain reduction in dB.
double Limit(Buf& b, double ceiling) {
    std::vector<double> total;
    for (int pass = 0; pass < 6; ++pass) {
        const std::vector<double> gain = LimiterGain(b, ceiling);
        if (gain.empty()) break;
        if (total.empty()) total.assign(b.size(), 1.0);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<float>(b[i] * gain[i]);
            total[i] *= gain[i];
        }
    }
    const double least = total.empty() ? 1.0 : *std::min_element(total.begin(), total.end());
    return -20.0 * std::log10(least);
}

}  // namespace

std::vector<int16_t> Master(Buf b, double exactSeconds, MasterReport* report) {
    MasterReport rep;
    // DC and sub-sonic rumble out
    Biquad hp1 = Biquad::HighPass(22.0, 0.7071), hp2 = Biquad::HighPass(22.0, 0.7071);
    for (auto& s : b) s = static_cast<float>(hp2.Tick(hp1.Tick(s)));
    // Nothing above hearing: what a saturated crack leaves next to the Nyquist frequency is
    // inaudible, yet it is where resamplers, and the interpolators of true-peak meters,
    // disagree most. An 8th-order Butterworth low-pass at 20 kHz.
    Biquad lp[4] = {Biquad::LowPass(20000.0, 0.5098), Biquad::LowPass(20000.0, 0.6013), Biquad::LowPass(20000.0, 0.9000),
                    Biquad::LowPass(20000.0, 2.5629)};
    for (auto& s : b) s = static_cast<float>(lp[3].Tick(lp[2].Tick(lp[1].Tick(lp[0].Tick(s)))));
    if (exactSeconds > 0) b.resize(Samples(exactSeconds), 0.0f);
    // the fade in comes first: a crack in the first 5 ms must not set the gain and then be
    // faded away under the ceiling
    FadeEdges(b, 0.005, 0.0);

    // one gain step: to the target loudness, or as loud as the ceiling allows with at most
    // kMaxLimitDb of limiting (a margin keeps rounding inside the budget)
    rep.inputLufs = IntegratedLoudness(std::span<const float>(b));
    rep.inputPeakDb = TruePeakDb(std::span<const float>(b));
    if (rep.inputLufs > kSilentLufs) {
        rep.gainDb = std::min(kTargetLufs - rep.inputLufs, kTruePeakCeilingDb + kMaxLimitDb - 0.05 - rep.inputPeakDb);
        Scale(b, DbGain(rep.gainDb));
        rep.limitDb = Limit(b, DbGain(kTruePeakCeilingDb));
    }

    // trim what stays under the tail level, keeping a little of it
    if (exactSeconds <= 0) {
        const float quiet = static_cast<float>(DbGain(kTailDbfs));
        size_t end = b.size();
        while (end > 0 && std::fabs(b[end - 1]) <= quiet) --end;
        b.resize(end + Samples(0.025), 0.0f);
    }
    if (b.size() < Samples(0.5)) b.resize(Samples(0.5), 0.0f);
    FadeEdges(b, 0.0, 0.005);

    std::vector<int16_t> out(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        double v = std::round(static_cast<double>(b[i]) * 32767.0);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    rep.lufs = IntegratedLoudness(std::span<const int16_t>(out));
    rep.peakDb = TruePeakDb(std::span<const int16_t>(out));
    if (report) *report = rep;
    return out;
}

std::vector<uint8_t> WaveFile(std::span<const int16_t> samples) {
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> f;
    f.reserve(44 + dataSize);
    auto tag = [&](const char* s) { for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(s[i])); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { f.push_back(static_cast<uint8_t>(v)); f.push_back(static_cast<uint8_t>(v >> 8)); };
    tag("RIFF"); u32(dataSize + 36); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
    tag("data"); u32(dataSize);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    return f;
}

}  // namespace fx
