#include <mad.h>

#include <algorithm>
#include <cstring>

#include "ZelSource.h"

namespace zel {
namespace {

size_t Id3v2Size(std::span<const uint8_t> b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) return 0;
    const size_t body = size_t{b[6] & 0x7Fu} << 21 | size_t{b[7] & 0x7Fu} << 14 | size_t{b[8] & 0x7Fu} << 7 |
                        size_t{b[9] & 0x7Fu};
    const size_t footer = (b[5] & 0x10) ? 10 : 0;
    return std::min(b.size(), 10 + body + footer);
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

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
    Mp3Source(const Mp3Source&) = delete;
    Mp3Source& operator=(const Mp3Source&) = delete;

    uint32_t SampleRate() const override { return layout_.sampleRate; }
    uint32_t Channels() const override { return layout_.channels; }
    uint64_t TotalFrames() const override { return layout_.totalFrames; }

    void Rewind() override {
        const size_t start = std::min(layout_.audioStart, bytes_.size());
        mad_stream_buffer(&stream_, bytes_.data() + start, bytes_.size() - start);
        // A fresh synthesis state too: a restart sounds exactly as the first start.
        mad_synth_finish(&synth_);
        mad_synth_init(&synth_);
        pending_.clear();
        pendingPos_ = 0;
        ended_ = false;
        toSkip_ = size_t{layout_.startSkip} * layout_.channels;
        left_ = layout_.totalFrames * layout_.channels;
    }

    size_t Read(std::span<float> out) override {
        const size_t ch = layout_.channels;
        size_t written = 0;
        while (written + ch <= out.size() && left_ > 0) {
            if (pendingPos_ == pending_.size() && !DecodeFrame()) break;
            if (toSkip_ > 0) {
                const size_t skip = std::min(toSkip_, pending_.size() - pendingPos_);
                pendingPos_ += skip;
                toSkip_ -= skip;
                continue;
            }
            const size_t n = std::min({out.size() - written, pending_.size() - pendingPos_, left_});
            std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingPos_), n, out.begin() + static_cast<ptrdiff_t>(written));
            pendingPos_ += n;
            written += n;
            left_ -= n;
        }
        return written / ch;
    }

private:
    bool DecodeFrame() {
        while (!ended_) {
            if (mad_frame_decode(&frame_, &stream_) != 0) {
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
    size_t toSkip_ = 0;  // samples still to drop at the start
    uint64_t left_ = 0;  // samples still to hand out
};

}  // namespace

// A "Xing" or "Info" header follows the side information; a "VBRI" header is 32 bytes into
// the frame.
Mp3InfoFrame ReadMp3InfoFrame(const mad_header& h, std::span<const uint8_t> frame) {
    Mp3InfoFrame info;
    if (h.layer != MAD_LAYER_III) return info;
    const bool mono = h.mode == MAD_MODE_SINGLE_CHANNEL;
    const bool lsf = (h.flags & MAD_FLAG_LSF_EXT) != 0;
    const size_t sideInfo = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    const size_t at = 4 + ((h.flags & MAD_FLAG_PROTECTION) ? 2 : 0) + sideInfo;
    if (frame.size() >= 36 + 4 && std::memcmp(frame.data() + 36, "VBRI", 4) == 0) {
        info.present = true;
        return info;
    }
    if (frame.size() < at + 8) return info;
    const uint8_t* x = frame.data() + at;
    if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) return info;
    info.present = true;
    const uint32_t flags = Be32(x + 4);
    size_t tag = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // The LAME tag (also written by libavcodec): 9 bytes of encoder name, then after 12
    // more bytes the delay and the padding as two 12-bit numbers.
    if (tag + 24 > frame.size()) return info;
    const uint8_t* t = frame.data() + tag;
    if (std::memcmp(t, "LAME", 4) != 0 && std::memcmp(t, "Lavc", 4) != 0 && std::memcmp(t, "Lavf", 4) != 0)
        return info;
    info.delay = uint32_t{t[21]} << 4 | t[22] >> 4;
    info.padding = uint32_t{t[22] & 0x0Fu} << 8 | t[23];
    info.gapless = true;
    return info;
}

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
    Mp3InfoFrame info;
    while (true) {
        if (mad_header_decode(&header, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        if (frames == 0 && !info.present) {
            const std::span<const uint8_t> frame(stream.this_frame, static_cast<size_t>(stream.next_frame - stream.this_frame));
            info = ReadMp3InfoFrame(header, frame);
            if (info.present) {
                l.audioStart = static_cast<size_t>(stream.next_frame - payload.data());
                continue;
            }
        }
        if (frames == 0) {
            l.sampleRate = header.samplerate;
            l.channels = MAD_NCHANNELS(&header);
        } else if (header.samplerate != l.sampleRate) {
            continue;  // a false sync inside damaged data
        }
        ++frames;
        l.totalFrames += 32u * MAD_NSBSAMPLES(&header);
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    if (frames == 0 || l.sampleRate == 0) return std::nullopt;
    // Decoded: delay, the audio, then padding that also holds the decoder's own delay.
    if (info.gapless && uint64_t{info.delay} + info.padding < l.totalFrames) {
        l.startSkip = info.delay + kMp3DecoderDelay;
        l.totalFrames = std::min(l.totalFrames - info.delay - info.padding, l.totalFrames - l.startSkip);
    }
    l.audioBytes = payload.size();
    return l;
}

std::unique_ptr<ZelSource> MakeMp3Source(std::span<const uint8_t> payload, const Mp3Layout& layout) {
    return std::make_unique<Mp3Source>(payload, layout);
}

}  // namespace zel
