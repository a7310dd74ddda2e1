// Device images: a built-in effect scaled by the loudness, the WAV reader's chunk walk and
// format checks, and the conversion to 48 kHz mono 16-bit with libsoxr.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "audio/ZelSource.h"
#include "download/CWaveFile.h"
#include "download/DeviceImage.h"
#include "download/PrepareDeviceImage.h"
#include "effects/EffectWaves.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using testsupport::MakeWave;
using testsupport::TempDir;

// The low byte comes first. The OR is done in int, and the cast folds the upper half into
// negatives: bytes 0xFD 0xFF give 65533, which becomes -3. Nothing checks the range, so offset + 1
// must lie inside the vector.
int16_t SampleAt(const std::vector<uint8_t>& b, size_t offset) {
    return static_cast<int16_t>(b[offset] | b[offset + 1] << 8);
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t offset) {
    return ReadLe32(b.data() + offset);
}

// Dividing by 32768 loses nothing, since a float holds every 16-bit integer exactly. The tests
// rely on that: they expect the very same integers back from the finished file, including -32768
// and 32767.
std::vector<uint8_t> Mono16(std::initializer_list<int16_t> samples, uint32_t rate = 48000) {
    std::vector<float> f;
    for (int16_t s : samples) f.push_back(static_cast<float>(s) / 32768.0f);
    return MakeWave(f, rate, 1, 16);
}

TEST(BuiltinImage, SamplesAreScaledAndTruncatedTowardZeroHeaderUnchanged) {
    const auto wave = Mono16({3, -3, 1, -1, 32767, -32768, 0, 101, -101});
    // Volume 50 and master 100: every sample halved, toward zero.
    const auto half = BuildBuiltinImage(wave, LoudnessGain(50, 100));
    ASSERT_TRUE(half);
    ASSERT_EQ(half->size(), wave.size());
    EXPECT_TRUE(std::equal(wave.begin(), wave.begin() + 44, half->begin()));
    // Odd values of both signs pin the direction of rounding: -3 * 0.5 is -1.5 and must become -1,
    // where rounding down would give -2. 32767 becomes 16383 in the same way, and 1 and -1 both
    // vanish to 0.
    const int16_t expected[] = {1, -1, 0, 0, 16383, -16384, 0, 50, -50};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(SampleAt(*half, 44 + 2 * i), expected[i]) << i;
    // Master 0: silent but complete.
    const auto silent = BuildBuiltinImage(wave, LoudnessGain(100, 0));
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->size(), wave.size());
    EXPECT_TRUE(std::equal(wave.begin(), wave.begin() + 44, silent->begin()));
    EXPECT_TRUE(std::all_of(silent->begin() + 44, silent->end(), [](uint8_t b) { return b == 0; }));
    // Too short to hold a header.
    EXPECT_FALSE(BuildBuiltinImage(std::span(wave).first(43), 50));
}

// A whole built-in effect against a computation of its own: s * 0.5 truncated is s / 2.
TEST(BuiltinImage, WholeEffectAtHalfLoudness) {
    const auto resource = FindEffectWave(u"zcr_ccyx");
    ASSERT_TRUE(resource);
    // This copy is taken before the image is built, so the last check can tell whether building
    // wrote into the resource itself.
    const std::vector<uint8_t> wave(resource->begin(), resource->end());
    const auto image = BuildBuiltinImage(*resource, LoudnessGain(50, 100));
    ASSERT_TRUE(image);
    // Offset 40 holds the data size, so the image must end exactly where the effect's samples end.
    ASSERT_EQ(image->size(), U32At(wave, 40) + 44u);
    EXPECT_TRUE(std::equal(wave.begin(), wave.begin() + 44, image->begin()));
    size_t differ = 0;
    // Integer division in C++ also truncates toward zero, so s / 2 is the right reference for
    // negative samples too. Counting the differences gives one failure line instead of one for
    // each sample.
    for (size_t at = 44; at + 1 < image->size(); at += 2) differ += SampleAt(*image, at) != SampleAt(wave, at) / 2;
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(std::equal(resource->begin(), resource->end(), wave.begin())) << "the resource is not changed";
}

// Both arguments are percentages and so is the result: 50 of 50 gives 50 * 50 / 100 = 25, not a
// factor of 0.25.
TEST(BuiltinImage, LoudnessIsEffectVolumeTimesMaster) {
    EXPECT_DOUBLE_EQ(LoudnessGain(76, 100), 76.0);
    EXPECT_DOUBLE_EQ(LoudnessGain(50, 50), 25.0);
    EXPECT_DOUBLE_EQ(LoudnessGain(100, 0), 0.0);
}

