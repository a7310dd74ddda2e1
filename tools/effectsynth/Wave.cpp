#include "Wave.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "Loudness.h"

namespace fx {

namespace {

// Look-ahead peak limiter: the gain at each sample never exceeds what that sample allows,
// and it moves smoothly (a box average over the look-ahead window of a windowed minimum).
void Limit(Buf& b, double ceiling) {
    const size_t look = Samples(0.0015);
    const size_t n = b.size();
    std::vector<double> want(n);
    for (size_t i = 0; i < n; ++i) {
        double a = std::fabs(b[i]);
        want[i] = a > ceiling ? ceiling / a : 1.0;
    }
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
    for (size_t i = 0; i < n; ++i) {
        size_t lo = i >= half ? i - half : 0;
        size_t hi = std::min(n, i + half + 1);
        double gain = (pre[hi] - pre[lo]) / static_cast<double>(hi - lo);
        b[i] = static_cast<float>(b[i] * std::min(gain, want[i]));
    }
}

}  // namespace

std::vector<int16_t> Master(Buf b, double exactSeconds) {
    // DC and sub-sonic rumble out
    Biquad hp1 = Biquad::HighPass(22.0, 0.7071), hp2 = Biquad::HighPass(22.0, 0.7071);
    for (auto& s : b) s = static_cast<float>(hp2.Tick(hp1.Tick(s)));
    // trim trailing near-silence but keep a short breath of tail
    size_t end = b.size();
    const float quiet = static_cast<float>(Peak(b) * 1e-3);  // -60 dB under the peak
    while (end > 0 && std::fabs(b[end - 1]) <= quiet) --end;
    b.resize(std::min(b.size(), end + Samples(0.05)));
    if (exactSeconds > 0) b.resize(Samples(exactSeconds), 0.0f);
    if (b.size() < Samples(0.5)) b.resize(Samples(0.5), 0.0f);
    FadeEdges(b, 0.005, 0.005);

    const double ceiling = DbGain(kPeakCeilingDb);
    for (int pass = 0; pass < 8; ++pass) {
        double l = IntegratedLoudness(std::span<const float>(b));
        if (l <= kSilentLufs) break;
        Scale(b, DbGain(kTargetLufs - l));
        if (Peak(b) <= ceiling) break;
        Limit(b, ceiling * 0.98);
    }
    // the limiter's gain can leave an offset when a sound's peaks lean to one side
    double mean = 0;
    for (float s : b) mean += s;
    mean /= static_cast<double>(b.size());
    for (auto& s : b) s = static_cast<float>(s - mean);
    if (Peak(b) > ceiling) Scale(b, ceiling / Peak(b));
    FadeEdges(b, 0.005, 0.005);

    std::vector<int16_t> out(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        double v = std::round(static_cast<double>(b[i]) * 32767.0);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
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
