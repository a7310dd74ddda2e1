/*
 * Turns an MP3 file into float samples with libmad, in three steps that build on each other.
 * Mp3Payload cuts the tags off and appends the guard bytes, ScanMp3 walks the frame headers of
 * that payload to learn rate, channels and length, and MakeMp3Source decodes the same payload on
 * demand. The source keeps only a view of the payload, so the caller must hold the bytes for as
 * long as the source lives.
 */
#include <mad.h>

#include <algorithm>
#include <cstring>

#include "ZelSource.h"

namespace zel {
namespace {

// Returns 0 without a tag. The size bytes carry seven bits each: 0, 0, 2, 1 give 2 * 128 + 1 =
// 257, and the 10-byte header makes 267. The cap at the buffer size keeps the caller's offsets
// inside a truncated file.
size_t Id3v2Size(std::span<const uint8_t> b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) return 0;
    const size_t body = size_t{b[6] & 0x7Fu} << 21 | size_t{b[7] & 0x7Fu} << 14 | size_t{b[8] & 0x7Fu} << 7 |
                        size_t{b[9] & 0x7Fu};
    const size_t footer = (b[5] & 0x10) ? 10 : 0;
    return std::min(b.size(), 10 + body + footer);
}

// Decoded peaks can go beyond full scale, so they are clipped to the range -1 to 1.
float ToFloat(mad_fixed_t v) {
    if (v >= MAD_F_ONE) return 1.0f;
    if (v <= -MAD_F_ONE) return -1.0f;
    return static_cast<float>(static_cast<double>(v) / static_cast<double>(MAD_F_ONE));
}

// Decodes one frame at a time as the player asks for more, never the whole file up front.
class Mp3Source final : public ZelSource {
public:
    Mp3Source(std::span<const uint8_t> bytes, const Mp3Layout& l) : bytes_(bytes), layout_(l) {
        mad_stream_init(&stream_);
        mad_frame_init(&frame_);
        mad_synth_init(&synth_);
        Rewind();
    }
    ~Mp3Source() override {
        mad_synth_finish(&synth_);
        mad_frame_finish(&frame_);
        mad_stream_finish(&stream_);
    }
    // The libmad structs own heap memory that the destructor frees, so a copy would free it twice.
    Mp3Source(const Mp3Source&) = delete;
    Mp3Source& operator=(const Mp3Source&) = delete;

    uint32_t SampleRate() const override { return layout_.sampleRate; }
    uint32_t Channels() const override { return layout_.channels; }
    uint64_t TotalFrames() const override { return layout_.totalFrames; }

    void Rewind() override {
        mad_stream_buffer(&stream_, bytes_.data(), bytes_.size());
        pending_.clear();
        pendingPos_ = 0;
        ended_ = false;
    }

    // Returns frames, not floats; fewer than asked for means the end. Asking for 1000 stereo
    // frames takes 2000 floats of a decoded 2304, and the other 304 wait in pending_ for the next
    // call.
    size_t Read(std::span<float> out) override {
        const size_t ch = layout_.channels;
        size_t written = 0;
        while (written + ch <= out.size()) {
            if (pendingPos_ == pending_.size() && !DecodeFrame()) break;
            const size_t n = std::min(out.size() - written, pending_.size() - pendingPos_);
            std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingPos_), n, out.begin() + static_cast<ptrdiff_t>(written));
            pendingPos_ += n;
            written += n;
        }
        return written / ch;
    }

private:
    bool DecodeFrame() {
        while (!ended_) {
            if (mad_frame_decode(&frame_, &stream_) != 0) {
                // After a recoverable error the next decode call carries on further along in the
                // stream, so damage costs frames rather than the rest of the file.
                if (MAD_RECOVERABLE(stream_.error)) continue;
                ended_ = true;  // MAD_ERROR_BUFLEN: the end, or damage we cannot pass
                break;
            }
            mad_synth_frame(&synth_, &frame_);
            const mad_pcm& pcm = synth_.pcm;
            pending_.resize(size_t{pcm.length} * layout_.channels);
            pendingPos_ = 0;
            for (size_t i = 0; i < pcm.length; ++i) {
                for (size_t c = 0; c < layout_.channels; ++c) {
                    const size_t from = std::min<size_t>(c, pcm.channels - 1u);  // mono frame in a stereo stream
                    pending_[i * layout_.channels + c] = ToFloat(pcm.samples[from][i]);
                }
            }
            if (!pending_.empty()) return true;
        }
        return false;
    }

    std::span<const uint8_t> bytes_;
    Mp3Layout layout_;
    mad_stream stream_{};
    mad_frame frame_{};
    mad_synth synth_{};
    std::vector<float> pending_;
    size_t pendingPos_ = 0;
    bool ended_ = false;
};

}  // namespace

// Id3v2Size never exceeds the file size, so end - start cannot wrap around.
std::vector<uint8_t> Mp3Payload(std::span<const uint8_t> file) {
    const size_t start = Id3v2Size(file);
    size_t end = file.size();
    if (end - start >= 128 && std::memcmp(file.data() + end - 128, "TAG", 3) == 0) end -= 128;
    std::vector<uint8_t> payload(file.begin() + static_cast<ptrdiff_t>(start), file.begin() + static_cast<ptrdiff_t>(end));
    payload.resize(payload.size() + MAD_BUFFER_GUARD, 0);  // lets libmad decode the last frame
    return payload;
}

std::optional<Mp3Layout> ScanMp3(std::span<const uint8_t> payload) {
    mad_stream stream;
    mad_header header;
    mad_stream_init(&stream);
    mad_header_init(&header);
    mad_stream_buffer(&stream, payload.data(), payload.size());
    Mp3Layout l;
    uint64_t frames = 0;
    while (true) {
        if (mad_header_decode(&header, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        if (frames == 0) {
            l.sampleRate = header.samplerate;
            l.channels = MAD_NCHANNELS(&header);
        } else if (header.samplerate != l.sampleRate) {
            continue;  // a false sync inside damaged data
        }
        ++frames;
        // 32 subbands times 36 gives 1152 samples per channel for an MPEG-1 Layer III frame; the
        // low-rate variants have 18, so 576.
        l.totalFrames += 32u * MAD_NSBSAMPLES(&header);
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    if (frames == 0 || l.sampleRate == 0) return std::nullopt;
    l.audioBytes = payload.size();
    return l;
}

std::unique_ptr<ZelSource> MakeMp3Source(std::span<const uint8_t> payload, const Mp3Layout& layout) {
    return std::make_unique<Mp3Source>(payload, layout);
}

}  // namespace zel
