#include "Wave.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "Loudness.h"

namespace fx {

namespace {

// Look-ahead peak limiter: the gain at each sample never exceeds what that sample allows,
// and it moves smoothly (a box average over the look-ahead window of a windowed minimum).
// Returns the largest gain reduction in dB.
double Limit(Buf& b, double ceiling) {
    const size_t look = Samples(0.0015);
    const size_t n = b.size();
    std::vector<double> want(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        double a = std::fabs(b[i]);
        want[i] = a > ceiling ? ceiling / a : 1.0;
        any = any || a > ceiling;
    }
    if (!any) return 0.0;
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
    // centred box average of width `look`
    const size_t half = look / 2;
    std::vector<double> pre(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) pre[i + 1] = pre[i] + mn[i];
    double least = 1.0;
    for (size_t i = 0; i < n; ++i) {
        size_t lo = i >= half ? i - half : 0;
        size_t hi = std::min(n, i + half + 1);
        double gain = std::min((pre[hi] - pre[lo]) / static_cast<double>(hi - lo), want[i]);
        least = std::min(least, gain);
        b[i] = static_cast<float>(b[i] * gain);
    }
    return -20.0 * std::log10(least);
}

double PeakDbOf(const Buf& b) { return 20.0 * std::log10(std::max(Peak(b), 1e-9)); }

}  // namespace

std::vector<int16_t> Master(Buf b, double exactSeconds, MasterReport* report) {
    MasterReport rep;
    // DC and sub-sonic rumble out
    Biquad hp1 = Biquad::HighPass(22.0, 0.7071), hp2 = Biquad::HighPass(22.0, 0.7071);
    for (auto& s : b) s = static_cast<float>(hp2.Tick(hp1.Tick(s)));
    if (exactSeconds > 0) b.resize(Samples(exactSeconds), 0.0f);

    // one gain step: to the target loudness, or as loud as the ceiling allows with at most
    // kMaxLimitDb of limiting (a margin keeps rounding inside the budget)
    rep.inputLufs = IntegratedLoudness(std::span<const float>(b));
    rep.inputPeakDb = PeakDbOf(b);
    if (rep.inputLufs > kSilentLufs) {
        rep.gainDb = std::min(kTargetLufs - rep.inputLufs, kPeakCeilingDb + kMaxLimitDb - 0.05 - rep.inputPeakDb);
        Scale(b, DbGain(rep.gainDb));
        rep.limitDb = Limit(b, DbGain(kPeakCeilingDb));
    }

    // trim what stays under the tail level, keeping a little of it
    if (exactSeconds <= 0) {
        const float quiet = static_cast<float>(DbGain(kTailDbfs));
        size_t end = b.size();
        while (end > 0 && std::fabs(b[end - 1]) <= quiet) --end;
        b.resize(end + Samples(0.025), 0.0f);
    }
    if (b.size() < Samples(0.5)) b.resize(Samples(0.5), 0.0f);
    FadeEdges(b, 0.005, 0.005);

    std::vector<int16_t> out(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        double v = std::round(static_cast<double>(b[i]) * 32767.0);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    rep.lufs = IntegratedLoudness(std::span<const int16_t>(out));
    rep.peakDb = PeakDbOf(b);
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
