// Which decoder an effect's bytes go to: our own WAVE reader and MP3 decoder where they
// serve, libsndfile for FLAC, Ogg and the WAVE kinds ours leaves out.

#include "ZelAudio.h"
#include "ZelSource.h"
#include "platform/RegularFile.h"

namespace zel {

EffectSource MakeEffectSource(std::vector<uint8_t> owned, std::span<const uint8_t> view, int32_t format) {
    EffectSource made;
    std::span<const uint8_t> bytes = owned.empty() ? view : std::span<const uint8_t>(owned);
    const bool autodetect = format == kZelStreamAutodetect;
    const bool wantWave = format == kZelStreamWave || (autodetect && LooksLikeWave(bytes));
    std::optional<WaveLayout> waveLayout;
    if (wantWave) waveLayout = ParsePlayableWave(bytes);
    if (waveLayout) {
        made.source = MakeWaveSource(bytes, *waveLayout);
        made.format = kZelStreamWave;
    } else if ((wantWave && autodetect) || format == kZelStreamOther || (autodetect && LooksLikeOtherAudio(bytes))) {
        made.source = MakeSndfileSource(bytes, &made.why);
        made.format = kZelStreamOther;
    } else if (wantWave) {
        made.why = "not a playable WAVE stream";
    } else if (format == kZelStreamMp3 || autodetect) {
        owned = Mp3Payload(bytes);
        bytes = owned;
        if (const auto layout = ScanMp3(bytes)) made.source = MakeMp3Source(bytes, *layout);
        else made.why = "no MPEG audio frames that decode to samples";
        made.format = kZelStreamMp3;
    } else {
        made.why = "an unknown stream format";
    }
    if (!made.source) {
        made.format = 0;
        return made;
    }
    made.owned = std::move(owned);  // the source reads these bytes; moving keeps the buffer
    return made;
}

std::optional<std::string> WhyNotPlayable(const std::filesystem::path& path, size_t maxBytes) {
    platform::RegularFileRead file = platform::ReadRegularFile(path, maxBytes);
    if (file.status != platform::RegularFileRead::Read) return file.Why();
    EffectSource made = MakeEffectSource(std::move(file.bytes), {}, kZelStreamAutodetect);
    if (made.source) return std::nullopt;
    return made.why;
}

}  // namespace zel
