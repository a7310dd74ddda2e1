// The kit's own WAVE reader and MP3 frame scan, without a sound server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "audio/ZelAudio.h"
#include "audio/StreamSamples.h"
#include "audio/ZelSource.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

std::vector<float> ReadAll(zel::ZelSource& s) {
    std::vector<float> out, chunk(1000 * s.Channels());
    while (size_t n = s.Read(chunk)) out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n * s.Channels()));
    return out;
}

struct WaveCase {
    uint16_t bits;
    bool isFloat;
    uint16_t channels;
    uint32_t rate;
    double tolerance;
};

class WaveFormats : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveFormats, DecodesEverySampleFormat) {
    const WaveCase c = GetParam();
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.999f, 0.125f, -0.75f};
    const auto file = testsupport::MakeWave(in, c.rate, c.channels, c.bits, c.isFloat);
    const auto layout = zel::ParsePlayableWave(file);
    ASSERT_TRUE(layout);
    auto source = zel::MakeWaveSource(file, *layout);
    EXPECT_EQ(source->SampleRate(), c.rate);
    EXPECT_EQ(source->Channels(), c.channels);
    EXPECT_EQ(source->TotalFrames(), in.size() / c.channels);
    const auto out = ReadAll(*source);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], c.tolerance) << i;
    source->Rewind();
    EXPECT_EQ(ReadAll(*source).size(), in.size());
}

INSTANTIATE_TEST_SUITE_P(All, WaveFormats,
                         ::testing::Values(WaveCase{8, false, 1, 8000, 1.0 / 100}, WaveCase{16, false, 1, 48000, 1e-4},
                                           WaveCase{16, false, 2, 44100, 1e-4}, WaveCase{24, false, 2, 96000, 1e-6},
                                           WaveCase{32, false, 1, 22050, 1e-8}, WaveCase{32, true, 2, 48000, 0}));

TEST(WaveParse, RejectsWhatCannotBePlayed) {
    auto good = testsupport::MakeWave({0.1f, 0.2f}, 48000, 1, 16);
    ASSERT_TRUE(zel::ParsePlayableWave(good));
    auto bits12 = good;
    bits12[34] = 12;
    auto channels3 = good;
    channels3[22] = 3;
    auto alaw = good;
    alaw[20] = 6;
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {good.begin(), good.begin() + 20}, bits12, channels3, alaw,
        std::vector<uint8_t>(good.begin(), good.begin() + 36)};  // no data chunk
    for (const auto& b : bad) EXPECT_FALSE(zel::ParsePlayableWave(b));
}

TEST(WaveParse, SkipsOtherChunksAndTakesWhatATruncatedFileHas) {
    auto w = testsupport::MakeWave({0.1f, 0.2f, 0.3f, 0.4f}, 48000, 1, 16);
    // A "LIST" chunk before "data", odd-sized so the pad byte counts.
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    w.insert(w.begin() + 36, list.begin(), list.end());
    w.pop_back();  // half a sample short
    const auto layout = zel::ParsePlayableWave(w);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->dataOffset, 56u);
    EXPECT_EQ(layout->dataBytes, 6u);
}

bool HaveLame() { return std::system("command -v lame >/dev/null 2>&1") == 0; }

