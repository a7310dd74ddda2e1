#pragma once
// What an MP3 file holds around and before its audio: ID3 tags, an encoder's info frame with
// its delay and padding, and the frame headers that give the audio's format and length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct mad_header;

namespace zel {

// The bytes of a file that are MPEG frames: after an ID3v2 tag at the start and before an
// ID3v1 tag at the end. `head` is the file's start (10 bytes will do), `tail` its last 128
// bytes or the whole of a shorter file.
struct Mp3AudioBytes {
    size_t begin = 0;
    size_t end = 0;
};
Mp3AudioBytes FindMp3AudioBytes(size_t fileSize, std::span<const uint8_t> head,
                                std::span<const uint8_t> tail);

// The file's MPEG frames without ID3 tags, followed by the zero guard libmad needs to
// decode the last frame. ScanMp3 and Mp3Decoder take this payload.
std::vector<uint8_t> Mp3Payload(std::span<const uint8_t> file);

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

// What a gapless tag cuts from the decoded samples: `start` before the audio, the decoder's
// own delay included, and `end` after it. A stream of no more than start + end samples
// keeps them all: the tag is wrong about it, and cutting would leave nothing.
struct Mp3Trim {
    uint64_t start = 0;
    uint64_t end = 0;
};
Mp3Trim GaplessTrim(const Mp3InfoFrame& info);

struct Mp3Layout {
    size_t audioBytes = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    // The audio's length as Mp3Decoder hands it on: the sum over the frame headers in the
    // first frame's format (so VBR is exact), less the encoder's delay and padding where
    // the file gives them.
    uint64_t totalFrames = 0;
};

// Scans the frame headers; none when no MPEG audio frame is found, or when none of them
// decodes to a sample that Mp3Decoder hands on (frames that are all damaged): a stream with
// nothing to play is no stream.
std::optional<Mp3Layout> ScanMp3(std::span<const uint8_t> payload);

}  // namespace zel
