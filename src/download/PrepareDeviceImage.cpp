/*
 * Turns a WAV file into a device image in one pass: parse, limit the length, mix to mono floats,
 * resample, round to 16 bits, then add the header. The length limit comes before the resampling,
 * so a long file costs no more than 15 seconds of work. An empty sample vector is the one failure
 * signal between the two public functions, and it becomes an empty optional.
 */
#include "download/PrepareDeviceImage.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/DiagLog.h"

namespace {


float SampleAt(const uint8_t* p, uint16_t bits) {
    switch (bits) {
        case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;  // unsigned
        case 16: return static_cast<float>(static_cast<int16_t>(ReadLe16(p))) / 32768.0f;
        // Divided as a double, which holds a 32-bit integer exactly, so the value is rounded once,
        // on the way to float.
        default: return static_cast<float>(static_cast<double>(static_cast<int32_t>(ReadLe32(p))) / 2147483648.0);
    }
}

int16_t ToInt16(float v) {
    // Full scale 1.0 gives 32768, one more than int16_t holds, hence the clamp before the cast.
    const float scaled = std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f);
    return static_cast<int16_t>(scaled);
}

}  // namespace

std::vector<int16_t> ConvertToDeviceSamples(const WaveFormat& format, std::span<const uint8_t> samples) {
    const size_t frameBytes = format.blockAlign;
    if (frameBytes == 0 || format.samplesPerSec == 0) return {};
    // n = min(15 s, data size), on a whole frame.
    const uint64_t limit = uint64_t{kImageLimitSeconds} * format.avgBytesPerSec;
    // For 44.1 kHz 16-bit stereo the limit is 15 x 176400 = 2646000 bytes, or 661500 frames. The
    // division also drops an incomplete last frame.
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(limit, samples.size()) / frameBytes);
    if (frames == 0) return {};

    // Mono: the average of the two channels.
    const size_t step = format.bitsPerSample / 8u;
    std::vector<float> mono(frames);
    const uint8_t* p = samples.data();
    for (size_t i = 0; i < frames; ++i, p += frameBytes) {
        mono[i] = format.channels == 2 ? (SampleAt(p, format.bitsPerSample) + SampleAt(p + step, format.bitsPerSample)) / 2.0f
                                       : SampleAt(p, format.bitsPerSample);
    }

    std::vector<float> resampled;
    if (format.samplesPerSec == kImageSampleRate) {
        resampled = std::move(mono);
    } else {
        const double ratio = static_cast<double>(kImageSampleRate) / format.samplesPerSec;
        // 661500 frames at 44.1 kHz need 720000 output samples; 16 spare ones leave room for
        // rounding. `made` later trims the buffer to what was really written.
        resampled.resize(static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16);
        size_t used = 0, made = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        // soxr returns a null error on success, so entering this branch means failure.
        if (const soxr_error_t error = soxr_oneshot(format.samplesPerSec, kImageSampleRate, 1, mono.data(), frames,
                                                    &used, resampled.data(), resampled.size(), &made, &io,
                                                    &quality, &runtime)) {
            DIAG_ERROR("resampling from %u Hz failed: %s", format.samplesPerSec, error);
            return {};
        }
        resampled.resize(made);
    }
    std::vector<int16_t> out(resampled.size());
    std::transform(resampled.begin(), resampled.end(), out.begin(), ToInt16);
    return out;
}

std::optional<DeviceImage> PrepareDeviceImage(const std::filesystem::path& wavPath, bool padForStandard) {
    CWaveFile wave;
    if (!wave.Open(wavPath)) {
        DIAG_ERROR("%s is not a WAV file the card's format can be made from", wavPath.c_str());
        return std::nullopt;
    }
    const std::vector<int16_t> samples = ConvertToDeviceSamples(wave.Format(), wave.Samples());
    if (samples.empty()) return std::nullopt;
    return BuildImage(samples, padForStandard);
}
