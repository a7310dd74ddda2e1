/*
 * Levels effects by loudness: libebur128 measures the decoded audio, MatchGainDb turns the result
 * into decibels, and GainFor hands that out as a linear factor. LoudnessMatcher keeps results in a
 * cache, each tied to its file's size and modification time. In Background mode files are queued
 * for one worker thread, which saves the cache when the queue runs empty or it quits; in WhenAsked
 * mode GainFor measures on the calling thread. mutex_ guards the cache and the queue, and is
 * released while files are measured or saved.
 */
#include "EffectLoudness.h"

#include <ebur128.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ZelAudio.h"
#include "ZelSource.h"
#include "platform/DiagLog.h"
#include "platform/RegularFile.h"

namespace zel {

namespace {
constexpr size_t kMaxFileBytes = size_t{256} << 20;  // as the player reads at most
constexpr size_t kBlockFrames = 8192;
}  // namespace

std::optional<LoudnessMeasure> MeasureLoudness(ZelSource& source, const std::atomic<bool>* stop) {
    const uint32_t channels = source.Channels();
    if (channels == 0 || source.SampleRate() == 0) return std::nullopt;
    // A mono effect is measured as one channel, as the built-in (mono) effects were levelled.
    ebur128_state* st = ebur128_init(channels, source.SampleRate(), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!st) return std::nullopt;
    std::vector<float> block(kBlockFrames * channels);
    bool ok = true;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        // Read counts frames, not samples, and a short block is taken as the end. A source of
        // exactly 16384 frames therefore needs a third read, whose 0 frames are not passed to the
        // meter.
        const size_t frames = source.Read(block);
        if (frames > 0 && ebur128_add_frames_float(st, block.data(), frames) != EBUR128_SUCCESS) {
            ok = false;
            break;
        }
        if (frames < kBlockFrames) break;
    }
    LoudnessMeasure m;
    double peak = 0;
    // After a failure the peaks are skipped, but control still reaches the one ebur128_destroy
    // below, so the state is freed either way.
    for (uint32_t c = 0; ok && c < channels; ++c) {
        double p = 0;
        if (ebur128_true_peak(st, c, &p) != EBUR128_SUCCESS) ok = false;
        peak = std::max(peak, p);
    }
    if (ok && ebur128_loudness_global(st, &m.integratedLufs) != EBUR128_SUCCESS) ok = false;
    ebur128_destroy(&st);
    if (!ok) return std::nullopt;
    // The peak is a linear amplitude: 1.0 gives 0 dBTP and 0.5 about -6. Silence has no logarithm,
    // so it gets minus infinity, which MatchGainDb leaves out of its peak limit.
    m.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    if (!std::isfinite(m.integratedLufs)) m.integratedLufs = -HUGE_VAL;
    // On the scale the built-ins were levelled on: the loudness of the mono effect that
    // sounds as loud. A mono effect plays on both channels, which the meter does not count,
    // so a two-channel one reads 3 dB louder than its mono twin heard alike.
    if (channels >= 2) m.integratedLufs -= 10 * std::log10(2.0);
    return m;
}

std::optional<LoudnessMeasure> MeasureLoudnessOfFile(const std::filesystem::path& file, std::string* why,
                                                     const std::atomic<bool>* stop) {
    platform::RegularFileRead read = platform::ReadRegularFile(file, kMaxFileBytes);
    if (read.status != platform::RegularFileRead::Read) {
        if (why) *why = read.Why();
        return std::nullopt;
    }
    EffectSource made = MakeEffectSource(std::move(read.bytes), {}, kZelStreamAutodetect);
    if (!made.source) {
        if (why) *why = made.why;
        return std::nullopt;
    }
    auto m = MeasureLoudness(*made.source, stop);
    // A measurement ended by the stop flag also lands here, so a caller that passes one must check
    // it before believing this reason.
    if (!m && why) *why = "the loudness meter failed";
    return m;
}

