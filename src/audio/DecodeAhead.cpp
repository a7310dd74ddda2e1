#include "audio/DecodeAhead.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace zel {
namespace {

constexpr uint64_t FramesOf(uint32_t ms) { return uint64_t{kStreamRate} * ms / 1000; }
// The decoder tops the ring up once this much of it was played, in steps of at most this.
constexpr size_t kRefillFrames = FramesOf(500);
constexpr size_t kStepFrames = FramesOf(100);
// Lower than the rest of the program, so decoding never delays the windows or the server's
// thread: the ring gives it seconds to catch up.
constexpr int kNicer = 5;

}  // namespace

DecodeAhead::Job::Job(std::unique_ptr<ZelSource> source, bool borrowsBytes)
    : samples_(std::move(source)), borrowsBytes_(borrowsBytes) {
    // Room for the whole effect where it is short, so a ring is never larger than needed.
    capacity_ = static_cast<size_t>(std::min<uint64_t>(samples_.TotalFrames(), FramesOf(kAheadMs))) + 1;
    ring_.resize(capacity_ * kStreamChannels);
    if (samples_.FramesLeft() == 0) decoded_ = true;
}

size_t DecodeAhead::Job::Free() const { return capacity_ - static_cast<size_t>(written_.load() - read_.load()); }

void DecodeAhead::Job::Decode(size_t frames) {
    frames = std::min({frames, Free(), static_cast<size_t>(samples_.FramesLeft())});
    if (frames == 0) return;
    scratch_.resize(frames * kStreamChannels);
    const size_t got = samples_.Read(scratch_);
    const uint64_t w = written_.load(std::memory_order_relaxed);
    for (size_t done = 0; done < got;) {
        const size_t at = static_cast<size_t>((w + done) % capacity_);
        const size_t n = std::min(got - done, capacity_ - at);
        std::memcpy(&ring_[at * kStreamChannels], &scratch_[done * kStreamChannels], n * kStreamChannels * sizeof(float));
        done += n;
    }
    written_.store(w + got);
    if (samples_.FramesLeft() == 0) decoded_.store(true);
}

size_t DecodeAhead::Job::Read(std::span<float> out) {
    const auto take = [&](size_t from) {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        const size_t want = out.size() / kStreamChannels - from;
        const size_t got = std::min(want, static_cast<size_t>(written_.load() - r));
        for (size_t done = 0; done < got;) {
            const size_t at = static_cast<size_t>((r + done) % capacity_);
            const size_t n = std::min(got - done, capacity_ - at);
            std::memcpy(&out[(from + done) * kStreamChannels], &ring_[at * kStreamChannels],
                        n * kStreamChannels * sizeof(float));
            done += n;
        }
        read_.store(r + got);
        return got;
    };
    size_t got = take(0);
    if (got < out.size() / kStreamChannels && !decoded_.load()) {
        // Say so before looking again: either the decoder sees the flag after its next write,
        // or this sees that write.
        starved_.store(true);
        got += take(got);
    }
    return got;
}

bool DecodeAhead::Job::Finished() const { return decoded_.load() && read_.load() == written_.load(); }

DecodeAhead::DecodeAhead(std::function<void()> onData) : onData_(std::move(onData)) {
    thread_ = std::thread([this] { Run(); });
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        current_.reset();
    }
    wake_.notify_one();
    thread_.join();
}

std::shared_ptr<DecodeAhead::Job> DecodeAhead::Make(std::unique_ptr<ZelSource> source, uint32_t primeMs,
                                                    bool borrowsBytes) {
    auto job = std::make_shared<Job>(std::move(source), borrowsBytes);
    job->Decode(static_cast<size_t>(FramesOf(primeMs)));
    return job;
}

void DecodeAhead::Follow(std::shared_ptr<Job> job) {
    std::shared_ptr<Job> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(current_, std::move(job));
    }
    wake_.notify_one();
    // The decoder may be in the middle of a step on the old job: a job that reads borrowed
    // bytes is let go only once that step is over.
    if (old && old->borrowsBytes_) std::lock_guard step(step_);
}

void DecodeAhead::Hurry() {
    // Through the lock: the decoder either saw the reader's flag or is waiting by now.
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
}

void DecodeAhead::Run() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                  ::getpriority(PRIO_PROCESS, 0) + kNicer);
    std::unique_lock lock(mutex_);
    while (!quit_) {
        std::shared_ptr<Job> job = current_;
        if (!job || job->decoded_.load()) {
            wake_.wait(lock);
            continue;
        }
        const size_t free = job->Free();
        if (free < kRefillFrames && !job->starved_.load()) {
            // Asleep until about that much was played; the reader wakes it if it runs short.
            const auto playMs = std::chrono::milliseconds((kRefillFrames - free) * 1000 / kStreamRate + 1);
            wake_.wait_for(lock, playMs);
            continue;
        }
        lock.unlock();
        {
            std::lock_guard step(step_);
            // Until the ring is full, unless another job comes first.
            while (job->Free() > 0 && !job->decoded_.load()) {
                job->Decode(kStepFrames);
                if (job->starved_.load() && job->starved_.exchange(false)) onData_();
                std::lock_guard check(mutex_);
                if (current_ != job || quit_) break;
            }
        }
        lock.lock();
    }
}

}  // namespace zel