// What a key holds: 1,400,000 bytes with the header. An image that does not fit loses the
// samples past the cut, and its header then counts exactly those it keeps; an image whose
// samples fit keeps its header and loses only padding.
TEST(KeyImage, AnImageOverTheCapIsCutWithAHeaderThatSaysSo) {
    constexpr uint32_t room = kKeyCapacityBytes - 44;  // 1,399,956 bytes: 14.58 s
    const auto longest = FindEffectWave(u"zcr_kq");
    ASSERT_TRUE(longest);
    const auto builtin = BuildBuiltinImage(*longest, LoudnessGain(76, 100));
    ASSERT_TRUE(builtin);
    // Guards the first case below: 1,464,000 bytes of samples are more than the room of 1,399,956,
    // so this effect really has to be cut. A shorter effect would make the case pass without
    // testing the cut.
    ASSERT_EQ(U32At(*builtin, 40), 1464000u) << "15.25 s";
    // 720,000 samples are 1,440,000 bytes, over the room even before padding is added.
    const auto fifteen = BuildImage(std::vector<int16_t>(15 * 48000, 7), true);
    // 690,000 samples are 1,380,000 bytes. With the header that leaves 19,956 bytes below the cap,
    // less than the padding needs, so only padding is lost and the header must stay as it was.
    const auto fitsWithPadding = BuildImage(std::vector<int16_t>(690000, 7), true);
    const auto small = BuildImage(std::vector<int16_t>(48000, 7), true);
    const struct {
        const char* name;
        DeviceImage image;
        bool cut;
        uint32_t data;
        size_t size;
    } cases[] = {
        {"zcr_kq", *builtin, true, room, kKeyCapacityBytes},
        {"15 s custom", fifteen, true, room, kKeyCapacityBytes},
        {"samples fit, padding does not", fitsWithPadding, false, 1380000, kKeyCapacityBytes},
        {"1 s custom", small, false, 96000, 44 + 96000 + kStandardPaddingBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FitImageToKey shortens its argument in place, so it works on a copy and c.image stays
        // whole for the comparisons below.
        DeviceImage image = c.image;
        EXPECT_EQ(FitImageToKey(image), c.cut);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(U32At(image, 40), c.data);
        // The RIFF size counts all that follows its own field, which is the 36 remaining header
        // bytes plus the samples. For a cut image that is 1,399,956 + 36 = 1,399,992.
        EXPECT_EQ(U32At(image, 4), c.data + 36);
        EXPECT_TRUE(std::equal(image.begin() + 44, image.end(), c.image.begin() + 44)) << "the samples are kept";
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4, c.image.begin()));
        // Together with the line above, this covers the whole header except bytes 4 to 7 and 40 to
        // 43. Those are the two size fields, the only ones a cut may rewrite.
        EXPECT_TRUE(std::equal(image.begin() + 8, image.begin() + 40, c.image.begin() + 8));
        // What the key holds parses as the WAVE file it claims to be.
        const auto parsed = zel::ParseWave(std::span(image).first(44 + c.data), zel::WaveExtent::kWhole);
        // The span handed to the parser stops after the last sample, so the padding of the uncut
        // images is not part of what is parsed.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->dataBytes, c.data);
    }
}

// ---- the WAV reader ------------------------------------------------------------------------

std::vector<uint8_t> Chunk(const char* id, std::vector<uint8_t> body) {
    std::vector<uint8_t> c(id, id + 4);
    // The size is taken before any pad byte is added, because RIFF does not count that byte in the
    // chunk's size.
    const auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(n >> (8 * i)));
    c.insert(c.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The three-byte LIST body used below declares 3 but takes
    // 8 + 3 + 1 = 12 bytes in the file, and a reader that skips only 11 would look for the next
    // chunk one byte too early.
    if (n & 1) c.push_back(0);
    return c;
}

// Builds the body of a fmt chunk, with two ways to spoil it: alignDelta shifts the block alignment
// away from channels * bits / 8, and size cuts the body short or extends it with zeros.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int alignDelta = 0,
                         size_t size = 16) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8 + alignDelta);
    std::vector<uint8_t> f;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The order of these calls is the field order of the format. The byte rate is computed from
    // the shifted alignment, so with a delta of 2 the two still agree (48000 * 6) and only the
    // alignment contradicts the channels and bits.
    put(tag, 2), put(channels, 2), put(rate, 4), put(rate * align, 4), put(align, 2), put(bits, 2);
    // A size of 14 drops the bits field, and 18 appends two zero bytes after it.
    f.resize(size, 0);
    return f;
}

