#include "audio/StreamSamples.h"

#include <soxr.h>

#include <algorithm>

#include "platform/DiagLog.h"

namespace zel {

struct StreamSamples::Resampler {
    soxr_t soxr = nullptr;
    ~Resampler() {
        if (soxr) soxr_delete(soxr);
    }
};

namespace {
// Source frames read at a time.
constexpr size_t kInputFrames = 4096;
}  // namespace

StreamSamples::StreamSamples(std::unique_ptr<ZelSource> source) : source_(std::move(source)) {
    const uint64_t rate = source_->SampleRate();
    total_ = rate == kStreamRate ? source_->TotalFrames() : (source_->TotalFrames() * kStreamRate + rate / 2) / rate;
    if (rate == kStreamRate) return;
    resampler_ = std::make_unique<Resampler>();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    resampler_->soxr = soxr_create(static_cast<double>(rate), kStreamRate, kStreamChannels, &error, &io, &quality, nullptr);
    if (!error) error = soxr_set_input_fn(resampler_->soxr, &StreamSamples::Input, this,
                                          kInputFrames);
    if (error) {
        // Silence of the right length rather than no effect at all.
        DIAG_ERROR("cannot convert %u Hz to %u Hz: %s", source_->SampleRate(), kStreamRate, error);
        resampler_.reset();
        sourceEnded_ = true;
    }
}

StreamSamples::~StreamSamples() = default;

size_t StreamSamples::ReadSource(std::span<float> out) {
    const size_t frames = out.size() / kStreamChannels;
    size_t got = 0;
    if (!sourceEnded_) {
        const uint32_t ch = source_->Channels();
        if (ch == kStreamChannels) {
            got = source_->Read(out.first(frames * kStreamChannels));
        } else {
            // Read mono into the front, then spread each sample over both channels from the back.
            got = source_->Read(out.first(frames));
            for (size_t i = got; i-- > 0;) out[2 * i] = out[2 * i + 1] = out[i];
        }
        if (got < frames) sourceEnded_ = true;
    }
    return got;
}

size_t StreamSamples::Input(void* self, const void** data, size_t frames) {
    auto* s = static_cast<StreamSamples*>(self);
    s->input_.resize(std::min(frames, kInputFrames) * kStreamChannels);
    const size_t got = s->ReadSource(s->input_);
    *data = s->input_.data();
    return got;  // 0: the end, and soxr plays out what it holds
}

size_t StreamSamples::Read(std::span<float> out) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size() / kStreamChannels, FramesLeft()));
    size_t done = 0;
    while (done < want) {
        std::span<float> rest = out.subspan(done * kStreamChannels, (want - done) * kStreamChannels);
        const size_t got = resampler_ ? soxr_output(resampler_->soxr, rest.data(), want - done) : ReadSource(rest);
        if (got == 0) {
            // The converter may end a few frames short of the rounded length: silence.
            std::fill(rest.begin(), rest.end(), 0.0f);
            done = want;
            break;
        }
        done += got;
    }
    made_ += done;
    return done;
}

}  // namespace zel
