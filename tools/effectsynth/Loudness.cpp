#include "Loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fx {

namespace {

struct Stage {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Tick(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

// The two K-weighting stages at 48 kHz, as published with the recommendation.
Stage Shelf() { return {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585}; }
Stage Rlb() { return {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}; }

template <typename Sample>
double Measure(std::span<const Sample> in, double unit) {
    Stage shelf = Shelf(), rlb = Rlb();
    const size_t step = 4800;   // 100 ms: blocks of 400 ms overlap by 75 %
    std::vector<double> quarter;  // mean square of each 100 ms quarter
    double acc = 0;
    size_t count = 0;
    for (const Sample s : in) {
        double y = rlb.Tick(shelf.Tick(static_cast<double>(s) / unit));
        acc += y * y;
        if (++count == step) {
            quarter.push_back(acc / step);
            acc = 0;
            count = 0;
        }
    }
    if (count > 0) quarter.push_back(acc / step);  // a partial last quarter counts as padded with silence
    std::vector<double> blocks;
    for (size_t i = 0; i + 4 <= quarter.size(); ++i)
        blocks.push_back((quarter[i] + quarter[i + 1] + quarter[i + 2] + quarter[i + 3]) / 4.0);
    auto lufs = [](double ms) { return ms > 0 ? -0.691 + 10.0 * std::log10(ms) : kSilentLufs; };
    double sum = 0;
    size_t n = 0;
    for (double z : blocks)
        if (lufs(z) > -70.0) { sum += z; ++n; }
    if (n == 0) return kSilentLufs;
    const double relative = lufs(sum / n) - 10.0;
    sum = 0;
    n = 0;
    for (double z : blocks)
        if (lufs(z) > -70.0 && lufs(z) > relative) { sum += z; ++n; }
    return n == 0 ? kSilentLufs : lufs(sum / n);
}

// The 4x interpolator: a Kaiser-windowed sinc reaching kReach input samples each side,
// longer than the 12 taps per phase of the recommendation's example filter, so it reads
// close to an ideal reconstruction however a meter's own filter leans.
constexpr int kReach = 24;
constexpr double kPi = 3.14159265358979323846;
constexpr int kTaps = 2 * kReach;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// phases[p][k]: the weight of sample i - kReach + 1 + k in the value at i + (p + 1) / 4.
using Phases = std::array<std::array<float, kTaps>, 3>;
const Phases& Interpolator() {
    static const Phases phases = [] {
        Phases ph{};
        const double beta = 9.0;
        for (int p = 0; p < 3; ++p) {
            const double frac = (p + 1) / 4.0;
            for (int k = 0; k < kTaps; ++k) {
                const double t = frac + kReach - 1 - k;  // from the sample to the point
                const double w = std::fabs(t) >= kReach ? 0.0 : BesselI0(beta * std::sqrt(1.0 - (t / kReach) * (t / kReach))) / BesselI0(beta);
                ph[p][k] = static_cast<float>(std::sin(kPi * t) / (kPi * t) * w);
            }
        }
        return ph;
    }();
    return phases;
}

template <typename Sample>
std::vector<float> SegmentPeaks(std::span<const Sample> in, double unit) {
    // Block by block and tap by tap: the inner loop runs along a whole block of samples, so
    // the compiler vectorises it. The copy is padded with silence: the filter reads silence
    // beyond the ends, and every block is whole.
    constexpr size_t kBlock = 2048;
    const size_t n = in.size();
    const size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<float> x(blocks * kBlock + 2 * kTaps, 0.0f);
    for (size_t i = 0; i < n; ++i) x[i + kTaps] = static_cast<float>(in[i] / unit);
    const Phases& ph = Interpolator();
    std::vector<float> top(blocks * kBlock);
    for (size_t i = 0; i < top.size(); ++i) top[i] = std::fabs(x[i + kTaps]);
    std::vector<float> accumulator(kBlock);
    float* __restrict acc = accumulator.data();
    for (size_t b0 = 0; b0 < top.size(); b0 += kBlock) {
        for (int p = 0; p < 3; ++p) {
            std::fill(acc, acc + kBlock, 0.0f);
            for (int k = 0; k < kTaps; ++k) {
                const float h = ph[p][k];
                const float* __restrict w = &x[b0 + kTaps - kReach + 1 + k];  // w[i]: sample b0 + i - kReach + 1 + k
                for (size_t i = 0; i < kBlock; ++i) acc[i] += h * w[i];
            }
            float* __restrict t = &top[b0];
            for (size_t i = 0; i < kBlock; ++i) t[i] = std::max(t[i], std::fabs(acc[i]));
        }
    }
    top.resize(n);
    return top;
}

template <typename Sample>
double TruePeakDbOf(std::span<const Sample> in, double unit) {
    const std::vector<float> peaks = SegmentPeaks(in, unit);
    const float top = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    return top > 0 ? 20.0 * std::log10(top) : -120.0;
}

}  // namespace

double IntegratedLoudness(std::span<const float> samples) { return Measure(samples, 1.0); }
double IntegratedLoudness(std::span<const int16_t> samples) { return Measure(samples, 32768.0); }

double StretchLoudness(std::span<const int16_t> samples, double from, double to) {
    Stage shelf = Shelf(), rlb = Rlb();
    const size_t first = static_cast<size_t>(std::max(0.0, from) * 48000 + 0.5);
    const size_t end = std::min(samples.size(), static_cast<size_t>(std::max(0.0, to) * 48000 + 0.5));
    double acc = 0;
    for (size_t i = 0; i < end; ++i) {
        const double y = rlb.Tick(shelf.Tick(samples[i] / 32768.0));
        if (i >= first) acc += y * y;
    }
    return end > first && acc > 0 ? -0.691 + 10.0 * std::log10(acc / static_cast<double>(end - first)) : kSilentLufs;
}

std::vector<float> InterSamplePeaks(std::span<const float> samples) { return SegmentPeaks(samples, 1.0); }
double TruePeakDb(std::span<const float> samples) { return TruePeakDbOf(samples, 1.0); }
double TruePeakDb(std::span<const int16_t> samples) { return TruePeakDbOf(samples, 32768.0); }

}  // namespace fx