// Joins finished chunks behind a RIFF header. sizeDelta changes only the declared size and never
// the bytes written, so a delta of 1 yields a complete file that claims one byte more than it has.
std::vector<uint8_t> Riff(std::vector<std::vector<uint8_t>> chunks, int sizeDelta = 0, const char* form = "WAVE") {
    std::vector<uint8_t> body(form, form + 4);
    for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    const auto n = static_cast<uint32_t>(static_cast<int64_t>(body.size()) + sizeDelta);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(WaveReader, ChunkWalkAndFormatChecks) {
    const std::vector<uint8_t> samples(400, 0x11);
    const auto data = Chunk("data", samples);
    const auto fmt = Fmt(1, 2, 44100, 16);
    std::vector<uint8_t> tooLong = Chunk("data", samples);
    // 400 is 0x190, and replacing its low byte makes 0x1FF, or 511. That is 111 bytes more than
    // follow.
    tooLong[4] = 0xFF;  // a data chunk that claims more than the file holds
    auto riffZero = Riff({Chunk("fmt ", fmt), data});
    // The declared size no longer covers even the four bytes of the form type, although all the
    // chunks are still there.
    std::fill_n(riffZero.begin() + 4, 4, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool ok;
    } cases[] = {
        {"plain", Riff({Chunk("fmt ", fmt), data}), true},
        {"data first, odd LIST chunk padded", Riff({Chunk("LIST", {1, 2, 3}), data, Chunk("fmt ", fmt)}), true},
        {"fmt with extra size", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8, 0, 18)), data}), true},
        {"32-bit", Riff({Chunk("fmt ", Fmt(1, 1, 48000, 32)), data}), true},
        {"RIFF size past the end", Riff({Chunk("fmt ", fmt), data}, 1), false},
        {"not WAVE", Riff({Chunk("fmt ", fmt), data}, 0, "AVI "), false},
        {"no fmt", Riff({data}), false},
        {"no data", Riff({Chunk("fmt ", fmt)}), false},
        {"data that does not fit", Riff({Chunk("fmt ", fmt), tooLong}), false},
        {"float", Riff({Chunk("fmt ", Fmt(3, 1, 48000, 32)), data}), false},
        {"extensible", Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 16)), data}), false},
        {"no channels", Riff({Chunk("fmt ", Fmt(1, 0, 48000, 16)), data}), false},
        {"three channels", Riff({Chunk("fmt ", Fmt(1, 3, 48000, 16)), data}), false},
        {"24-bit", Riff({Chunk("fmt ", Fmt(1, 2, 48000, 24)), data}), false},
        {"block alignment that disagrees", Riff({Chunk("fmt ", Fmt(1, 2, 48000, 16, 2)), data}), false},
        {"rate 0", Riff({Chunk("fmt ", Fmt(1, 2, 0, 16)), data}), false},
        {"short fmt", Riff({Chunk("fmt ", Fmt(1, 2, 48000, 16, 0, 14)), data}), false},
        {"header only", {'R', 'I', 'F', 'F'}, false},
        {"RIFF size too small for WAVE", riffZero, false},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseConvertibleWave(c.file);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
        // A wrong verdict has already been reported above. The contents are compared only where a
        // result exists and was expected, which also keeps an empty optional from being
        // dereferenced.
        if (parsed && c.ok) {
            // 400 bytes are a whole number of frames in each accepted format, so nothing may be
            // trimmed. The odd LIST chunk before the data must not shift the count either.
            EXPECT_EQ(parsed->data.size(), samples.size()) << c.name;
        }
    }
}

// The player and the converter share the reader but not its reading: the player plays a file
// cut short as far as it goes, the converter wants a whole file, in any chunk order.
TEST(WaveReader, ThePlayerTakesACutShortFileTheConverterAnyChunkOrder) {
    const std::vector<uint8_t> samples(400, 0x11);
    const auto fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
    auto cut = Riff({fmt, Chunk("data", samples)});
    // The header still claims 400 bytes of samples, but the file shrinks from 444 to 343 bytes,
    // which leaves 299. With 4-byte frames that makes 74 whole frames, the 296 bytes checked at
    // the end.
    cut.resize(cut.size() - 101);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool player, converter;
    } cases[] = {
        {"whole", Riff({fmt, Chunk("data", samples)}), true, true},
        {"cut short", cut, true, false},
        {"data before fmt", Riff({Chunk("data", samples), fmt}), false, true},
        {"float", Riff({Chunk("fmt ", Fmt(3, 1, 48000, 32)), Chunk("data", samples)}), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::ParsePlayableWave(c.file).has_value(), c.player) << c.name;
        EXPECT_EQ(ParseConvertibleWave(c.file).has_value(), c.converter) << c.name;
    }
    EXPECT_EQ(zel::ParsePlayableWave(cut)->dataBytes, 296u) << "whole frames of what is there";
}

