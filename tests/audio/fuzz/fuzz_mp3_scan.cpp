// The MP3 frame scan: tags are cut and frame headers counted over any bytes without harm;
// a scan that finds audio reports a plausible rate and channel count, and the decoder then
// hands on at least one sample of it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/Mp3Decoder.h"
#include "audio/ZelSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto payload = zel::Mp3Payload(std::span<const uint8_t>(data, size));
    const auto layout = zel::ScanMp3(payload);
    if (!layout) return 0;
    if (layout->sampleRate < 8000 || layout->sampleRate > 48000 || layout->channels < 1 || layout->channels > 2 ||
        layout->totalFrames == 0 || layout->audioBytes > payload.size())
        __builtin_trap();
    zel::Mp3Decoder decoder(payload);
    std::span<const int32_t> audio;
    size_t samples = 0;
    while (decoder.Next(audio)) samples += audio.size();
    if (samples == 0) __builtin_trap();  // called playable, yet nothing to hear
    return 0;
}
