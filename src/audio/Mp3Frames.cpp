/*
 * Finds where the MPEG frames lie in a file's bytes, copies them out with a zero guard, and
 * measures the audio from the frame headers before decoding just enough to show that something
 * plays. The payload is built first, since the scan and the decoder take that copy and not the raw
 * file. The scan looks for an info frame once, turns its delay and padding into a trim and takes
 * the trim off the summed length, so that the length agrees with what the decoder hands on.
 */
#include "audio/Mp3Frames.h"

#include <mad.h>

#include <algorithm>
#include <cstring>

#include "audio/Mp3Decoder.h"

namespace zel {
namespace {

// The size is stored in four bytes of seven bits each: 0, 0, 2, 1 give 2 * 128 + 1 = 257, and with
// the 10-byte header the tag takes 267. The result may exceed the file, so the caller limits it.
size_t Id3v2Size(std::span<const uint8_t> b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) return 0;
    const size_t body = size_t{b[6] & 0x7Fu} << 21 | size_t{b[7] & 0x7Fu} << 14 |
                        size_t{b[8] & 0x7Fu} << 7 | size_t{b[9] & 0x7Fu};
    const size_t footer = (b[5] & 0x10) ? 10 : 0;
    return 10 + body + footer;
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

Mp3AudioBytes FindMp3AudioBytes(size_t fileSize, std::span<const uint8_t> head,
                                std::span<const uint8_t> tail) {
    Mp3AudioBytes a;
    a.begin = std::min(fileSize, Id3v2Size(head));
    a.end = fileSize;
    // The 128 bytes must remain after the ID3v2 tag, so `end` cannot fall below `begin`.
    if (a.end - a.begin >= 128 && tail.size() == 128 && std::memcmp(tail.data(), "TAG", 3) == 0)
        a.end -= 128;
    return a;
}

std::vector<uint8_t> Mp3Payload(std::span<const uint8_t> file) {
    // first() and last() may not ask for more than the span holds, hence the limits for very short
    // files.
    const auto a = FindMp3AudioBytes(file.size(), file.first(std::min<size_t>(file.size(), 10)),
                                     file.last(std::min<size_t>(file.size(), 128)));
    std::vector<uint8_t> payload(file.begin() + static_cast<ptrdiff_t>(a.begin),
                                 file.begin() + static_cast<ptrdiff_t>(a.end));
    payload.resize(payload.size() + MAD_BUFFER_GUARD, 0);  // lets libmad decode the last frame
    return payload;
}

// A "Xing" or "Info" header follows the side information; a "VBRI" header is 32 bytes into
// the frame.
Mp3InfoFrame ReadMp3InfoFrame(const mad_header& h, std::span<const uint8_t> frame) {
    Mp3InfoFrame info;
    if (h.layer != MAD_LAYER_III) return info;
    const bool mono = h.mode == MAD_MODE_SINGLE_CHANNEL;
    const bool lsf = (h.flags & MAD_FLAG_LSF_EXT) != 0;
    const size_t sideInfo = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    // Stereo MPEG-1 without a checksum gives 4 + 32 = 36; mono at the low sampling rates gives 4 +
    // 9 = 13.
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
    // Each flag announces an optional field that moves the tag back; with all four set it starts
    // at + 8 + 112.
    size_t tag = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                 ((flags & 8) ? 4 : 0);
    // The LAME tag (also written by libavcodec): 9 bytes of encoder name, then after 12
    // more bytes the delay and the padding as two 12-bit numbers.
    if (tag + 24 > frame.size()) return info;
    const uint8_t* t = frame.data() + tag;
    if (std::memcmp(t, "LAME", 4) != 0 && std::memcmp(t, "Lavc", 4) != 0 &&
        std::memcmp(t, "Lavf", 4) != 0)
        return info;
    // Bytes 0x24, 0x04, 0x50 give a delay of 0x240 = 576 and a padding of 0x450 = 1104.
    info.delay = uint32_t{t[21]} << 4 | t[22] >> 4;
    info.padding = uint32_t{t[22] & 0x0Fu} << 8 | t[23];
    info.gapless = true;
    return info;
}

// A delay of 576 and a padding of 1104 become 1105 at the start and 575 at the end. A padding of
// 529 or less cuts nothing there, where a plain subtraction would wrap.
Mp3Trim GaplessTrim(const Mp3InfoFrame& info) {
    if (!info.gapless) return {};
    // The padding holds the decoder's own delay: it comes out at the start instead.
    return {uint64_t{info.delay} + kMp3DecoderDelay,
            info.padding > kMp3DecoderDelay ? uint64_t{info.padding} - kMp3DecoderDelay : 0};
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
    bool first = true;
    while (true) {
        if (mad_header_decode(&header, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        if (first) {
            // Cleared at the first header that decodes, whatever it is: an info frame is looked
            // for nowhere else.
            first = false;
            const std::span<const uint8_t> frame(
                stream.this_frame, static_cast<size_t>(stream.next_frame - stream.this_frame));
            info = ReadMp3InfoFrame(header, frame);
            if (info.present) continue;
        }
        if (frames == 0) {
            l.sampleRate = header.samplerate;
            l.channels = MAD_NCHANNELS(&header);
        } else if (header.samplerate != l.sampleRate || MAD_NCHANNELS(&header) != l.channels) {
            continue;  // a false sync inside damaged data: Mp3Decoder skips it too
        }
        ++frames;
        l.totalFrames += 32u * MAD_NSBSAMPLES(&header);
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    if (frames == 0 || l.sampleRate == 0) return std::nullopt;
    // The comparison also keeps the unsigned subtraction from wrapping.
    if (const Mp3Trim trim = GaplessTrim(info); trim.start + trim.end < l.totalFrames)
        l.totalFrames -= trim.start + trim.end;
    // Headers are no proof of audio: the first samples the decoder hands on are.
    Mp3Decoder probe(payload);
    std::span<const int32_t> audio;
    bool playable = false;
    while (!playable && probe.Next(audio)) playable = !audio.empty();
    if (!playable) return std::nullopt;
    l.audioBytes = payload.size();
    return l;
}

}  // namespace zel