TEST(WaveReader, OpensRealFilesOnlyAndThroughSymlinks) {
    TempDir dir;
    const auto good = Mono16({1, 2, 3, 4});
    testsupport::WriteBytes(dir / "good.wav", good);
    testsupport::WriteBytes(dir / "empty.wav", {});
    testsupport::WriteBytes(dir / "text.wav", {'h', 'e', 'l', 'l', 'o'});
    std::filesystem::create_symlink(dir / "good.wav", dir / "link.wav");
    std::filesystem::create_directory(dir / "folder.wav");
    // One object serves all the attempts, so a failed Open must leave it usable for the next, and
    // a second good Open must work without a Close in between.
    CWaveFile wave;
    for (const char* bad : {"empty.wav", "text.wav", "missing.wav", "folder.wav"}) EXPECT_FALSE(wave.Open(dir / bad)) << bad;
    for (const char* ok : {"good.wav", "link.wav"}) {
        ASSERT_TRUE(wave.Open(dir / ok)) << ok;
        EXPECT_EQ(wave.Format().samplesPerSec, 48000u);
        EXPECT_EQ(wave.DataSize(), 8u);
        // Compares with the bytes of the source file after its header, so the link must lead to
        // the same samples as the file it points at.
        EXPECT_EQ(std::memcmp(wave.Samples().data(), good.data() + 44, 8), 0);
    }
    wave.Close();
    EXPECT_EQ(wave.DataSize(), 0u);
}

// ---- conversion ----------------------------------------------------------------------------

std::vector<int16_t> Convert(const std::vector<uint8_t>& file) {
    const auto parsed = ParseConvertibleWave(file);
    // An ASSERT macro returns without a value and cannot be used in a function that returns one. A
    // parse failure is recorded here, and the caller gets an empty vector.
    EXPECT_TRUE(parsed);
    return parsed ? ConvertToDeviceSamples(parsed->format, parsed->data) : std::vector<int16_t>{};
}

TEST(Conversion, SampleFormatsAndTheMonoMixAt48k) {
    // 16-bit mono at 48 kHz passes unchanged.
    EXPECT_EQ(Convert(Mono16({0, 1, -1, 32767, -32768, 1234})), (std::vector<int16_t>{0, 1, -1, 32767, -32768, 1234}));
    // Stereo: the average of the two channels.
    const std::vector<float> lr = {0.5f, -0.5f, 0.25f, 0.25f, -1.0f, 0.5f};
    // The three frames average to 0, 0.25 and -0.25 of full scale, and 0.25 * 32768 is 8192.
    EXPECT_EQ(Convert(MakeWave(lr, 48000, 2, 16)), (std::vector<int16_t>{0, 8192, -8192}));
    // 8-bit is unsigned around 128.
    auto eight = MakeWave({0.0f, 0.0f}, 48000, 1, 8);
    // The samples start at byte 44, one byte each. 128 is silence, and 255 becomes (255 - 128) *
    // 256 = 32512.
    eight[44] = 128, eight[45] = 255;
    EXPECT_EQ(Convert(eight), (std::vector<int16_t>{0, 32512}));
    // 32-bit keeps its top 16 bits, rounded.
    auto wide = MakeWave({0.0f}, 48000, 1, 32);
    // The lower half, 0x9000, is above the midpoint 0x8000, so rounding gives 0x1235 where plain
    // truncation would give 0x1234.
    const uint32_t v = 0x12349000;
    std::memcpy(wide.data() + 44, &v, 4);
    EXPECT_EQ(Convert(wide), (std::vector<int16_t>{0x1235}));
}

