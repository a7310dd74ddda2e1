#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fx {

namespace {

constexpr size_t kRate = 48000;
constexpr size_t kWindow = kRate * 5 / 1000;  // 5 ms
constexpr size_t kHop = kRate / 1000;         // 1 ms
constexpr size_t kAfterSpan = kRate * 16 / 1000;  // window starts that cover the 20 ms after an edge

double Db(double rms) { return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -120.0; }

// RMS in dBFS of the 5 ms window starting at every millisecond.
std::vector<double> WindowLevels(std::span<const int16_t> pcm) {
    std::vector<double> sum(pcm.size() + 1, 0.0);
    for (size_t i = 0; i < pcm.size(); ++i) sum[i + 1] = sum[i] + static_cast<double>(pcm[i]) * pcm[i];
    std::vector<double> level;
    for (size_t s = 0; s + kWindow <= pcm.size(); s += kHop)
        level.push_back(Db(std::sqrt((sum[s + kWindow] - sum[s]) / kWindow)));
    return level;
}

}  // namespace

double AudibleAfter(std::span<const int16_t> pcm) {
    const std::vector<double> level = WindowLevels(pcm);
    for (size_t k = 0; k < level.size(); ++k)
        if (level[k] > kAudibleDbfs) return static_cast<double>(k * kHop + kWindow) / kRate;
    return -1.0;
}

double TailPeakDb(std::span<const int16_t> pcm, double seconds) {
    const size_t n = std::min(pcm.size(), static_cast<size_t>(seconds * kRate + 0.5));
    int peak = 0;
    for (size_t i = pcm.size() - n; i < pcm.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    return Db(peak);
}

double PeakDb(std::span<const int16_t> pcm) { return TailPeakDb(pcm, static_cast<double>(pcm.size()) / kRate); }

double WorstClick(std::span<const int16_t> pcm) {
    const size_t w = kRate / 100;
    std::vector<double> dd(pcm.size() > 2 ? pcm.size() - 2 : 0);
    for (size_t i = 0; i < dd.size(); ++i) dd[i] = static_cast<double>(pcm[i + 2]) - 2.0 * pcm[i + 1] + pcm[i];
    double worst = 0;
    for (size_t s = 0; s + 3 * w <= dd.size(); s += w) {
        double sq = 0, top = 0;
        for (size_t i = s; i < s + 3 * w; ++i) sq += dd[i] * dd[i];
        for (size_t i = s + w; i < s + 2 * w; ++i) top = std::max(top, std::fabs(dd[i]));
        const double rms = std::sqrt(sq / (3.0 * w));
        if (rms > 1.0) worst = std::max(worst, top / rms);  // digital silence has no clicks to hear
    }
    return worst;
}

std::vector<Cut> Cuts(std::span<const int16_t> pcm, std::span<const Gap> gaps) {
    // The level after the edge is the loudest 5 ms window of the next 20 ms: a single 5 ms
    // window of a low tone can fall near its zero crossing, and the trough between two
    // firing pulses or drum strokes is no cut.
    const std::vector<double> level = WindowLevels(pcm);
    const size_t step = kWindow / kHop, span = kAfterSpan / kHop;
    std::vector<Cut> cuts;
    size_t lastHit = 0;
    for (size_t k = 0; k + step < level.size(); ++k) {
        const double before = level[k];
        if (before <= kCutFloorDbfs) continue;
        double after = -120.0;
        for (size_t j = k + step; j < std::min(level.size(), k + step + span); ++j) after = std::max(after, level[j]);
        if (before - after <= kCutDropDb) continue;
        const double at = static_cast<double>((k + step) * kHop) / kRate;
        const double end = at + static_cast<double>(kWindow) / kRate;
        bool intended = false;
        for (const Gap& g : gaps) intended = intended || (at < g.to && end > g.from);
        if (intended) continue;
        if (!cuts.empty() && k <= lastHit + step) {  // the same cliff seen from the next window
            cuts.back().toDb = std::min(cuts.back().toDb, after);
        } else {
            cuts.push_back({at, before, after});
        }
        lastHit = k;
    }
    return cuts;
}

}  // namespace fx
