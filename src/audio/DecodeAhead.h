#pragma once
// Decodes the effect that plays ahead of the stream, on a thread of its own at a lower
// priority, into a ring of samples in the stream's format. The sound server's thread only
// copies from the ring: it stays quick however slow decoding is, and a decoder that a busy
// machine holds up for a second or two still has samples waiting. One job per start of an
// effect: a restart is a new job, so a job is only ever read from its beginning.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "audio/StreamSamples.h"

namespace zel {

class DecodeAhead {
public:
    // How far ahead the decoder runs, and how much of it is decoded when a job is made.
    static constexpr uint32_t kAheadMs = 3000;

    // One start of an effect: written by whoever decodes it (its maker, then the decoding
    // thread), read by one reader (the sound server's thread).
    class Job {
    public:
        Job(std::unique_ptr<ZelSource> source, bool borrowsBytes);
        // Interleaved stereo frames from where the last read ended; fewer than asked while the
        // decoder is behind, and at the end.
        size_t Read(std::span<float> out);
        // Every frame was read.
        bool Finished() const;

    private:
        friend class DecodeAhead;
        size_t Free() const;
        void Decode(size_t frames);  // the writer's side

        StreamSamples samples_;
        const bool borrowsBytes_;  // its source reads bytes the job does not keep alive
        std::vector<float> ring_;
        size_t capacity_ = 0;  // frames
        std::atomic<uint64_t> written_{0}, read_{0};  // frames, ever
        std::atomic<bool> decoded_{false};  // the last frame is in the ring
        std::atomic<bool> starved_{false};  // a read found too little: tell it when more came
        std::vector<float> scratch_;
    };

    // `onData`: called on the decoding thread once samples arrived for a reader that had
    // found too few.
    explicit DecodeAhead(std::function<void()> onData);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // A job for `source`, whose first `primeMs` are decoded here before this returns.
    // `borrowsBytes`: the source reads memory that is only valid until the job is followed
    // no longer (Follow waits for the decoder to let go of such a job).
    static std::shared_ptr<Job> Make(std::unique_ptr<ZelSource> source, uint32_t primeMs, bool borrowsBytes);
    // The decoding thread works on `job` from now on; none: it rests.
    void Follow(std::shared_ptr<Job> job);
    // From the reader, after a short read: wakes the decoder early.
    void Hurry();

private:
    void Run();

    std::function<void()> onData_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Job> current_;
    bool quit_ = false;
    std::mutex step_;  // held by the decoding thread while it decodes
    std::thread thread_;
};

}  // namespace zel