// Encodes `samples` (mono) with lame at test time; the MP3 payload, ready for the scan.
std::vector<uint8_t> Encode(const testsupport::TempDir& dir, const std::vector<float>& samples, uint32_t rate,
                            const std::string& options) {
    const auto wav = dir / "in.wav", mp3 = dir / "out.mp3";
    const auto bytes = testsupport::MakeWave(samples, rate, 1, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    if (std::system(("lame --quiet " + options + " '" + wav.string() + "' '" + mp3.string() + "'").c_str()) != 0)
        return {};
    const auto file = testsupport::ReadBytes(mp3);
    return zel::Mp3Payload(std::vector<uint8_t>(file.begin(), file.end()));
}

// Encoders put an info frame first and surround the audio with their delay and padding;
// with the encoder's tag honoured the file decodes to exactly its audio: the same number of
// samples, the first of them at once. Untagged files, ID3 tags and both bit-rate modes too.
TEST(Mp3Scan, DecodesExactlyTheEncodedAudio) {
    if (!HaveLame()) GTEST_SKIP() << "lame not installed";
    testsupport::TempDir dir;
    const struct {
        uint32_t rate;
        std::string options;
        bool gapless;
    } cases[] = {
        {44100, "-b 128", true},
        {44100, "-V 2 --id3v2-only --tt padded-title", true},
        {44100, "-b 64 --id3v1-only --tt t", true},
        {22050, "-V 2", true},
        {8000, "-V 2", true},
        {44100, "-b 128 -t", false},  // no info frame: delay and padding stay in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + c.options);
        const uint32_t frames = c.rate * 6 / 5;  // 1.2 s
        const auto original = testsupport::NoiseSignal(frames, 7, 0.4f);
        const auto payload = Encode(dir, original, c.rate, c.options);
        ASSERT_FALSE(payload.empty());
        const auto layout = zel::ScanMp3(payload);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->sampleRate, c.rate);
        EXPECT_EQ(layout->channels, 1u);
        auto source = zel::MakeMp3Source(payload, *layout);
        const auto decoded = ReadAll(*source);
        EXPECT_EQ(decoded.size(), layout->totalFrames);  // the scan counts what is handed out
        if (c.gapless) {
            EXPECT_EQ(layout->totalFrames, frames);
            EXPECT_EQ(testsupport::BestLag(decoded, original, 3000), 0);
        } else {
            EXPECT_GT(layout->totalFrames, frames);
            EXPECT_GT(testsupport::BestLag(decoded, original, 3000), 500);
        }
        source->Rewind();
        EXPECT_EQ(ReadAll(*source), decoded);
    }
}

// A damaged frame in the middle is left out without a sound, and the rest still plays.
TEST(Mp3Scan, DamagedFrameIsSkippedQuietly) {
    if (!HaveLame()) GTEST_SKIP() << "lame not installed";
    testsupport::TempDir dir;
    const auto original = testsupport::ToneSignal(44100, 440.0, 44100, 0.5f);
    auto payload = Encode(dir, original, 44100, "-b 128");
    ASSERT_FALSE(payload.empty());
    // Garbage over a stretch of frames in the middle, headers included.
    std::fill(payload.begin() + static_cast<long>(payload.size() / 2), payload.begin() + static_cast<long>(payload.size() / 2 + 1000), 0xFF);
    const auto layout = zel::ScanMp3(payload);
    ASSERT_TRUE(layout);
    auto source = zel::MakeMp3Source(payload, *layout);
    const auto decoded = ReadAll(*source);
    EXPECT_GT(decoded.size(), 44100u / 2);
    for (float v : decoded) ASSERT_LE(std::fabs(v), 0.75f);  // no burst of noise
}

// The seeds of the MP3 scan's fuzz target: 4 frames of 576 samples (8 kHz mono) after an
// info frame whose LAME tag says 576 samples of delay and 928 of padding.
std::vector<uint8_t> Seed(const char* name) {
    return testsupport::ReadBytes(std::filesystem::path(KORVANE_MP3_SEEDS) / name);
}

// Rewrites the tag's delay and padding (two 12-bit numbers 21 bytes into it).
std::vector<uint8_t> WithGapless(std::vector<uint8_t> file, uint32_t delay, uint32_t padding) {
    static const std::string lame = "LAME3";
    const auto at = std::search(file.begin(), file.end(), lame.begin(), lame.end());
    EXPECT_NE(at, file.end());
    if (at == file.end()) return file;
    at[21] = static_cast<uint8_t>(delay >> 4);
    at[22] = static_cast<uint8_t>((delay & 0xF) << 4 | padding >> 8);
    at[23] = static_cast<uint8_t>(padding & 0xFF);
    return file;
}

// The tag is believed while its cut (delay + the decoder's 529 at the start, padding - 529
// at the end) leaves a sample; past that the whole stream plays, and the scan always counts
// what the decoder hands on.
TEST(Mp3Scan, AGaplessTagThatWouldCutEverythingIsNotBelieved) {
    const struct {
        uint32_t delay, padding;
        uint64_t frames;
    } cases[] = {
        {576, 928, 800},    // as encoded
        {1000, 1300, 4},    // 1529 + 771 cut of 2304
        {1774, 0, 1},       // one sample left
        {1775, 0, 2304},    // would leave none
        {2000, 100, 2304},  // the delay alone runs past the end
        {4095, 4095, 2304},
    };
    const auto seed = Seed("vbr_id3v2.mp3");
    ASSERT_FALSE(seed.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE("delay " + std::to_string(c.delay) + ", padding " + std::to_string(c.padding));
        const auto payload = zel::Mp3Payload(WithGapless(seed, c.delay, c.padding));
        const auto layout = zel::ScanMp3(payload);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->totalFrames, c.frames);
        auto source = zel::MakeMp3Source(payload, *layout);
        EXPECT_EQ(ReadAll(*source).size(), c.frames);
    }
}

