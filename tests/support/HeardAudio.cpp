#include "support/HeardAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace testsupport {
namespace {

constexpr size_t kPerMs = 48;
constexpr size_t kBlock = 10 * kPerMs;
// The longest loss of periods told apart from sound out of place (with lostPeriod): a
// starved server was seen to miss up to 85 ms of cycles at once.
constexpr size_t kMostPeriods = 24;
// Below about -70 dBFS a block counts as quiet on both sides, whatever its exact level.
constexpr double kFloor = 3e-4;

double Rms(const std::vector<float>& s, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) sum += double{s[i]} * s[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

double Db(double v) { return 20 * std::log10(v + kFloor); }

bool LevelsMatch(double heard, double want, double toleranceDb) { return std::fabs(Db(heard) - Db(want)) <= toleranceDb; }

size_t FirstAbove(const std::vector<float>& s, double threshold, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i;
    return std::string::npos;
}

// Correlation of rec at `at` with ref[from, from + n).
double CorrelationAt(const std::vector<float>& rec, size_t at, const std::vector<float>& ref, size_t from, size_t n) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n && from + i < ref.size() && at + i < rec.size(); ++i) {
        xy += double{ref[from + i]} * rec[at + i];
        xx += double{ref[from + i]} * ref[from + i];
        yy += double{rec[at + i]} * rec[at + i];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// Mean level difference of 5 ms blocks over the first `n` samples: an alignment measure
// that survives lossy coding and resampling.
double EnvelopeDistance(const std::vector<float>& rec, size_t at, const std::vector<float>& ref, size_t from,
                        size_t n, double gain) {
    double sum = 0;
    size_t count = 0;
    constexpr size_t kSpan = 5 * kPerMs;
    for (size_t k = 0; k + kSpan <= n; k += kSpan) {
        if (at + k + kSpan > rec.size() || from + k + kSpan > ref.size()) break;
        sum += std::fabs(Db(Rms(rec, at + k, kSpan)) - Db(gain * Rms(ref, from + k, kSpan)));
        ++count;
    }
    return count ? sum / static_cast<double>(count) : 1e9;
}

// Length of the run of exact zeros starting at the first zero run of `minRun` samples in
// [from, to), and where it starts.
bool ZeroRun(const std::vector<float>& s, size_t from, size_t to, size_t minRun, size_t& at, size_t& length) {
    size_t run = 0;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == 0.0f) {
            if (run == 0 && i >= to) return false;
            ++run;
            continue;
        }
        if (run >= minRun) {
            at = i - run;
            length = run;
            return true;
        }
        run = 0;
        if (i >= to) return false;
    }
    return false;
}

}  // namespace

std::string HeardReport::Describe() const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "found %d, start %zu, %zu blocks, %zu bad (first at %.0f ms), %zu missing (%zu ms), "
                  "%zu gaps (%.1f ms), %zu periods lost (%.1f ms), correlation %.4f, gain %.4f",
                  found ? 1 : 0, startAt, blocks, badBlocks, firstBadMs, missingBlocks, missingBlocks * 10, gaps,
                  gapMs, lostPeriods, lostMs, correlation, gain);
    return text;
}

