#pragma once
// Decoded sample sources behind the player: interleaved float frames at the stream's own
// rate and channel count. Not thread-safe; the player touches them under its loop lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/Mp3Frames.h"
#include "audio/WaveParser.h"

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

// A WAVE file the player can play: PCM 8/16/24/32-bit or 32-bit float, 1 or 2 channels,
// read as a file that may be cut short, its samples in whole frames; none otherwise.
std::optional<WaveLayout> ParsePlayableWave(std::span<const uint8_t> bytes);

// The sources read `bytes`, which must outlive them.
std::unique_ptr<ZelSource> MakeWaveSource(std::span<const uint8_t> bytes, const WaveLayout& layout);
std::unique_ptr<ZelSource> MakeMp3Source(std::span<const uint8_t> bytes, const Mp3Layout& layout);

// FLAC or Ogg (Vorbis, Opus) by their first bytes.
bool LooksLikeOtherAudio(std::span<const uint8_t> bytes);
// Any file libsndfile decodes (FLAC, Ogg Vorbis, Opus, WAVE kinds of every sort), with more
// than two channels folded into two; none, with the reason in `why`, when it cannot.
std::unique_ptr<ZelSource> MakeSndfileSource(std::span<const uint8_t> bytes, std::string* why = nullptr);

// An effect's decoder for its bytes: `owned` (kept in the result) or the caller's `view`.
// `format`: kZelStreamWave, kZelStreamMp3, kZelStreamOther or kZelStreamAutodetect.
struct EffectSource {
    std::unique_ptr<ZelSource> source;  // none: `why` says what is wrong
    std::vector<uint8_t> owned;
    int32_t format = 0;  // what it turned out to be
    std::string why;
};
EffectSource MakeEffectSource(std::vector<uint8_t> owned, std::span<const uint8_t> view, int32_t format);

// Reads the file as the player would and says why it could not play it; none when it can.
// Reads and decodes headers: never on the UI thread.
std::optional<std::string> WhyNotPlayable(const std::filesystem::path& path, size_t maxBytes = size_t{256} << 20);

}  // namespace zel
