// Stand-in for the embedded effect sounds while the real table is not linked: a few
// synthetic 48 kHz mono 16-bit effects under catalogue ids.

#include <map>
#include <string>

#include "board/EffectWaves.h"
#include "support/TestWaves.h"

namespace {

const std::map<std::u16string, std::vector<uint8_t>>& Table() {
    using testsupport::MakeWave;
    static const std::map<std::u16string, std::vector<uint8_t>> table = {
        {u"zcr_ccyx", MakeWave(testsupport::NoiseSignal(48000, 7, 0.5f), 48000, 1, 16)},                 // 1 s
        {u"mc_jchx", MakeWave(testsupport::ToneSignal(14400, 880.0, 48000, 0.4f), 48000, 1, 16)},       // 0.3 s
        {u"zcr_hhjj", MakeWave(testsupport::NoiseSignal(144000, 11, 0.3f), 48000, 1, 16)},                // 3 s
    };
    return table;
}

}  // namespace

std::optional<std::span<const uint8_t>> FindEffectWave(std::u16string_view resourceId) {
    std::u16string key(resourceId);
    for (auto& c : key)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const auto it = Table().find(key);
    if (it == Table().end() || it->second.empty()) return std::nullopt;
    return std::span<const uint8_t>(it->second);
}
