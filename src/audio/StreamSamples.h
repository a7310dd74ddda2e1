#pragma once
// A source's samples in the one format the player's stream has: 48 kHz stereo float. A mono
// source sounds on both channels at its own level; another rate is converted by libsoxr.
// Exactly as long as the source's audio (its frames at 48 kHz, rounded), so a gapless
// effect stays gapless and its clock matches what is heard.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/ZelSource.h"

namespace zel {

inline constexpr uint32_t kStreamRate = 48000;
inline constexpr uint32_t kStreamChannels = 2;

class StreamSamples {
public:
    explicit StreamSamples(std::unique_ptr<ZelSource> source);
    ~StreamSamples();
    StreamSamples(const StreamSamples&) = delete;
    StreamSamples& operator=(const StreamSamples&) = delete;

    uint64_t TotalFrames() const { return total_; }
    uint64_t FramesLeft() const { return total_ - made_; }
    // Fills up to out.size() / 2 frames; fewer only at the end.
    size_t Read(std::span<float> out);

private:
    struct Resampler;
    size_t ReadSource(std::span<float> out);  // source frames, upmixed; zeros past its end
    static size_t Input(void* self, const void** data, size_t frames);  // libsoxr's input function

    std::unique_ptr<ZelSource> source_;
    std::unique_ptr<Resampler> resampler_;
    uint64_t total_ = 0;
    uint64_t made_ = 0;
    std::vector<float> input_;  // source frames on their way into the resampler
    bool sourceEnded_ = false;
};

}  // namespace zel
