/*
 * Serves an MP3 payload to the player as floats, one decoded frame at a time. Read copies from a
 * small buffer and calls Decode when it runs dry; Decode pulls from the decoder until samples come
 * or the stream ends. A countdown taken from the scanned layout ends playback at the announced
 * length.
 */
#include <algorithm>

#include "audio/Mp3Decoder.h"
#include "audio/ZelSource.h"

namespace zel {
namespace {

// Decodes one frame at a time as the player asks for more, never the whole file up front.
class Mp3Source final : public ZelSource {
public:
    Mp3Source(std::span<const uint8_t> payload, const Mp3Layout& l)
        : decoder_(payload), layout_(l) {
        // Sets the countdown, which starts at zero and would make Read return nothing.
        Rewind();
    }

    uint32_t SampleRate() const override { return layout_.sampleRate; }
    uint32_t Channels() const override { return layout_.channels; }
    uint64_t TotalFrames() const override { return layout_.totalFrames; }

    void Rewind() override {
        decoder_.Rewind();
        pending_.clear();
        pendingPos_ = 0;
        // Counted in samples, not frames: 1000 stereo frames make 2000.
        left_ = layout_.totalFrames * layout_.channels;
    }

    size_t Read(std::span<float> out) override {
        const size_t ch = layout_.channels;
        size_t written = 0;
        while (written + ch <= out.size() && left_ > 0) {
            if (pendingPos_ == pending_.size() && !Decode()) break;
            const size_t n = std::min({out.size() - written, pending_.size() - pendingPos_, left_});
            std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingPos_), n,
                        out.begin() + static_cast<ptrdiff_t>(written));
            pendingPos_ += n;
            written += n;
            left_ -= n;
        }
        return written / ch;
    }

private:
    bool Decode() {
        std::span<const int32_t> audio;
        while (decoder_.Next(audio)) {
            // An empty result is not the end, as the decoder may be holding samples back; the end
            // is when Next returns false.
            if (audio.empty()) continue;
            const size_t from = decoder_.Channels();
            const size_t frames = audio.size() / from;
            pending_.resize(frames * layout_.channels);
            pendingPos_ = 0;
            // A mono frame under a stereo layout fills both outputs with its one sample; a stereo
            // frame under a mono layout keeps the first channel.
            for (size_t i = 0; i < frames; ++i) {
                for (size_t c = 0; c < layout_.channels; ++c) {
                    // The scan's channel count, should the first decoded frame differ.
                    pending_[i * layout_.channels + c] =
                        Mp3Decoder::ToFloat(audio[i * from + std::min(c, from - 1)]);
                }
            }
            return true;
        }
        return false;
    }

    Mp3Decoder decoder_;
    Mp3Layout layout_;
    std::vector<float> pending_;
    size_t pendingPos_ = 0;
    uint64_t left_ = 0;  // samples still to hand out
};

}  // namespace

std::unique_ptr<ZelSource> MakeMp3Source(std::span<const uint8_t> payload,
                                         const Mp3Layout& layout) {
    return std::make_unique<Mp3Source>(payload, layout);
}

}  // namespace zel