// Frame headers whose frames all fail to decode are nothing to play: refused by the scan.
TEST(Mp3Scan, FramesThatNeverDecodeAreNoStream) {
    const auto file = Seed("no_frame_decodes.mp3");
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(zel::ScanMp3(zel::Mp3Payload(file)));
    EXPECT_TRUE(zel::ScanMp3(zel::Mp3Payload(Seed("cbr_8k_mono.mp3")))) << "the same file undamaged";
}

TEST(Mp3Scan, NoFramesIsNoStream) {
    EXPECT_FALSE(zel::ScanMp3(zel::Mp3Payload(std::vector<uint8_t>(5000, 0x42))));
    EXPECT_FALSE(zel::ScanMp3(zel::Mp3Payload({})));
}

TEST(ZelVolume, FollowsTheCurve) {
    EXPECT_DOUBLE_EQ(ZelVolumeGain(0), 0.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(100), 1.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(250), 1.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(-5), 0.0);
    EXPECT_NEAR(ZelVolumeGain(50), (std::sqrt(10.0) - 1) / 9, 1e-12);
}

}  // namespace

// Every source in the stream's format: 48 kHz stereo, exactly as long as the source at that
// rate, with its sound where it was: a mono source on both channels as it is, another rate
// converted without shifting it in time.
namespace {

struct StreamCase {
    uint32_t rate;
    uint16_t channels;
};

class StreamFormat : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFormat, KeepsLengthLevelAndTiming) {
    const StreamCase c = GetParam();
    const uint32_t frames = c.rate * 7 / 10 + 3;  // not a whole number of anything
    const uint32_t clickAt = c.rate / 4;
    std::vector<float> mono = testsupport::ToneSignal(frames, 300, c.rate, 0.25f);
    for (uint32_t i = 0; i < 8; ++i) mono[clickAt + i] += 0.5f;  // a short click to find
    std::vector<float> interleaved;
    for (const float v : mono)
        for (uint16_t ch = 0; ch < c.channels; ++ch) interleaved.push_back(v);
    const auto file = testsupport::MakeWave(interleaved, c.rate, c.channels, 32, true);
    const auto layout = zel::ParsePlayableWave(file);
    ASSERT_TRUE(layout);
    zel::StreamSamples samples(zel::MakeWaveSource(file, *layout));
    const uint64_t expected = (uint64_t{frames} * 48000 + c.rate / 2) / c.rate;
    EXPECT_EQ(samples.TotalFrames(), expected);
    std::vector<float> out, chunk(2 * 777);
    while (size_t n = samples.Read(chunk)) out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(2 * n));
    ASSERT_EQ(out.size(), 2 * expected);
    std::vector<float> left(expected);
    for (size_t i = 0; i < expected; ++i) {
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
        left[i] = out[2 * i];
    }
    // The click where it was (its loudest sample is somewhere in its 8), and the tone at its level.
    const auto peak = std::max_element(left.begin(), left.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const double clickMs = (static_cast<double>(clickAt) + 3.5) * 1000 / c.rate;
    EXPECT_NEAR(static_cast<double>(peak - left.begin()) * 1000 / 48000, clickMs, (4.0 / c.rate + 2.0 / 48000) * 1000);
    double sum = 0;
    for (size_t i = expected / 2; i < expected / 2 + 4800; ++i) sum += double{left[i]} * left[i];
    EXPECT_NEAR(std::sqrt(sum / 4800), 0.25 / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(All, StreamFormat,
                         ::testing::Values(StreamCase{48000, 1}, StreamCase{48000, 2}, StreamCase{44100, 2},
                                           StreamCase{22050, 1}, StreamCase{32000, 1}, StreamCase{96000, 2}));

}  // namespace