// Only boost has a fixed cap; a loud effect is turned down as far as the target asks. The peak
// limit comes last and overrides both: a peak 2 dB above kPeakCeilingDbtp gives -2 dB or less,
// however quiet the effect is. Without a finite loudness the gain is 0 dB.
double MatchGainDb(double integratedLufs, double truePeakDbtp) {
    if (!std::isfinite(integratedLufs)) return 0;
    double gain = std::min(kMostBoostDb, kTargetLufs - integratedLufs);
    if (std::isfinite(truePeakDbtp)) gain = std::min(gain, kPeakCeilingDbtp - truePeakDbtp);
    return gain;
}

}  // namespace zel

namespace {

// Contents are not compared: a file rewritten with the same size and time counts as unchanged.
bool SameFile(const LoudnessEntry& a, const LoudnessEntry& b) {
    return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

// Decibels to an amplitude factor: 0 dB gives 1.0, -6 dB about 0.5.
double LinearGain(const LoudnessEntry& e) {
    return std::pow(10.0, zel::MatchGainDb(e.integratedLufs, e.truePeakDbtp) / 20.0);
}

}  // namespace

LoudnessMatcher::~LoudnessMatcher() {
    // Set before taking the lock so that a running measurement stops at its next block. Notifying
    // under the lock then ensures the worker is either already waiting or yet to test quit_, so
    // the wake-up is not lost.
    quit_ = true;
    {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void LoudnessMatcher::Start(const std::filesystem::path& dataFolder, Mode mode) {
    std::lock_guard lock(mutex_);
    // Only the first call counts. Files passed to Follow earlier were just remembered, and are
    // queued below if measuring in the background is on.
    if (started_) return;
    started_ = true;
    folder_ = dataFolder;
    cache_ = LoudnessCache::Load(dataFolder);
    enabled_ = loudnesschoice::Load(dataFolder);
    measure_ = mode == Mode::Background && !dataFolder.empty();
    whenAsked_ = mode == Mode::WhenAsked;
    if (!measure_) return;
    if (enabled_)
        for (const auto& f : followed_) QueueLocked(f);
    thread_ = std::thread([this] { Run(); });
}

void LoudnessMatcher::Follow(std::vector<std::string> files) {
    std::lock_guard lock(mutex_);
    followed_ = std::move(files);
    if (!measure_ || !enabled_) return;
    for (const auto& f : followed_) QueueLocked(f);
}

void LoudnessMatcher::SetEnabled(bool on) {
    std::filesystem::path folder;
    {
        std::lock_guard lock(mutex_);
        if (enabled_ == on) return;
        enabled_ = on;
        // Copied so that the choice is written to disk without holding the lock. Before Start the
        // folder is empty and nothing is saved.
        folder = folder_;
        if (on && measure_)
            for (const auto& f : followed_) QueueLocked(f);
    }
    if (!folder.empty()) loudnesschoice::Save(folder, on);
}

bool LoudnessMatcher::Enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

double LoudnessMatcher::GainFor(const std::string& file) {
    {
        std::lock_guard lock(mutex_);
        if (!enabled_) return 1.0;
    }
    // The file is looked up without the lock, so a slow disk does not hold up the worker or other
    // callers.
    const auto now = StatForLoudness(file);
    std::unique_lock lock(mutex_);
    const LoudnessEntry* entry = cache_.Find(file);
    if (whenAsked_ && now && (!entry || !SameFile(*entry, *now))) {
        // entry points into the cache and must not be used once the lock is gone; this branch
        // works from its own copy of the file's stamp instead.
        lock.unlock();
        std::string why;
        const auto m = zel::MeasureLoudnessOfFile(file, &why);
        if (!m) {
            DIAG_WARN("the loudness of %s cannot be measured: %s", file.c_str(), why.c_str());
            return 1.0;
        }
        LoudnessEntry e = *now;
        e.integratedLufs = m->integratedLufs;
        e.truePeakDbtp = m->truePeakDbtp;
        lock.lock();
        cache_.Put(file, e);
        // A copy, so that saving needs no lock.
        const LoudnessCache kept = cache_;
        const std::filesystem::path folder = folder_;
        lock.unlock();
        if (!folder.empty()) kept.Save(folder);
        return LinearGain(e);
    }
    // Changed (or never measured): measured again in the background; this play keeps what
    // was known of the path.
    if (measure_ && now && (!entry || !SameFile(*entry, *now))) QueueLocked(file);
    return entry ? LinearGain(*entry) : 1.0;
}

bool LoudnessMatcher::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // False means the time ran out. With no worker thread nothing is ever queued, so this returns
    // true at once.
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void LoudnessMatcher::QueueLocked(const std::string& file) {
    // queued_ holds the names now in queue_, so a file waits there at most once.
    if (file.empty() || !queued_.insert(file).second) return;
    queue_.push_back(file);
    wake_.notify_one();
}

bool LoudnessMatcher::CurrentLocked(const std::string& file, const std::optional<LoudnessEntry>& now) const {
    const LoudnessEntry* entry = cache_.Find(file);
    return entry && now && SameFile(*entry, *now);
}

void LoudnessMatcher::Run() {
    // Behind the board's own work: measuring is never in a hurry.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    bool dirty = false;
    const auto save = [this, &dirty](std::unique_lock<std::mutex>& lock) {
        if (!dirty) return;
        LoudnessCache kept;
        // Only followed files are written; entries for others stay in memory. The lock is held on
        // entry and on return, but not during the write.
        for (const auto& f : followed_)
            if (const LoudnessEntry* e = cache_.Find(f)) kept.Put(f, *e);
        const std::filesystem::path folder = folder_;
        dirty = false;
        busy_ = true;  // idle once the file is written
        lock.unlock();
        kept.Save(folder);
        lock.lock();
        busy_ = false;
    };
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (queue_.empty()) {
            save(lock);
            // Tested again because save may have released the lock, and a file queued meanwhile
            // must not wait behind an idle notice.
            if (queue_.empty()) {
                idle_.notify_all();
                wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
                continue;
            }
        }
        const std::string file = queue_.front();
        queue_.pop_front();
        // Forgotten before measuring, so a file that changes meanwhile can be queued again.
        queued_.erase(file);
        if (!enabled_) continue;
        busy_ = true;
        lock.unlock();
        // Taken before measuring: if the file changes during it, the result is stored under the
        // old stamp and the next GainFor sees it as outdated.
        const auto before = StatForLoudness(file);
        std::optional<zel::LoudnessMeasure> m;
        std::string why;
        lock.lock();
        // A file that failed is not tried again until its size or time changes, which also keeps
        // the warning from repeating at each play.
        const auto failed = failed_.find(file);
        const bool current =
            CurrentLocked(file, before) || (before && failed != failed_.end() && SameFile(failed->second, *before));
        lock.unlock();
        if (before && !current) m = zel::MeasureLoudnessOfFile(file, &why, &quit_);
        lock.lock();
        // The lock is now kept until the next file is taken or save sets busy_ again, so
        // WaitUntilIdle cannot return between the last measurement and its save.
        busy_ = false;
        if (!before || current) continue;
        if (!m) {
            // Stopped by the destructor, which says nothing about the file, so it is not recorded
            // as failed.
            if (quit_) continue;
            DIAG_WARN("the loudness of %s cannot be measured: %s", file.c_str(), why.c_str());
            failed_[file] = *before;
            continue;
        }
        failed_.erase(file);
        LoudnessEntry e = *before;
        e.integratedLufs = m->integratedLufs;
        e.truePeakDbtp = m->truePeakDbtp;
        cache_.Put(file, e);
        dirty = true;
        measurements_.fetch_add(1);
        DIAG_INFO("%s: %.1f LUFS, %.1f dBTP, played %+.1f dB", file.c_str(), e.integratedLufs, e.truePeakDbtp,
                  zel::MatchGainDb(e.integratedLufs, e.truePeakDbtp));
    }
    // Quitting can leave the loop with results not yet written.
    save(lock);
    idle_.notify_all();
}
