// The kit's own WAVE reader and MP3 frame scan, without a sound server.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "zelaudio/ZelAudio.h"
#include "zelaudio/ZelSource.h"

namespace {

// Read returns frames, not samples, hence the factor of the channel count when copying. The chunk
// holds 1000 frames, a short read adds only what arrived, and 0 ends the loop.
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

// The same eight samples serve all formats, so a stereo case holds four frames. The second read
// after Rewind shows that the source starts over from its first frame.
TEST_P(WaveFormats, DecodesEverySampleFormat) {
    const WaveCase c = GetParam();
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.999f, 0.125f, -0.75f};
    const auto file = testsupport::MakeWave(in, c.rate, c.channels, c.bits, c.isFloat);
    const auto layout = zel::ParseWave(file);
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

// Each tolerance lies just above one step of its format: 1/128 is about 0.0078 for 8 bits and
// 1/32768 about 0.00003 for 16 bits. Float samples are stored unchanged and must match exactly.
INSTANTIATE_TEST_SUITE_P(All, WaveFormats,
                         ::testing::Values(WaveCase{8, false, 1, 8000, 1.0 / 100}, WaveCase{16, false, 1, 48000, 1e-4},
                                           WaveCase{16, false, 2, 44100, 1e-4}, WaveCase{24, false, 2, 96000, 1e-6},
                                           WaveCase{32, false, 1, 22050, 1e-8}, WaveCase{32, true, 2, 48000, 0}));

// Each bad file differs from the accepted one in one respect. In the standard 44-byte header, byte
// 20 is the low byte of the format tag, byte 22 of the channel count and byte 34 of the bits per
// sample; format 6 is A-law.
TEST(WaveParse, RejectsWhatCannotBePlayed) {
    auto good = testsupport::MakeWave({0.1f, 0.2f}, 48000, 1, 16);
    ASSERT_TRUE(zel::ParseWave(good));
    auto bits12 = good;
    bits12[34] = 12;
    auto channels3 = good;
    channels3[22] = 3;
    auto alaw = good;
    alaw[20] = 6;
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {good.begin(), good.begin() + 20}, bits12, channels3, alaw,
        std::vector<uint8_t>(good.begin(), good.begin() + 36)};  // no data chunk
    for (const auto& b : bad) EXPECT_FALSE(zel::ParseWave(b));
}

TEST(WaveParse, SkipsOtherChunksAndTakesWhatATruncatedFileHas) {
    auto w = testsupport::MakeWave({0.1f, 0.2f, 0.3f, 0.4f}, 48000, 1, 16);
    // A "LIST" chunk before "data", odd-sized so the pad byte counts.
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Byte 36 is where the data chunk begins. The inserted 12 bytes (8 of header, 3 of content, 1
    // of padding) move its header to 48 and its samples to 56. Eight data bytes less the lost one
    // leave 7, cut down to 6, or three whole samples.
    w.insert(w.begin() + 36, list.begin(), list.end());
    w.pop_back();  // half a sample short
    const auto layout = zel::ParseWave(w);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->dataOffset, 56u);
    EXPECT_EQ(layout->dataBytes, 6u);
}

TEST(Mp3Scan, LengthIsExactForConstantAndVariableBitRates) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame not installed";
    testsupport::TempDir dir;
    const auto wav = dir / "in.wav";
    const auto samples = testsupport::NoiseSignal(2 * 44100, 3, 0.4f);  // 2 s
    const auto bytes = testsupport::MakeWave(samples, 44100, 1, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    // The options cover constant and variable bit rates, and tags in front of or behind the
    // frames, which must not be counted as sound.
    for (const std::string opts : {"-b 128", "-V 2", "-V 6 --id3v2-only --tt padded-title", "-b 64 --id3v1-only --tt t"}) {
        SCOPED_TRACE(opts);
        const auto mp3 = dir / "out.mp3";
        ASSERT_EQ(std::system(("lame --quiet " + opts + " '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);
        const auto file = testsupport::ReadBytes(mp3);
        const auto payload = zel::Mp3Payload(std::vector<uint8_t>(file.begin(), file.end()));
        const auto layout = zel::ScanMp3(payload);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->sampleRate, 44100u);
        EXPECT_EQ(layout->channels, 1u);
        auto source = zel::MakeMp3Source(payload, *layout);
        EXPECT_EQ(ReadAll(*source).size(), layout->totalFrames);  // the scan counts what decodes
        const double ms = 1000.0 * static_cast<double>(layout->totalFrames) / 44100;
        EXPECT_GE(ms, 2000.0);
        // An MP3 frame of 1152 samples lasts about 26.12 ms at 44100 Hz, so up to three extra
        // frames are allowed.
        EXPECT_LE(ms, 2000.0 + 3 * 26.2);  // delay and padding, whole frames
    }
}

TEST(Mp3Scan, NoFramesIsNoStream) {
    // An MP3 frame starts with a byte of 0xFF, which a run of 0x42 never contains.
    EXPECT_FALSE(zel::ScanMp3(zel::Mp3Payload(std::vector<uint8_t>(5000, 0x42))));
    EXPECT_FALSE(zel::ScanMp3(zel::Mp3Payload({})));
}

TEST(ZelVolume, FollowsTheCurve) {
    EXPECT_DOUBLE_EQ(ZelVolumeGain(0), 0.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(100), 1.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(250), 1.0);
    EXPECT_DOUBLE_EQ(ZelVolumeGain(-5), 0.0);
    // The curve is (10^x - 1) / 9 with x the volume over 100, so half volume gives about 0.24.
    // Volumes outside 0 to 100 are held at the ends.
    EXPECT_NEAR(ZelVolumeGain(50), (std::sqrt(10.0) - 1) / 9, 1e-12);
}

}  // namespace
