// The MP3 decoding thread: the samples it writes, where it stops, what it posts, and that
// its temporary files are gone on every path. MP3 files are made with lame at test time.

#include <fcntl.h>
#include <mad.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "Mp3Fixtures.h"
#include "audio/ZelSource.h"
#include "download/CLibmadDecoder.h"
#include "download/CWaveFile.h"
#include "download/PrepareDeviceImage.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Collects the decoder's one completion.
struct Completion {
    // Guards the four fields below it: the post arrives on the decoding thread while the test
    // waits on its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DecoderResult> result;
    // Counted apart from the result, since a second post would overwrite the first and leave no
    // other trace.
    int calls = 0;
    int niceness = 0;

    // The callback keeps a bare pointer to this object, so it must outlive every post that can
    // still come. The tests wait for the result, reset the decoder first, or declare the
    // completion outside the decoder's scope.
    CLibmadDecoder::Poster Poster() {
        return [this](DecoderResult r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
            ++calls;
            // Linux keeps a nice value for each thread, and PRIO_PROCESS accepts a thread id. It
            // has to be read here, inside the callback, because this is the only test code that
            // runs on the decoding thread.
            niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            changed.notify_all();
        };
    }
    // Returns a copy of the result, or nothing once the timeout has passed. The predicate is
    // checked before sleeping, so a post that came before this call is not missed, and a spurious
    // wakeup does not end the wait.
    std::optional<DecoderResult> Wait(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [this] { return result.has_value(); });
        return result;
    }
};

// A decoding of its own with libmad's low-level calls over the whole file: 16 bits by
// rounding, clipping and shifting, times the multiplier toward zero, until 15 s are in.
std::vector<uint8_t> ReferenceSamples(const std::filesystem::path& mp3, float multiplier, bool& truncated) {
    std::vector<unsigned char> bytes = testsupport::ReadBytes(mp3);
    // libmad reads a little past the end of a frame. Without these zero bytes it would report the
    // buffer as too short at the last frame and that frame's samples would be lost.
    bytes.resize(bytes.size() + MAD_BUFFER_GUARD, 0);
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, bytes.data(), bytes.size());
    std::vector<uint8_t> out;
    uint64_t count = 0;
    truncated = false;
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            // Recoverable errors, such as lost sync or a bad checksum, leave the stream ready to
            // try the next frame. Any other error ends the loop, and running out of input is one
            // of those, since the whole file is already in the buffer.
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        const mad_pcm& pcm = synth.pcm;
        for (unsigned i = 0; i < pcm.length; ++i)
            for (unsigned c = 0; c < pcm.channels; ++c) {
                // libmad samples have 28 fractional bits, so a 16-bit step is 1 << 13 and adding
                // half a step turns the shift into rounding. A sample of 12288, one and a half
                // steps, becomes 16384 and then 2.
                int64_t v = pcm.samples[c][i] + (1 << 12);
                // The clamp comes before the shift and gives exactly the 16-bit range: full scale,
                // 1 << 28, is cut to (1 << 28) - 1 and ends as 32767, while the lower limit ends
                // as -32768.
                v = std::clamp<int64_t>(v, -(1 << 28), (1 << 28) - 1) >> 13;
                // The cast drops the fraction toward zero: at 0.5 a value of -3 gives -1, where a
                // right shift would give -2. The byte comparison depends on this.
                const auto s = static_cast<int16_t>(static_cast<float>(v) * multiplier);
                // Low byte first, as in the data of a WAV file, so the result can be compared with
                // the file's bytes directly.
                out.push_back(static_cast<uint8_t>(s));
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            }
        count += pcm.length;
        // Tested after a whole frame has been written, on whole seconds per channel. At 44,100 Hz
        // with frames of 1152 samples, 574 frames give 661,248 and go on; the 575th gives 662,400,
        // which divides to 15 and stops, 900 samples past the mark.
        if (count / pcm.samplerate >= 15) {
            truncated = true;
            break;
        }
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    return out;
}

