/*
 * Generates repeatable mono test signals, packs samples into WAV bytes and measures how decoded
 * audio lines up with its source. MakeWave writes a fixed 44-byte header, which WaveSamples16
 * relies on when it reads 16-bit data back. BestLag tells by how many samples one signal trails
 * another.
 */
#include "support/TestWaves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testsupport {
namespace {

// Little endian, as WAV needs: Put(b, 0x1234, 2) appends 34, then 12.
void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<float> NoiseSignal(uint32_t frames, uint32_t seed, float amplitude) {
    std::vector<float> s(frames);
    uint32_t x = seed ? seed : 1;
    // A quarter of a short signal keeps the two fades apart. Under 4 frames fade is 0 and neither
    // branch below runs, so nothing divides by zero.
    const uint32_t fade = std::min<uint32_t>(480, frames / 4);
    for (uint32_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and map to -1 up to just under 1.
        float v = (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * amplitude;
        if (i < fade) v *= static_cast<float>(i) / static_cast<float>(fade);
        if (frames - i <= fade) v *= static_cast<float>(frames - i - 1) / static_cast<float>(fade);
        s[i] = v;
    }
    if (frames > 0) s[0] = amplitude;  // a clear first sample marks the onset
    return s;
}

std::vector<float> PatternedNoise(uint32_t frames, uint32_t rate, uint32_t seed, float amplitude) {
    std::vector<float> s(frames);
    // At 48000 Hz a step is 9600 frames and the ramp its last 960: at 8640 the gain is still
    // level, at 9120 halfway to next. The rate must be at least 5, or step is 0.
    const uint32_t step = rate / 5, ramp = rate / 50;
    uint32_t noise = seed ? seed : 1, levels = seed * 2654435761u + 1;
    const auto nextLevel = [&] {
        levels = levels * 1664525u + 1013904223u;
        return amplitude * (0.1f + 0.9f * static_cast<float>(levels >> 24) / 255.0f);
    };
    float level = amplitude, next = nextLevel();
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t into = i % step;
        if (i > 0 && into == 0) level = next, next = nextLevel();
        // The last few ms of each step ramp to the next level.
        const float g = into + ramp < step ? level
                                           : level + (next - level) * static_cast<float>(into + ramp - step) / static_cast<float>(ramp);
        noise = noise * 1664525u + 1013904223u;
        s[i] = (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f) * g;
    }
    return s;
}

std::vector<float> ToneSignal(uint32_t frames, double hz, uint32_t rate, float amplitude) {
    std::vector<float> s(frames);
    for (uint32_t i = 0; i < frames; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
    return s;
}

std::vector<uint8_t> MakeWave(const std::vector<float>& in, uint32_t rate, uint16_t channels, uint16_t bits,
                              bool isFloat) {
    const uint32_t dataBytes = static_cast<uint32_t>(in.size()) * (bits / 8u);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36.
    Put(b, 36 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(b, 16, 4);
    Put(b, isFloat ? 3 : 1, 2);
    Put(b, channels, 2);
    Put(b, rate, 4);
    Put(b, rate * channels * (bits / 8u), 4);
    Put(b, channels * (bits / 8u), 2);
    Put(b, bits, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put(b, dataBytes, 4);
    for (float f : in) {
        const double v = std::clamp(static_cast<double>(f), -1.0, 1.0);
        // This branch writes 4 bytes whatever bits says, so float data needs 32 bits to agree with
        // the header.
        if (isFloat) {
            uint32_t u;
            const float g = static_cast<float>(v);
            std::memcpy(&u, &g, 4);
            Put(b, u, 4);
        } else if (bits == 8) {
            // 8-bit WAV is unsigned with silence at 128; 1.0 would give 256 and is held at 255.
            Put(b, static_cast<uint32_t>(std::lround(std::clamp(v * 128 + 128, 0.0, 255.0))), 1);
        } else {
            const double scale = std::ldexp(1.0, bits - 1);
            // At 16 bits 1.0 is held at 32767, while -1.0 reaches -32768.
            const auto q = static_cast<int64_t>(std::llround(std::clamp(v * scale, -scale, scale - 1)));
            Put(b, static_cast<uint32_t>(q), bits / 8);
        }
    }
    return b;
}

std::vector<float> WaveSamples16(const std::vector<uint8_t>& wave) {
    std::vector<float> s;
    for (size_t i = 44; i + 1 < wave.size(); i += 2)
        s.push_back(static_cast<float>(static_cast<int16_t>(wave[i] | wave[i + 1] << 8)) / 32768.0f);
    return s;
}

// The lag (within +-reach) at which `decoded` best matches the opening of `original`.
long BestLag(const std::vector<float>& decoded, const std::vector<float>& original, long reach) {
    long best = 0;
    double bestC = -2;
    const size_t opening = std::min<size_t>(original.size(), 4000);
    for (long lag = -reach; lag <= reach; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < opening; ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
            xy += double{original[i]} * decoded[static_cast<size_t>(j)];
            xx += double{original[i]} * original[i];
            yy += double{decoded[static_cast<size_t>(j)]} * decoded[static_cast<size_t>(j)];
        }
        // Dividing by both energies keeps a loud stretch from winning by level alone. A positive
        // lag means decoded runs late: 10 extra samples in front give 10. On a tie the lowest lag
        // stays.
        const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (c > bestC) bestC = c, best = lag;
    }
    return best;
}

}  // namespace testsupport
