#pragma once
// Judges a recording of the sink's monitor against the effect that was played: the whole
// effect, block by block, so a cut tail, a late start or a gap in the middle all show.

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

struct HeardReport {
    bool found = false;        // the effect's opening was found in the recording
    size_t startAt = 0;        // recording index of the reference's sample 0
    size_t blocks = 0;         // 10 ms blocks compared
    size_t badBlocks = 0;      // level off by more than the tolerance, or missing
    double firstBadMs = -1;    // position in the effect of the first bad block
    size_t missingBlocks = 0;  // blocks past the end of the recording
    // Silences in the sound: inserted by a stream that ran dry, or in place of sound a
    // server (or the recorder) lost in a missed period.
    size_t gaps = 0;
    double gapMs = 0;
    // Whole periods the server lost (with HeardOptions::lostPeriod): silenced in place, or
    // dropped so that the rest comes early. Not counted as gaps or bad blocks.
    size_t lostPeriods = 0;
    double lostMs = 0;
    double correlation = 0;    // samples over the whole effect, gaps skipped
    double gain = 0;           // least-squares gain over the whole effect

    // Every block heard at its level, nothing missing, at most `maxGapMs` inserted.
    bool Whole(double maxGapMs) const {
        return found && blocks > 0 && badBlocks == 0 && missingBlocks == 0 && gapMs <= maxGapMs;
    }
    std::string Describe() const;
};

struct HeardOptions {
    double gain = 1.0;           // expected gain of the recording against the reference
    size_t searchFrom = 0;       // where in the recording the effect may start
    // Nonzero: the effect starts somewhere in [searchFrom, searchFrom + searchWindow), maybe
    // right after other sound (a switch); its opening is found by correlation there.
    size_t searchWindow = 0;
    double levelToleranceDb = 3.0;
    // Sample-exact alignment of the reference's opening (off for lossy or resampled audio:
    // then the envelope alone places it).
    bool sampleExact = true;
    // Nonzero: the server's period in samples. PipeWire under load misses a graph cycle now
    // and then (its own streams and monitors too, not only ours): a period of sound becomes
    // silence, or a loopback drops it. Such losses, of up to 24 periods each, are told
    // apart from a stream that ran dry or sound out of place.
    size_t lostPeriod = 0;
};

// `rec` and `ref` are mono at the same rate (48 kHz here).
HeardReport JudgeHeard(const std::vector<float>& rec, const std::vector<float>& ref, const HeardOptions& options = {});

// Runs of exact digital silence of at least `minSamples` between the first and the last
// sound of `rec`: a playback stream that ran dry.
struct Gap {
    size_t at = 0;
    size_t length = 0;
};
std::vector<Gap> SilentGaps(const std::vector<float>& rec, size_t from, size_t to, size_t minSamples);

// Linear-interpolation resampling, good enough to compare envelopes.
std::vector<float> Resample(const std::vector<float>& in, unsigned fromRate, unsigned toRate);

}  // namespace testsupport
