#pragma once
// Custom effects played as loud as the built-in ones. Each effect's integrated loudness
// (EBU R128) and true peak are measured once, on a thread of its own, and kept in the data
// folder's loudness cache; an effect then plays with the gain that brings it to the
// built-in effects' level, never past a -1 dBTP peak and never more than +12 dB.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settings/LoudnessCache.h"

namespace zel {

class ZelSource;

inline constexpr double kTargetLufs = -16.0;    // the built-in effects' level
inline constexpr double kPeakCeilingDbtp = -1.0;
inline constexpr double kMostBoostDb = 12.0;

struct LoudnessMeasure {
    double integratedLufs = 0;  // -inf when every block is below the gate (silence)
    double truePeakDbtp = 0;    // -inf for digital silence
};

// Reads the whole source from where it is. None when the meter cannot be set up, or `stop`
// became true on the way.
std::optional<LoudnessMeasure> MeasureLoudness(ZelSource& source, const std::atomic<bool>* stop = nullptr);
// Decodes the file as the player does; none (with the reason in `why`) when it cannot.
std::optional<LoudnessMeasure> MeasureLoudnessOfFile(const std::filesystem::path& file, std::string* why = nullptr,
                                                     const std::atomic<bool>* stop = nullptr);

// The gain in dB that plays a measured effect at kTargetLufs, held below the peak ceiling
// and kMostBoostDb; 0 for silence.
double MatchGainDb(double integratedLufs, double truePeakDbtp);

}  // namespace zel

// Follows the user's custom effects: measures each one not yet in the cache (or changed
// since) in the background and answers, from any thread and without waiting, the gain an
// effect plays with now. An effect not measured yet plays at the gain last known for its
// path, else as it is.
class LoudnessMatcher {
public:
    LoudnessMatcher() = default;
    ~LoudnessMatcher();  // stops a measurement under way
    LoudnessMatcher(const LoudnessMatcher&) = delete;
    LoudnessMatcher& operator=(const LoudnessMatcher&) = delete;

    enum class Mode {
        Background,  // a thread measures the followed effects (the board)
        CacheOnly,   // only what is cached is used (a play from the command line: never waits)
        WhenAsked,   // GainFor measures what is not cached (a load from the command line)
    };
    // Reads the cache and the on/off choice from `dataFolder`; once only.
    void Start(const std::filesystem::path& dataFolder, Mode mode = Mode::Background);
    // The custom effects' files now (UTF-8 paths, as the settings hold them). Measures those
    // not known; cache entries of files no longer followed are dropped at the next save.
    void Follow(std::vector<std::string> files);
    // On by default; kept in the data folder (loudnesschoice).
    void SetEnabled(bool on);
    bool Enabled() const;
    // Linear gain for `file`; 1 while matching is off or nothing is known of it. A file that
    // changed since it was measured is measured again.
    double GainFor(const std::string& file);
    // For tests: waits until nothing is left to measure.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // Files measured since Start (not those found in the cache).
    uint32_t Measurements() const { return measurements_.load(); }

private:
    void Run();
    void QueueLocked(const std::string& file);  // mutex held
    bool CurrentLocked(const std::string& file, const std::optional<LoudnessEntry>& now) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::filesystem::path folder_;
    LoudnessCache cache_;
    std::vector<std::string> followed_;
    std::deque<std::string> queue_;
    std::set<std::string> queued_;
    // Files that could not be measured, as they were then: not tried again until they change.
    std::map<std::string, LoudnessEntry> failed_;
    bool busy_ = false;  // a measurement is under way
    bool enabled_ = true;
    bool started_ = false;
    bool measure_ = false;  // in the background
    bool whenAsked_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<uint32_t> measurements_{0};
    std::thread thread_;
};
