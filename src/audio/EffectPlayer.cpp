#include "EffectPlayer.h"

#include <filesystem>
#include <system_error>

#include "audio/ZelAudio.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"

namespace {

constexpr char16_t kCaption[] = u"提示";
constexpr char16_t kNoResource[] = u"播放失败，未找到资源！";
constexpr char16_t kBadDevice[] = u"播放失败，请确认播放设备有效！";
constexpr char16_t kFileLost[] = u"播放的文件已经丢失";
constexpr char16_t kBadDeviceOrFile[] = u"播放失败，请确认播放设备和播放的文件有效！";

}  // namespace

EffectPlayer::EffectPlayer() = default;

EffectPlayer::~EffectPlayer() {
    if (player_) player_->Release();
}

void EffectPlayer::Report(std::u16string_view text) const {
    if (reporter_) {
        reporter_(text, kCaption);
    } else {
        DIAG_ERROR("%s", text::ToUtf8(text).c_str());
    }
}

void EffectPlayer::SetVolume(int32_t percent) {
    volume_ = percent;
    if (player_) player_->SetPlayerVolume(percent, percent);
}

bool EffectPlayer::EnsurePlayer() {
    if (player_) return true;
    player_ = CreateZelAudio();
    if (!player_) return false;
    player_->SetPlayerVolume(volume_, volume_);
    return true;
}

std::optional<std::span<const uint8_t>> EffectPlayer::FindEffectWave(std::u16string_view resourceId) const {
    if (!module_ || resourceId.empty()) return std::nullopt;
    auto data = module_(resourceId);
    if (!data || data->empty()) return std::nullopt;
    return data;
}

bool EffectPlayer::PlayResource(std::u16string_view resourceId) {
    // No sound table at all is a build fault, not the user's; an empty id is just not found.
    if (!module_) return false;
    if (!EnsurePlayer()) return false;
    const auto data = FindEffectWave(resourceId);
    if (!data) {
        Report(kNoResource);
        return false;
    }
    if (player_->OpenMemory(1, 0, data->data(), data->size(), kZelStreamWave)) {
        ZelStreamInfo info;
        player_->QueryInfo(info);
        if (player_->Play()) {
            playLengthMs = info.totalMs;
            playStartTick = platform::TickCount();
            return true;
        }
    }
    Report(kBadDevice);
    return false;
}

bool EffectPlayer::PlayFile(std::u16string_view path) {
    if (!EnsurePlayer()) return false;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(std::filesystem::path(text::ToUtf8(path)), ec)) {
        Report(kFileLost);
        return false;
    }
    if (player_->OpenFile(path, kZelStreamAutodetect)) {
        ZelStreamInfo info;
        player_->QueryInfo(info);
        if (player_->Play()) {
            playLengthMs = info.totalMs;
            playStartTick = platform::TickCount();
            return true;
        }
    }
    Report(kBadDeviceOrFile);
    return false;
}

bool EffectPlayer::PlayEffect(const MoodRecord& record) {
    if (record.kind != kMoodBuiltIn) return PlayFile(record.Source());
    return PlayResource(record.Source());
}

void EffectPlayer::StopPlayback() {
    if (!player_) return;
    player_->Stop();
    player_->Close();
    playLengthMs = 0;
    playStartTick = 0;
}
