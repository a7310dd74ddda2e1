#include "Loudness.h"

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

template <typename Sample>
double Measure(std::span<const Sample> in, double unit) {
    // The two K-weighting stages at 48 kHz, as published with the recommendation.
    Stage shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Stage rlb{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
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

}  // namespace

double IntegratedLoudness(std::span<const float> samples) { return Measure(samples, 1.0); }
double IntegratedLoudness(std::span<const int16_t> samples) { return Measure(samples, 32768.0); }

}  // namespace fx