// The encoded files are made once for the suite and shared, while each test gets a temporary
// folder of its own. What is found in that folder therefore comes from the test itself and not
// from the fixtures.
class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures = new TempDir;
        // Without lame both paths stay empty, which SetUp reads as the sign to skip. The same
        // check covers an encoding that yielded no path.
        if (!dltest::HaveLame()) return;
        ten = dltest::MakeMp3(fixtures->Path(), "ten.mp3", 10);
        sixty = dltest::MakeMp3(fixtures->Path(), "sixty.mp3", 60);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        if (ten.empty() || sixty.empty()) GTEST_SKIP() << "lame not installed";
    }

    static inline TempDir* fixtures = nullptr;
    static inline std::filesystem::path ten, sixty;
    // Must be declared before tmpdir, whose initializer takes this folder's path; members are
    // initialised in the order of their declaration.
    TempDir tmp;
    dltest::ScopedTmpDir tmpdir{tmp.Path()};
};

// Follows one load through its stages: decoding to a WAV file in the source's format, conversion
// of that file to the card's image, then removal. Each stage uses the file left by the one before,
// so the order matters.
TEST_F(DecoderTest, TenSecondsDecodeWholeAtTheFilesFormatAndBecomeTenSecondsAt48k) {
    CLibmadDecoder decoder;
    Completion done;
    ASSERT_TRUE(decoder.StartDecode(ten, 1.0f, done.Poster()));
    const auto result = done.Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->truncated, 0);
    // An id of 0 means the calling thread here, and a higher nice value means a lower priority.
    EXPECT_GT(done.niceness, ::getpriority(PRIO_PROCESS, 0)) << "decoding runs below the user interface";

    // The WAV file: a private temporary file in TMPDIR holding the file's own format.
    EXPECT_EQ(result->wavPath.parent_path(), tmp.Path());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(result->wavPath.filename().string().rfind("ZelWavForm", 0), 0u);
    struct stat st{};
    ASSERT_EQ(::stat(result->wavPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CWaveFile wave;
    ASSERT_TRUE(wave.Open(result->wavPath));
    EXPECT_EQ(wave.Format().samplesPerSec, 44100u);
    EXPECT_EQ(wave.Format().channels, 2u);
    EXPECT_EQ(wave.Format().avgBytesPerSec, 44100u * 4);
    // Stereo 16-bit audio takes 4 bytes a sample frame, 176,400 bytes a second, so ten seconds are
    // about 1,764,000 bytes. The tolerance leaves room for a tenth of a second.
    EXPECT_NEAR(wave.DataSize() / (44100.0 * 4), 10.0, 0.1);
    wave.Close();

    const auto image = PrepareDeviceImage(result->wavPath, false);
    ASSERT_TRUE(image);
    // The image has a 44-byte header and 48,000 two-byte samples a second. The tolerance of 9,600
    // bytes also shows that no silence was added: the 24,576 bytes seen with the flag set to true
    // would be 0.256 s too many.
    EXPECT_NEAR((image->size() - 44) / 96000.0, 10.0, 0.1);

    // Resetting after a finished decoding leaves its WAV file in place; only RemoveWavFile deletes
    // it here.
    decoder.ResetDecoder();
    EXPECT_EQ(dltest::TempFilesIn(tmp.Path()).size(), 1u) << "the WAV file stays until it is taken";
    decoder.RemoveWavFile();
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

TEST_F(DecoderTest, SixtySecondsStopJustAfterFifteenAndTheImageHoldsExactlyFifteen) {
    CLibmadDecoder decoder;
    Completion done;
    ASSERT_TRUE(decoder.StartDecode(sixty, 1.0f, done.Poster()));
    const auto result = done.Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->truncated, 1);
    // The count is per channel, not per stored value. An MPEG-1 Layer III frame holds 1152
    // samples, so stopping at the frame that crosses 661,500 can overshoot by at most 1151.
    EXPECT_GE(decoder.DecodedSamples(), 15u * 44100);
    EXPECT_LT(decoder.DecodedSamples(), 15u * 44100 + 1152) << "stopped at the frame that reached 15 s";
    const auto image = PrepareDeviceImage(result->wavPath, true);
    ASSERT_TRUE(image);
    // Offset 40 holds the size of the sample data. The decoder's overshoot of part of a frame has
    // been cut away, leaving exactly 1,440,000 bytes.
    EXPECT_EQ(ReadLe32(image->data() + 40), 15u * 96000);
    // The 24,576 bytes of silence lengthen the image but are not counted in the size field checked
    // above.
    EXPECT_EQ(image->size(), 44u + 15 * 96000 + 24576);
    EXPECT_EQ(done.calls, 1);
}

// The samples, byte for byte, against a decoding of our own, at half loudness, up to the
// frame that reaches 15 s.
TEST_F(DecoderTest, SamplesMatchAnIndependentDecodingWithTheMultiplier) {
    for (const auto& file : {sixty}) {
        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(file, 0.5f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        bool truncated = false;
        const auto expected = ReferenceSamples(file, 0.5f, truncated);
        EXPECT_EQ(result->truncated, truncated ? 1 : 0);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        // An assertion that stops the test, because the comparison below reads as many bytes from
        // the WAV file as the expected samples have.
        ASSERT_EQ(wave.DataSize(), expected.size()) << file;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wave.Samples().begin())) << file;
    }
}

