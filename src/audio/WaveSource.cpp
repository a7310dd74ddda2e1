/*
 * Checks whether a WAVE buffer can be played and turns its samples into floats around -1 to 1.
 * ParsePlayableWave runs first, and its layout goes to MakeWaveSource with the same bytes, since
 * the offsets point into them. The reader divides by the channel count and sample size, relying on
 * those checks. It views the bytes without copying them, so they must outlive it.
 */
#include <cstring>

#include "ZelSource.h"

namespace zel {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class WaveSource final : public ZelSource {
public:
    WaveSource(std::span<const uint8_t> bytes, const WaveLayout& l)
        : data_(bytes.subspan(l.dataOffset, l.dataBytes)), layout_(l),
          bytesPerSample_(l.bitsPerSample / 8u) {}

    uint32_t SampleRate() const override { return layout_.sampleRate; }
    uint32_t Channels() const override { return layout_.channels; }
    uint64_t TotalFrames() const override { return data_.size() / (bytesPerSample_ * layout_.channels); }
    void Rewind() override { pos_ = 0; }

    size_t Read(std::span<float> out) override {
        const size_t frameBytes = bytesPerSample_ * layout_.channels;
        // Counts whole frames, so pos_ stays on a frame boundary. With 512 floats of room and 1000
        // bytes of 16-bit stereo left, min(256, 250) gives 250 frames, and the last 12 floats stay
        // untouched.
        const size_t frames = std::min(out.size() / layout_.channels, (data_.size() - pos_) / frameBytes);
        const size_t samples = frames * layout_.channels;
        const uint8_t* p = data_.data() + pos_;
        for (size_t i = 0; i < samples; ++i, p += bytesPerSample_) out[i] = Sample(p);
        pos_ += frames * frameBytes;
        return frames;
    }

private:
    float Sample(const uint8_t* p) const {
        switch (layout_.bitsPerSample) {
            // Eight-bit samples are unsigned around 128: 0 becomes -1, 128 becomes 0.
            case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
            case 16: return static_cast<float>(static_cast<int16_t>(Le16(p))) / 32768.0f;
            case 24: {
                // The three bytes fill the top of the word so their sign bit becomes its own; the
                // shift back then extends it. FF FF FF gives -256, then -1.
                const int32_t v = static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24);
                return static_cast<float>(v >> 8) / 8388608.0f;
            }
            default:
                if (layout_.formatTag == 3) {
                    float f;
                    const uint32_t v = Le32(p);
                    std::memcpy(&f, &v, 4);
                    return f;
                }
                return static_cast<float>(static_cast<double>(static_cast<int32_t>(Le32(p))) / 2147483648.0);
        }
    }

    std::span<const uint8_t> data_;
    WaveLayout layout_;
    size_t bytesPerSample_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<WaveLayout> ParsePlayableWave(std::span<const uint8_t> b) {
    auto l = ParseWave(b, WaveExtent::kMayBeCutShort);
    if (!l) return std::nullopt;
    const bool pcm = l->formatTag == 1 && (l->bitsPerSample == 8 || l->bitsPerSample == 16 ||
                                           l->bitsPerSample == 24 || l->bitsPerSample == 32);
    const bool flt = l->formatTag == 3 && l->bitsPerSample == 32;
    if (!(pcm || flt) || l->channels < 1 || l->channels > 2 || l->sampleRate < 1000 || l->sampleRate > 384000)
        return std::nullopt;
    const size_t frameBytes = size_t{l->channels} * (l->bitsPerSample / 8u);
    // Drops a partial last frame: 1003 bytes of 16-bit stereo become 1000.
    l->dataBytes -= l->dataBytes % frameBytes;
    return l;
}

std::unique_ptr<ZelSource> MakeWaveSource(std::span<const uint8_t> bytes, const WaveLayout& layout) {
    return std::make_unique<WaveSource>(bytes, layout);
}

}  // namespace zel
