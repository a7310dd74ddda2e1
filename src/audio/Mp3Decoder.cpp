/*
 * Decodes an MP3 stream with libmad into interleaved fixed-point samples, from a block of memory
 * or piece by piece from a reader. Next drives it: DecodeFrame finds and decodes one frame, asking
 * Refill for more input when needed, and Append adds its samples to a buffer from which Next hands
 * out a part. When the stream opens with an info frame that gives gapless trims, the start is cut
 * and the end held back, but only once the stream has proved longer than both trims together. A
 * span handed out is valid until the next call that changes the buffer.
 */
#include "audio/Mp3Decoder.h"

#include <mad.h>

#include <algorithm>
#include <cstring>

#include "audio/Mp3Frames.h"

namespace zel {

// Ties libmad's three structures to one lifetime. They own memory of their own, so a copy would
// free it twice.
struct Mp3Decoder::Mad {
    mad_stream stream{};
    mad_frame frame{};
    mad_synth synth{};
    Mad() {
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        mad_synth_init(&synth);
    }
    ~Mad() {
        mad_synth_finish(&synth);
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }
    Mad(const Mad&) = delete;
    Mad& operator=(const Mad&) = delete;
};

Mp3Decoder::Mp3Decoder(std::span<const uint8_t> payload) : payload_(payload) {
    Restart();
}

Mp3Decoder::Mp3Decoder(Reader read) : read_(std::move(read)) {
    Restart();
}

Mp3Decoder::~Mp3Decoder() = default;

void Mp3Decoder::Rewind() {
    Restart();
}

// Building libmad's state anew drops what earlier frames left in it, which would otherwise leak
// into the first new frame. A reader is not moved back here: decoding goes on from wherever it
// stands.
void Mp3Decoder::Restart() {
    mad_.reset();
    mad_ = std::make_unique<Mad>();
    if (!read_) mad_stream_buffer(&mad_->stream, payload_.data(), payload_.size());
    input_.clear();
    inputEnded_ = false;
    sampleRate_ = channels_ = 0;
    headers_ = 0;
    finished_ = false;
    // With nothing to trim there is nothing to decide; only an info frame with gapless data sets
    // this to false.
    decided_ = true;
    trust_ = decoded_ = skipLeft_ = hold_ = 0;
    samples_.clear();
    handed_ = 0;
}

float Mp3Decoder::ToFloat(int32_t v) {
    if (v >= MAD_F_ONE) return 1.0f;
    if (v <= -MAD_F_ONE) return -1.0f;
    return static_cast<float>(static_cast<double>(v) / static_cast<double>(MAD_F_ONE));
}

// libmad's fixed point (28 fraction bits) to 16 bits: round, clip, shift.
int16_t Mp3Decoder::To16(int32_t sample) {
    // Adds half of a 16-bit step, so the shift rounds instead of cutting off. For 0.5, 134217728 +
    // 4096 shifted right by 13 gives 16384; the clip limits give 32767 and -32768.
    mad_fixed_t v = sample + (1L << (MAD_F_FRACBITS - 16));
    if (v >= MAD_F_ONE)
        v = MAD_F_ONE - 1;
    else if (v < -MAD_F_ONE)
        v = -MAD_F_ONE;
    return static_cast<int16_t>(v >> (MAD_F_FRACBITS + 1 - 16));
}

// False means there is no more input: the whole payload was given to libmad at the start, or the
// reader has already ended.
bool Mp3Decoder::Refill() {
    if (!read_ || inputEnded_) return false;
    mad_stream& stream = mad_->stream;
    // Keep the part of the window that libmad has not used yet.
    size_t keep = 0;
    if (stream.next_frame && !input_.empty()) {
        keep = static_cast<size_t>(input_.data() + input_.size() - stream.next_frame);
        // Keeping a full window would leave no room to read, and libmad would ask for more data
        // forever.
        if (keep >= kInputWindow) keep = 0;  // no frame anywhere in a whole window: drop it
        // Source and target can overlap, hence memmove. It must come before the resize, which may
        // move the buffer and leave next_frame dangling.
        std::memmove(input_.data(), stream.next_frame, keep);
    }
    input_.resize(kInputWindow + MAD_BUFFER_GUARD);
    size_t got = keep;
    while (got < kInputWindow) {
        const size_t n = read_(std::span<uint8_t>(input_.data() + got, kInputWindow - got));
        if (n == 0) {
            // The end: zeros after the last frame so that libmad decodes it too.
            std::fill_n(input_.data() + got, MAD_BUFFER_GUARD, 0);
            got += MAD_BUFFER_GUARD;
            inputEnded_ = true;
            break;
        }
        // Limits what the reader claims to the room it was given, so got never passes the window.
        got += std::min(n, kInputWindow - got);
    }
    input_.resize(got);
    mad_stream_buffer(&stream, input_.data(), got);
    return true;
}

bool Mp3Decoder::DecodeFrame() {
    mad_stream& stream = mad_->stream;
    mad_frame& frame = mad_->frame;
    if (read_ && input_.empty() && !Refill()) return false;
    while (true) {
        // The header first: the first one may be the encoder's info frame.
        if (mad_header_decode(&frame.header, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            // BUFLEN means the next frame is incomplete in the window. After a refill the same
            // frame is tried again from its start.
            if (stream.error == MAD_ERROR_BUFLEN && Refill()) continue;
            return false;
        }
        // Only the first header is examined, so later frames are never taken for an info frame.
        if (headers_++ == 0 && stream.this_frame && stream.next_frame > stream.this_frame) {
            const std::span<const uint8_t> bytes(
                stream.this_frame, static_cast<size_t>(stream.next_frame - stream.this_frame));
            const Mp3InfoFrame info = ReadMp3InfoFrame(frame.header, bytes);
            if (info.present) {
                if (info.gapless) {
                    const Mp3Trim trim = GaplessTrim(info);
                    decided_ = false;
                    // With trims of 1105 and 700 frames, trust_ is 1805. One MPEG frame of 1152 is
                    // not enough; after the second, 2304 are decoded, 1105 are dropped, 700 held
                    // and 499 handed out.
                    trust_ = trim.start + trim.end;
                    skipLeft_ = trim.start;
                    hold_ = trim.end;
                }
                continue;  // the encoder's notes, no audio
            }
        }
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;  // a damaged frame is skipped
            if (stream.error == MAD_ERROR_BUFLEN && Refill()) continue;
            return false;
        }
        mad_synth_frame(&mad_->synth, &frame);
        const mad_pcm& pcm = mad_->synth.pcm;
        if (channels_ == 0) {
            // The first frame decoded fixes the format for the whole stream; later frames that
            // differ are left out.
            channels_ = pcm.channels;
            sampleRate_ = pcm.samplerate;
        } else if (pcm.channels != channels_ || pcm.samplerate != sampleRate_) {
            continue;  // a false sync in damaged data, or a frame that would garble the rest
        }
        if (channels_ == 0 || sampleRate_ == 0) continue;
        Append();
        return true;
    }
}

void Mp3Decoder::Append() {
    const mad_pcm& pcm = mad_->synth.pcm;
    for (unsigned i = 0; i < pcm.length; ++i)
        for (unsigned c = 0; c < channels_; ++c) samples_.push_back(pcm.samples[c][i]);
    decoded_ += pcm.length;
    // Strictly more, so that at least one frame of audio remains after both cuts.
    if (!decided_ && decoded_ > trust_) decided_ = true;
    if (decided_ && skipLeft_ > 0) {
        // While undecided Next hands nothing out, so samples_ still holds everything decoded and
        // the start trim can be cut from its front.
        const uint64_t drop = std::min<uint64_t>(skipLeft_, samples_.size() / channels_);
        samples_.erase(samples_.begin(),
                       samples_.begin() + static_cast<ptrdiff_t>(drop * channels_));
        skipLeft_ -= drop;
    }
}

// True with an empty span is not the end: it happens while the trims are undecided or all samples
// are held. The end of the input gives one last true with the remaining samples, and false after
// that.
bool Mp3Decoder::Next(std::span<const int32_t>& audio) {
    // Samples handed out last time are removed only now, which is why the caller's span stayed
    // valid until this call.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(handed_));
    handed_ = 0;
    audio = {};
    if (finished_) return false;
    if (DecodeFrame()) {
        const size_t held =
            decided_ ? std::min<size_t>(samples_.size(), hold_ * channels_) : samples_.size();
        handed_ = samples_.size() - held;
    } else {
        finished_ = true;
        // Still undecided: the tag claimed more than the stream holds, so nothing is cut.
        // Otherwise what is held is the encoder's padding.
        if (decided_)
            samples_.resize(samples_.size() - std::min<size_t>(samples_.size(), hold_ * channels_));
        handed_ = samples_.size();
    }
    audio = std::span<const int32_t>(samples_.data(), handed_);
    return true;
}

size_t Mp3Decoder::HeldBackFrames() const {
    // Before the first decoded frame the channel count is 0, so the division is avoided.
    return channels_ == 0 ? 0 : (samples_.size() - handed_) / channels_;
}

// Gives out the held samples uncut, even if they may be padding, and ends the stream: Next returns
// false until a rewind.
std::span<const int32_t> Mp3Decoder::TakeHeldBack() {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(handed_));
    handed_ = samples_.size();
    finished_ = true;
    return std::span<const int32_t>(samples_.data(), handed_);
}

}  // namespace zel
