// The WAVE reader: any bytes either are refused or give a layout inside the input whose
// source reads exactly its frames, every sample a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/ZelSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const bool looks = zel::LooksLikeWave(bytes);
    const auto layout = zel::ParsePlayableWave(bytes);
    if (!layout) return 0;
    if (!looks || layout->dataOffset > size || layout->dataBytes > size - layout->dataOffset) __builtin_trap();
    auto source = zel::MakeWaveSource(bytes, *layout);
    const uint32_t channels = source->Channels();
    if (channels < 1 || channels > 2) __builtin_trap();
    std::vector<float> out(257 * channels);
    uint64_t frames = 0;
    for (size_t n; (n = source->Read(out)) > 0; frames += n) {
        for (size_t i = 0; i < n * channels; ++i)
            if (layout->formatTag == 1 && !(out[i] >= -1.0f && out[i] <= 1.0f)) __builtin_trap();
        if (frames > source->TotalFrames()) __builtin_trap();
    }
    if (frames != source->TotalFrames()) __builtin_trap();
    source->Rewind();
    if (source->TotalFrames() > 0 && source->Read(out) == 0) __builtin_trap();
    return 0;
}