TEST(Conversion, ResamplesTo48kKeepingPitchAndLevel) {
    const uint32_t rate = 44100;
    const auto left = testsupport::ToneSignal(rate, 1000, rate, 0.5f);  // one second
    std::vector<float> stereo;
    // Both channels carry the same sample, so averaging them leaves the level unchanged and the
    // peak check measures the resampler alone.
    for (float s : left) stereo.insert(stereo.end(), {s, s});
    const auto out = Convert(MakeWave(stereo, rate, 2, 16));
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 2.0);
    // Away from the edges: a 1 kHz sine of amplitude 0.5.
    int crossings = 0;
    double peak = 0;
    // Samples 4800 to 43200 span 0.8 s, which leaves out a tenth of a second at each end, where
    // the resampling filter runs into the signal's edges. A 1 kHz tone makes 800 cycles there and
    // changes sign twice in each.
    for (size_t i = 4800; i + 1 < 43200; ++i) {
        crossings += (out[i] < 0) != (out[i + 1] < 0);
        peak = std::max(peak, std::abs(static_cast<double>(out[i])));
    }
    EXPECT_NEAR(crossings, 2 * 800, 2);
    // At 48 samples per cycle some sample lies close to the crest, so the largest one stands for
    // the amplitude. 16384 is half of full scale, and 0.1 dB allows about 1 percent.
    EXPECT_NEAR(20 * std::log10(peak / 16384.0), 0.0, 0.1);
    // Other rates and 8-bit.
    EXPECT_NEAR(static_cast<double>(Convert(MakeWave(std::vector<float>(22050, 0.1f), 22050, 1, 8)).size()), 48000.0, 2.0);
}

TEST(Conversion, CutsAtFifteenSecondsOnAWholeFrame) {
    // 16 s at 8 kHz: 15 s of it, 720000 samples at 48 kHz.
    std::vector<float> sixteen(8000 * 16, 0.25f);
    auto file = MakeWave(sixteen, 8000, 1, 16);
    const auto out = Convert(file);
    // The limit is applied to the input's own rate: 120,000 of the 128,000 frames remain, and each
    // becomes six samples.
    EXPECT_EQ(out.size(), 720000u);
    // A data chunk that ends inside a frame: the broken frame is left out.
    auto odd = MakeWave(std::vector<float>(6, 0.25f), 48000, 2, 16);
    // Six values in stereo are three frames, or 12 bytes. Two more bytes make 14, which is three
    // frames and a half.
    odd.resize(odd.size() + 2, 0x7F);
    // Both size fields, RIFF at 4 and data at 40, grow with the file. Otherwise the two extra
    // bytes would lie outside the data chunk and no frame would be broken.
    for (size_t at : {4u, 40u}) {
        const uint32_t n = U32At(odd, at) + 2;
        std::memcpy(odd.data() + at, &n, 4);
    }
    EXPECT_EQ(Convert(odd).size(), 3u);
    // Nothing to convert.
    EXPECT_TRUE(Convert(MakeWave({}, 48000, 2, 16)).empty());
}

TEST(Conversion, ImagePaddingOnlyForTheStandardModel) {
    TempDir dir;
    // 4410 stereo frames last 0.1 s, which makes 4800 mono samples or 9600 bytes. The tolerance of
    // 4 bytes below is two samples.
    testsupport::WriteBytes(dir / "in.wav", MakeWave(std::vector<float>(4410 * 2, 0.3f), 44100, 2, 16));
    const auto standard = PrepareDeviceImage(dir / "in.wav", true);
    const auto pro = PrepareDeviceImage(dir / "in.wav", false);
    ASSERT_TRUE(standard && pro);
    // The data size is read from the image without padding, then serves as the yardstick for the
    // padded one.
    const uint32_t data = U32At(*pro, 40);
    EXPECT_NEAR(static_cast<double>(data), 9600.0, 4.0);
    EXPECT_EQ(pro->size(), 44u + data);
    EXPECT_EQ(U32At(*pro, 4), data + 36);
    // This has to be an ASSERT, because the check below steps back from the end by the padding's
    // length and needs an image at least that long.
    ASSERT_EQ(standard->size(), 44u + data + kStandardPaddingBytes);
    EXPECT_TRUE(std::equal(pro->begin(), pro->end(), standard->begin())) << "same header and samples";
    EXPECT_TRUE(std::all_of(standard->end() - kStandardPaddingBytes, standard->end(), [](uint8_t b) { return b == 0; }));
    // The header is the device format.
    std::vector<uint8_t> header(44);
    WriteWaveHeader(std::span<uint8_t, 44>(header.data(), 44), 1, 48000, data);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), pro->begin()));
    EXPECT_FALSE(PrepareDeviceImage(dir / "missing.wav", true));
}

}  // namespace
