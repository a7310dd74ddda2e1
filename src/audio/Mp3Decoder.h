#pragma once
// libmad's frame decoding for the player and the download alike: an encoder's info frame is
// no audio, its delay (plus the decoder's own) and its padding are cut off, damaged frames
// and frames in another format than the first are skipped. The samples come out in libmad's
// fixed point; the callers make floats or 16 bits of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zel {

class Mp3Decoder {
public:
    // Fills the start of `into` with the next bytes of MPEG frames and says how many; 0 at
    // the end.
    using Reader = std::function<size_t(std::span<uint8_t> into)>;
    // MPEG bytes asked of a Reader at a time.
    static constexpr size_t kInputWindow = 64 * 1024;

    // A payload in memory (Mp3Payload: tags gone, the zero guard after it), which must
    // outlive the decoder.
    explicit Mp3Decoder(std::span<const uint8_t> payload);
    // What `read` gives, a window at a time.
    explicit Mp3Decoder(Reader read);
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // Decodes one more frame and points `audio` at what is now known to be audio:
    // interleaved, Channels() samples to a frame, valid until the next call; it may be
    // empty. False once the stream has ended and all of it was handed on. What could be the
    // encoder's padding is held back until the stream ends; when a tag would cut as much
    // as the stream has or more (GaplessTrim), it is not believed and nothing is cut.
    bool Next(std::span<const int32_t>& audio);
    // Frames decoded but held back, and for a caller that stops before the end, the held
    // samples themselves: audio after all. Decoding is over then.
    size_t HeldBackFrames() const;
    std::span<const int32_t> TakeHeldBack();

    // Back to the first frame with a fresh state, so that a restart sounds as the first
    // start (payload input only).
    void Rewind();

    // The format of the first audio frame; 0 before it is decoded.
    uint32_t SampleRate() const { return sampleRate_; }
    uint32_t Channels() const { return channels_; }

    static float ToFloat(int32_t sample);  // clipped to [-1, 1]
    static int16_t To16(int32_t sample);   // rounded and clipped

private:
    struct Mad;
    bool DecodeFrame();  // false at the end of the stream
    bool Refill();       // false when there is nothing more to read
    void Append();
    void Restart();

    std::unique_ptr<Mad> mad_;
    std::span<const uint8_t> payload_;
    Reader read_;
    std::vector<uint8_t> input_;  // a window of the Reader's bytes
    bool inputEnded_ = false;

    uint32_t sampleRate_ = 0;
    uint32_t channels_ = 0;
    uint64_t headers_ = 0;
    bool finished_ = false;
    // Gapless trimming: until more frames are decoded than the trim takes, the tag is not
    // trusted and nothing is handed on.
    bool decided_ = true;
    uint64_t trust_ = 0;            // the whole trim
    uint64_t decoded_ = 0;          // frames decoded
    uint64_t skipLeft_ = 0;         // frames still to drop at the start
    uint64_t hold_ = 0;             // frames held back at the end
    std::vector<int32_t> samples_;  // decoded, not yet handed on (after `handed_`)
    size_t handed_ = 0;
};

}  // namespace zel
