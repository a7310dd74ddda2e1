#pragma once
// Decoded sample sources behind the player: interleaved float frames at the stream's own
// rate and channel count. Not thread-safe; the player touches them under its loop lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct mad_header;

namespace zel {

class ZelSource {
public:
    virtual ~ZelSource() = default;
    virtual uint32_t SampleRate() const = 0;
    virtual uint32_t Channels() const = 0;
    virtual uint64_t TotalFrames() const = 0;
    // Fills up to out.size() / Channels() frames; fewer only at the end of the stream.
    virtual size_t Read(std::span<float> out) = 0;
    virtual void Rewind() = 0;
};

struct WaveLayout {
    uint16_t formatTag = 0;     // 1 PCM, 3 IEEE float (an extensible header is resolved)
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    size_t dataOffset = 0;
    size_t dataBytes = 0;       // whole frames only
};

// RIFF/WAVE with PCM 8/16/24/32-bit or 32-bit float, 1 or 2 channels; none otherwise.
std::optional<WaveLayout> ParseWave(std::span<const uint8_t> bytes);

struct Mp3Layout {
    size_t audioBytes = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    // The audio's length: the sum over every frame header (so VBR is exact), less the
    // encoder's delay and padding where the file gives them.
    uint64_t totalFrames = 0;
    size_t audioStart = 0;      // payload offset of the first audio frame (past an info frame)
    uint32_t startSkip = 0;     // decoded frames before the audio: encoder plus decoder delay
};

// The file's MPEG frames without ID3 tags, followed by the zero guard libmad needs to
// decode the last frame. ScanMp3 and MakeMp3Source take this payload.
std::vector<uint8_t> Mp3Payload(std::span<const uint8_t> file);
// Scans the frame headers; none when no MPEG audio frame is found. An info frame ("Xing",
// "Info", "VBRI") that encoders put first is no audio; its encoder tag, where present, says
// how many samples of delay and padding surround the audio, which are then left out.
std::optional<Mp3Layout> ScanMp3(std::span<const uint8_t> payload);

// Samples every layer III decoder outputs before the first encoded one (its filter bank).
inline constexpr uint32_t kMp3DecoderDelay = 529;

// The first frame of an MP3 file may carry no audio but the encoder's notes ("Xing", "Info"
// or "VBRI"); the encoder's tag in it (LAME, libavcodec) says how many samples of delay
// come before the audio and of padding after it. Decoded, a file holds the info frame's
// silence (when it is decoded at all), delay + kMp3DecoderDelay samples before the audio
// and padding - kMp3DecoderDelay after it.
struct Mp3InfoFrame {
    bool present = false;  // the frame is an info frame: no audio
    bool gapless = false;  // an encoder tag with delay and padding
    uint32_t delay = 0;
    uint32_t padding = 0;
};
// `frame` is the whole frame whose header is `header`.
Mp3InfoFrame ReadMp3InfoFrame(const mad_header& header, std::span<const uint8_t> frame);

bool LooksLikeWave(std::span<const uint8_t> bytes);

// The sources read `bytes`, which must outlive them.
std::unique_ptr<ZelSource> MakeWaveSource(std::span<const uint8_t> bytes, const WaveLayout& layout);
std::unique_ptr<ZelSource> MakeMp3Source(std::span<const uint8_t> bytes, const Mp3Layout& layout);

}  // namespace zel