HeardReport JudgeHeard(const std::vector<float>& rec, const std::vector<float>& ref, const HeardOptions& o) {
    HeardReport r;
    const double gain = o.gain;
    if (ref.empty() || gain <= 0) return r;
    const size_t refFirst = FirstAbove(ref, 1e-4 / gain, 0);
    if (refFirst == std::string::npos) return r;
    // A sink that renders ahead rewinds when a stream starts and mixes the start in again;
    // a monitor has already passed on what it rendered first, so its recording can lack up
    // to the sink's latency of the opening (a device plays it). Judged from 25 ms on.
    const size_t skip = refFirst + 25 * kPerMs;
    size_t guess = 0, reach = 0;
    if (o.searchWindow > 0) {
        double bestC = -2;
        for (size_t at = o.searchFrom; at < o.searchFrom + o.searchWindow; ++at) {
            const double c = CorrelationAt(rec, at + skip, ref, skip, 30 * kPerMs);
            if (c > bestC) bestC = c, guess = at;
        }
        reach = 0;
    } else {
        const size_t recFirst = FirstAbove(rec, 1e-4, o.searchFrom);
        if (recFirst == std::string::npos || recFirst < refFirst) return r;
        guess = recFirst - refFirst;
        reach = 30 * kPerMs;  // the recording may begin up to the sink's latency late
    }

    // Place the reference: by its samples on the opening 100 ms, or by the shape of its
    // whole envelope (5 ms blocks), first in 1 ms steps, then in sixths of that.
    size_t best = guess;
    if (o.sampleExact) {
        double bestScore = -2;
        for (size_t at = guess > reach ? guess - reach : 0; at <= guess + reach; ++at) {
            const double c = CorrelationAt(rec, at + skip, ref, skip, 100 * kPerMs);
            if (c > bestScore) bestScore = c, best = at;
        }
    } else {
        const auto search = [&](size_t around, size_t span, size_t step) {
            double bestScore = 1e18;
            size_t found = around;
            for (size_t at = around > span ? around - span : 0; at <= around + span; at += step) {
                const double d = EnvelopeDistance(rec, at + skip, ref, skip, ref.size() - skip, gain);
                if (d < bestScore) bestScore = d, found = at;
            }
            return found;
        };
        best = search(search(guess, reach, kPerMs), kPerMs, kPerMs / 6);
    }
    r.found = true;
    r.startAt = best;

    // A loss of whole periods: how many samples, when `length` is one.
    const auto periodsIn = [&](size_t length) -> size_t {
        if (o.lostPeriod == 0) return 0;
        const size_t k = (length + o.lostPeriod / 2) / o.lostPeriod;
        const size_t off = length > k * o.lostPeriod ? length - k * o.lostPeriod : k * o.lostPeriod - length;
        return k >= 1 && k <= kMostPeriods && off <= kPerMs / 2 ? k : 0;
    };
    double xy = 0, xx = 0, yy = 0;
    size_t shift = 0, dropped = 0;
    for (size_t b = skip; b < ref.size();) {
        const size_t n = std::min(kBlock, ref.size() - b);
        if (r.startAt + b + shift < dropped) break;
        const size_t p = r.startAt + b + shift - dropped;
        if (p + n > rec.size()) {
            r.missingBlocks = (ref.size() - b + kBlock - 1) / kBlock;
            if (r.firstBadMs < 0) r.firstBadMs = static_cast<double>(b) / kPerMs;
            break;
        }
        const double want = gain * Rms(ref, b, n), heard = Rms(rec, p, n);
        if (!LevelsMatch(heard, want, o.levelToleranceDb)) {
            size_t at = 0, length = 0;
            if (want > kFloor && ZeroRun(rec, p, p + n, kPerMs / 2, at, length)) {
                while (at > r.startAt + skip && rec[at - 1] == 0.0f) --at, ++length;  // began in the last block
                ++r.gaps;
                r.gapMs += static_cast<double>(length) / kPerMs;
                // A server that missed a period leaves silence in place of the sound and keeps
                // its timing; a stream that ran dry inserts silence and plays on later.
                const size_t after = at + length;
                const size_t refAfter = after + dropped - r.startAt - shift;
                const size_t m = std::min(kBlock, ref.size() > refAfter ? ref.size() - refAfter : 0);
                if (m > 0 && LevelsMatch(Rms(rec, after, m), gain * Rms(ref, refAfter, m), o.levelToleranceDb)) {
                    if (const size_t k = periodsIn(length)) {
                        --r.gaps;
                        r.gapMs -= static_cast<double>(length) / kPerMs;
                        r.lostPeriods += k;
                        r.lostMs += static_cast<double>(length) / kPerMs;
                    }
                    b = refAfter;
                } else {
                    shift += length;
                }
                continue;
            }
            // Periods dropped in this block or just before it: the rest of the effect is
            // that much early, its samples as they were.
            bool realigned = false;
            for (size_t k = 1; k <= kMostPeriods && o.lostPeriod > 0 && !realigned; ++k) {
                const size_t lost = k * o.lostPeriod;
                for (const size_t into : {size_t{0}, n}) {
                    const size_t refAt = b + into + lost, recAt = p + into;
                    if (refAt + kBlock > ref.size() || recAt + kBlock > rec.size()) continue;
                    if (CorrelationAt(rec, recAt, ref, refAt, kBlock) < 0.9 ||
                        !LevelsMatch(Rms(rec, recAt, kBlock), gain * Rms(ref, refAt, kBlock), o.levelToleranceDb))
                        continue;
                    r.lostPeriods += k;
                    r.lostMs += static_cast<double>(lost) / kPerMs;
                    dropped += lost;
                    b = refAt;
                    realigned = true;
                    break;
                }
            }
            if (realigned) continue;
            ++r.badBlocks;
            if (r.firstBadMs < 0) r.firstBadMs = static_cast<double>(b) / kPerMs;
        }
        for (size_t i = 0; i < n; ++i) {
            xy += double{ref[b + i]} * rec[p + i];
            xx += double{ref[b + i]} * ref[b + i];
            yy += double{rec[p + i]} * rec[p + i];
        }
        ++r.blocks;
        b += n;
    }
    if (xx > 0 && yy > 0) {
        r.correlation = xy / std::sqrt(xx * yy);
        r.gain = xy / xx;
    }
    return r;
}

std::vector<Gap> SilentGaps(const std::vector<float>& rec, size_t from, size_t to, size_t minSamples) {
    std::vector<Gap> gaps;
    size_t at = 0, length = 0;
    while (from < to && ZeroRun(rec, from, to, minSamples, at, length)) {
        if (at + length >= to) break;  // silence up to the end is not a gap
        gaps.push_back({at, length});
        from = at + length;
    }
    return gaps;
}

std::vector<float> Resample(const std::vector<float>& in, unsigned fromRate, unsigned toRate) {
    if (in.empty() || fromRate == toRate) return in;
    const size_t n = static_cast<size_t>(static_cast<double>(in.size()) * toRate / fromRate);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) * fromRate / toRate;
        const size_t k = static_cast<size_t>(x);
        const double f = x - static_cast<double>(k);
        const float a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
        out[i] = static_cast<float>(a + (b - a) * f);
    }
    return out;
}

}  // namespace testsupport
