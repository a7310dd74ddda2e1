#pragma once
// Plays one effect at a time through the player kit: a built-in effect from the embedded
// sound table or a custom effect's file. The player is created on first use with the
// current volume; the playback clock is what the main window's progress bar follows.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "effects/MoodRecord.h"

class ZelAudio;

// Where the built-in effect sounds live (the module handle): a lookup by resource id in any
// letter case. The program passes the embedded sound table; tests pass their own.
using EffectWaveModule = std::optional<std::span<const uint8_t>> (*)(std::u16string_view resourceId);

// Shows a failed play request to the user (text, caption); the window layer installs its
// message box here.
using PlaybackReporter = std::function<void(std::u16string_view text, std::u16string_view caption)>;

class EffectPlayer {
public:
    EffectPlayer();
    ~EffectPlayer();  // releases the player
    EffectPlayer(const EffectPlayer&) = delete;
    EffectPlayer& operator=(const EffectPlayer&) = delete;

    void SetModule(EffectWaveModule module) { module_ = module; }
    void SetPlaybackReporter(PlaybackReporter reporter) { reporter_ = std::move(reporter); }
    const PlaybackReporter& Reporter() const { return reporter_; }
    // The effect volume (0..100); applied at once to a player that exists.
    void SetVolume(int32_t percent);
    bool EnsurePlayer();
    std::optional<std::span<const uint8_t>> FindEffectWave(std::u16string_view resourceId) const;
    bool PlayResource(std::u16string_view resourceId);
    bool PlayFile(std::u16string_view path);
    bool PlayEffect(const MoodRecord& record);
    void StopPlayback();
    bool IsPlaying(uint32_t nowTick) const {
        return playLengthMs != 0 && static_cast<uint32_t>(nowTick - playStartTick) < playLengthMs;
    }
    ZelAudio* Player() const { return player_.get(); }

    // Playback clock: the effect last started counts as playing while the unsigned tick
    // difference is below the length.
    uint32_t playLengthMs = 0;
    uint32_t playStartTick = 0;

private:
    void Report(std::u16string_view text) const;

    int32_t volume_ = 76;
    EffectWaveModule module_ = nullptr;
    PlaybackReporter reporter_;
    std::unique_ptr<ZelAudio> player_;
};