// A large ID3v2 tag full of bytes that look like frame headers is no audio.
TEST_F(DecoderTest, AnId3v2TagAtTheStartIsSkipped) {
    // The tag header: the marker, version 3 with revision 0, and no flags. Four size bytes follow.
    std::vector<unsigned char> tagged = {'I', 'D', '3', 3, 0, 0};
    const uint32_t body = 300000;
    // ID3v2 sizes carry seven bits in each byte, highest first, so that no size byte can look like
    // frame sync. 300,000 is written as 0, 18, 39, 96: 18 * 16384 + 39 * 128 + 96.
    for (int shift : {21, 14, 7, 0}) tagged.push_back(static_cast<unsigned char>((body >> shift) & 0x7F));
    uint32_t x = 7;
    for (uint32_t i = 0; i < body; ++i) {
        x = x * 1664525u + 1013904223u;
        // Every 97th byte starts the pair FF FB, the beginning of an MPEG-1 Layer III header,
        // which makes 3,093 false starts in the tag. The other bytes come from a generator with a
        // fixed start value, so each run sees the same tag.
        tagged.push_back(i % 97 == 0 ? 0xFF : i % 97 == 1 ? 0xFB : static_cast<unsigned char>(x >> 24));
    }
    const auto plain = testsupport::ReadBytes(ten);
    tagged.insert(tagged.end(), plain.begin(), plain.end());
    testsupport::WriteBytes(fixtures->Path() / "tagged.mp3", tagged);

    std::vector<uint8_t> decoded[2];
    int i = 0;
    for (const auto& file : {ten, fixtures->Path() / "tagged.mp3"}) {
        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(file, 1.0f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        decoded[i++].assign(wave.Samples().begin(), wave.Samples().end());
    }
    EXPECT_EQ(decoded[0].size(), decoded[1].size());
    // Compared as one boolean, so a failure does not print the contents of both vectors.
    EXPECT_TRUE(decoded[0] == decoded[1]);
}

// lame puts an info frame first and surrounds the audio with its delay and padding; the
// key gets the audio as encoded, as the player plays it: as many samples as went in, the
// first of them at once.
TEST_F(DecoderTest, AnEncodersDelayAndPaddingAreLeftOut) {
    // One mono file at a constant bit rate and one stereo file at a variable one, so the info
    // frame is met in both kinds of stream.
    const struct {
        uint16_t channels;
        std::string options;
    } cases[] = {{1, "-b 128"}, {2, "-V 2"}};
    // The arithmetic gives exactly 52,920 samples. That is no multiple of 1152, so the encoder has
    // to fill up its last frame and there is padding to remove.
    constexpr uint32_t kRate = 44100, kFrames = kRate * 6 / 5;  // 1.2 s
    const auto original = testsupport::PatternedNoise(kFrames, kRate, 5, 0.4f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::vector<float> interleaved;
        // Each channel carries the same signal, so the first channel can be compared with the
        // original in the stereo case too.
        for (float v : original)
            for (uint16_t ch = 0; ch < c.channels; ++ch) interleaved.push_back(v);
        const auto wav = fixtures->Path() / "gapless.wav", mp3 = fixtures->Path() / "gapless.mp3";
        testsupport::WriteBytes(wav, testsupport::MakeWave(interleaved, kRate, c.channels, 16));
        ASSERT_EQ(std::system(("lame --quiet " + c.options + " '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);

        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(mp3, 1.0f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        ASSERT_EQ(wave.Format().channels, c.channels);
        const auto bytes = wave.Samples();
        std::vector<float> first;  // the first channel
        // Steps over one sample frame at a time, 2 bytes for mono and 4 for stereo, and so picks
        // the first channel. The cast restores the sign: bytes FF FF join to 65535 and become -1.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2u * c.channels)
            first.push_back(static_cast<float>(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
        EXPECT_EQ(decoder.DecodedSamples(), kFrames);
        EXPECT_EQ(first.size(), kFrames);
        // The right length alone could still hide a shift, with silence in front and the end cut
        // off. The best match within 3000 samples must therefore be at no offset at all.
        EXPECT_EQ(testsupport::BestLag(first, original, 3000), 0) << "no silence from the encoder's delay in front";
        decoder.RemoveWavFile();
    }
}

// The player's source and the card's WAV file from one decoder: the same samples, one 16-bit
// step apart at most (floats against rounded 16 bits), in every kind of file. A tag that
// claims more delay and padding than the file holds is believed by neither.
TEST_F(DecoderTest, ThePlayerAndTheCardGetTheSameSamples) {
    const struct {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        std::string options;
        bool bogusTag;
    } cases[] = {
        {"vbr, both id3 tags", 44100, 2, "-V 2 --add-id3v2 --tt title", false},
        {"cbr mono", 22050, 1, "-b 64", false},
        {"no info frame", 44100, 2, "-b 128 -t", false},
        {"8 kHz", 8000, 1, "-V 2", false},
        {"tag beyond the file", 44100, 1, "-b 128", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file with the altered tag is kept to 4,410 samples, so that the largest values the
        // tag can hold exceed it. The others last 1.2 s.
        const uint32_t frames = c.bogusTag ? c.rate / 10 : c.rate * 6 / 5;
        std::vector<float> interleaved;
        for (float v : testsupport::NoiseSignal(frames, 3, 0.4f))
            for (uint16_t ch = 0; ch < c.channels; ++ch) interleaved.push_back(v);
        const auto wav = fixtures->Path() / "same.wav", mp3 = fixtures->Path() / "same.mp3";
        testsupport::WriteBytes(wav, testsupport::MakeWave(interleaved, c.rate, c.channels, 16));
        ASSERT_EQ(std::system(("lame --quiet " + c.options + " '" + wav.string() + "' '" + mp3.string() + "'").c_str()), 0);
        auto file = testsupport::ReadBytes(mp3);
        if (c.bogusTag) {
            // Delay and padding of 4095 each in the LAME tag of a 0.1 s file.
            const auto lame = std::search(file.begin(), file.end(), std::begin("LAME"), std::end("LAME") - 1);
            ASSERT_NE(lame, file.end());
            // The two counts are 12 bits each, packed into three bytes that begin 21 bytes after
            // the encoder's name. All bits set reads as 4095 and 4095, together 8,190 samples
            // against 4,410 encoded.
            std::fill_n(lame + 21, 3, 0xFF);
            testsupport::WriteBytes(mp3, file);
        }

        const auto payload = zel::Mp3Payload(std::vector<uint8_t>(file.begin(), file.end()));
        const auto layout = zel::ScanMp3(payload);
        ASSERT_TRUE(layout);
        auto source = zel::MakeMp3Source(payload, *layout);
        // The 1000 spare values give the source room to deliver more than its layout promises;
        // with an exact buffer an excess would go unseen.
        std::vector<float> played(layout->totalFrames * c.channels + 1000);
        // Read returns sample frames, so the count is multiplied by the channels to get the number
        // of values.
        played.resize(source->Read(played) * c.channels);
        EXPECT_EQ(played.size(), layout->totalFrames * c.channels);

        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(mp3, 1.0f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        EXPECT_EQ(wave.Format().channels, c.channels);
        const auto bytes = wave.Samples();
        // Two bytes in the WAV file for each float played. The loop below indexes both by the same
        // counter and relies on this.
        ASSERT_EQ(bytes.size(), played.size() * 2);
        if (!c.bogusTag && c.options.find("-t") == std::string::npos) {
            EXPECT_EQ(played.size(), frames * c.channels) << "exactly the encoded audio";
        }
        int worst = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            const int card = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            const int player = static_cast<int>(std::lround(played[i] * 32768.0f));
            worst = std::max(worst, std::abs(card - player));
        }
        EXPECT_LE(worst, 1);
        wave.Close();
        decoder.RemoveWavFile();
    }
}

// A WAVE file is a WAVE file whatever it is called: by its content, as the player decides,
// it is read with the player's WAVE reader, not searched for MPEG frames. Its samples reach
// the WAV file in its own format, scaled; one the player cannot play fails as a decoding.
TEST(WaveNamedMp3, IsReadAsTheWaveItIs) {
    // A plain test without the DecoderTest fixture: the waves are built in memory, so it runs
    // where lame is not installed.
    TempDir tmp;
    dltest::ScopedTmpDir tmpdir{tmp.Path()};
    const struct {
        const char* name;
        uint32_t rate;
        uint16_t channels, bits;
        double seconds;
        int32_t truncated;
    } cases[] = {
        {"16-bit stereo", 44100, 2, 16, 1.2, 0},
        {"24-bit mono", 22050, 1, 24, 0.7, 0},
        {"float stereo", 48000, 2, 32, 0.5, 0},
        {"20 s", 8000, 1, 16, 20.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = static_cast<uint32_t>(c.rate * c.seconds);
        std::vector<float> interleaved;
        for (float v : testsupport::NoiseSignal(frames, 5, 0.5f))
            for (uint16_t ch = 0; ch < c.channels; ++ch) interleaved.push_back(ch ? -v : v);
        // The second channel is the first one negated, so swapped or duplicated channels would
        // show up in the comparison. Only the 32-bit case is written as floats.
        const auto file = testsupport::MakeWave(interleaved, c.rate, c.channels, c.bits, c.bits == 32);
        const auto path = tmp / "looks like.mp3";
        testsupport::WriteBytes(path, file);

        const auto layout = zel::ParsePlayableWave(file);
        ASSERT_TRUE(layout && zel::LooksLikeWave(file)) << "what the player plays";
        auto source = zel::MakeWaveSource(file, *layout);
        // Holds at most 15 s, as the decoder does: the 20 s case has 160,000 frames but only
        // 120,000 are read. Shorter files are read whole.
        std::vector<float> played(std::min<size_t>(frames, c.rate * 15u) * c.channels);
        played.resize(source->Read(played) * c.channels);

        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(path, 0.5f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        EXPECT_EQ(result->truncated, c.truncated);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        EXPECT_EQ(wave.Format().channels, c.channels);
        EXPECT_EQ(wave.Format().samplesPerSec, c.rate);
        const auto bytes = wave.Samples();
        ASSERT_EQ(bytes.size(), played.size() * 2) << "the whole file, or 15 s of it";
        int worst = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            const int card = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            const auto full = static_cast<int>(std::clamp(std::lround(played[i] * 32768.0f), -32768L, 32767L));
            // Repeats the decoder's order of steps: round to 16 bits, clip, then scale and drop
            // the fraction. A value of 3 at half loudness gives 1; scaling before rounding would
            // give 2. That is why no difference is allowed here.
            worst = std::max(worst, std::abs(card - static_cast<int>(static_cast<float>(full) * 0.5f)));
        }
        EXPECT_EQ(worst, 0);
        wave.Close();
        decoder.RemoveWavFile();
    }

    // A WAVE the player refuses (ADPCM here) is no MP3 either: nothing decoded.
    auto adpcm = testsupport::MakeWave(std::vector<float>(8000, 0.25f), 8000, 1, 16);
    // Offset 20 is the low byte of the format code in the header; 1 is plain PCM and 2 is
    // Microsoft ADPCM. The samples themselves are unchanged.
    adpcm[20] = 2;
    ASSERT_FALSE(zel::ParsePlayableWave(adpcm));
    testsupport::WriteBytes(tmp / "adpcm.mp3", adpcm);
    CLibmadDecoder decoder;
    Completion done;
    // Starting succeeds even for a file that cannot be decoded; the failure arrives later as
    // status 0 in the completion.
    ASSERT_TRUE(decoder.StartDecode(tmp / "adpcm.mp3", 1.0f, done.Poster()));
    const auto result = done.Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    decoder.ResetDecoder();
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

// FLAC, Ogg Vorbis and Opus files (as their own tools write them) load with the samples the
// player plays of them, at their own rate and channel count.
TEST(OtherFormats, LoadAsThePlayerPlaysThem) {
    TempDir tmp;
    dltest::ScopedTmpDir tmpdir{tmp.Path()};
    std::vector<float> stereo;
    // One second of noise, with the second channel negated to keep the two apart.
    for (float v : testsupport::NoiseSignal(44100, 5, 0.5f)) {
        stereo.push_back(v);
        stereo.push_back(-v);
    }
    const auto wav = tmp / "source.wav";
    testsupport::WriteBytes(wav, testsupport::MakeWave(stereo, 44100, 2, 16));
    const struct {
        const char* file;
        std::string command;
        uint32_t rate;
    } cases[] = {
        {"one.flac", "sox '" + wav.string() + "' '" + (tmp / "one.flac").string() + "'", 44100},
        {"one.ogg", "sox '" + wav.string() + "' '" + (tmp / "one.ogg").string() + "'", 44100},
        {"one.opus", "opusenc --quiet '" + wav.string() + "' '" + (tmp / "one.opus").string() + "'", 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(std::system((c.command + " 2>/dev/null").c_str()), 0) << c.command;
        const auto bytes = testsupport::ReadBytes(tmp / c.file);
        const auto source = zel::MakeSndfileSource(bytes);
        ASSERT_TRUE(source);
        // All three files are stereo, so there are two values for each frame.
        std::vector<float> played(source->TotalFrames() * 2);
        played.resize(source->Read(played) * 2);
        // The encoders may change the length slightly, so a hundredth of a second is allowed. Opus
        // decodes at 48,000 Hz although the source has 44,100, which is why the time is compared
        // and not the count.
        EXPECT_NEAR(static_cast<double>(played.size()) / 2 / c.rate, 1.0, 0.01);

        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(tmp / c.file, 1.0f, done.Poster()));
        const auto result = done.Wait();
        ASSERT_TRUE(result && result->status == 1);
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(result->wavPath));
        EXPECT_EQ(wave.Format().channels, 2);
        EXPECT_EQ(wave.Format().samplesPerSec, c.rate);
        const auto samples = wave.Samples();
        ASSERT_EQ(samples.size(), played.size() * 2);
        int worst = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            const int card = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
            // The played value is rounded and clipped to the 16-bit range first, since a lossy
            // format can overshoot full scale. A difference of one step is accepted.
            worst = std::max(worst, std::abs(card - static_cast<int>(std::clamp(std::lround(played[i] * 32768.0f), -32768L, 32767L))));
        }
        EXPECT_LE(worst, 1);
        wave.Close();
        decoder.RemoveWavFile();
    }
}

// Nothing decodable: status 0, and no temporary file is left.
TEST_F(DecoderTest, FilesWithoutAudioPostStatusZeroAndLeaveNothing) {
    testsupport::WriteBytes(fixtures->Path() / "text.mp3", std::vector<unsigned char>(5000, 'a'));
    testsupport::WriteBytes(fixtures->Path() / "empty.mp3", {});
    std::filesystem::create_directories(fixtures->Path() / "folder.mp3");
    const auto fifo = fixtures->Path() / "fifo.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: must not hold the thread
    const auto unreadable = fixtures->Path() / "unreadable.mp3";
    std::filesystem::copy_file(ten, unreadable);
    // Removing the permissions makes opening fail for an ordinary user, which gives a file that
    // exists but cannot be read.
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    for (const char* name : {"text.mp3", "empty.mp3", "missing.mp3", "folder.mp3", "fifo.mp3", "unreadable.mp3"}) {
        if (std::string(name) == "unreadable.mp3" && ::geteuid() == 0) continue;  // root reads it anyway
        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(fixtures->Path() / name, 1.0f, done.Poster())) << name;
        // A thread held up by the pipe would post nothing, so the wait is limited to 5 s and an
        // empty result fails the test.
        const auto result = done.Wait(5s);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 0) << name;
        EXPECT_TRUE(result->wavPath.empty());
        decoder.ResetDecoder();
        EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty()) << name;
    }
}

// Stopped early (the window gone before decoding ended): nothing posted, nothing left.
TEST_F(DecoderTest, AResetOrDestructionDuringDecodingLeavesNoFile) {
    {
        CLibmadDecoder decoder;
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(sixty, 1.0f, done.Poster()));
        // Once this returns, the temporary file must already be gone and no post may follow; the
        // checks below run at once, without waiting.
        decoder.ResetDecoder();
        EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
        EXPECT_EQ(done.calls, 0);
    }
    {
        // Declared outside the decoder's scope, so the callback's target still exists while the
        // decoder is destroyed with its thread possibly at work.
        Completion done;
        {
            CLibmadDecoder decoder;
            ASSERT_TRUE(decoder.StartDecode(sixty, 1.0f, done.Poster()));
        }
        EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
    }
    {
        // A result nobody took is removed with the decoder.
        CLibmadDecoder decoder;
        // Destroyed before the decoder, which does no harm here because the only post has already
        // been waited for.
        Completion done;
        ASSERT_TRUE(decoder.StartDecode(ten, 1.0f, done.Poster()));
        ASSERT_TRUE(done.Wait());
    }
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

TEST_F(DecoderTest, NoTemporaryFolderMeansNoStart) {
    // Takes the place of the fixture's folder for this test; the path named is never created, so
    // no temporary file can be opened there.
    dltest::ScopedTmpDir missing(tmp.Path() / "no-such-folder");
    CLibmadDecoder decoder;
    Completion done;
    EXPECT_FALSE(decoder.StartDecode(ten, 1.0f, done.Poster()));
    // Nothing is expected to arrive, so this runs for its full 100 ms; a short timeout keeps the
    // test quick.
    EXPECT_FALSE(done.Wait(100ms));
}

}  // namespace
