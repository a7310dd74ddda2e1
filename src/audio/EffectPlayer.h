#pragma once
// Plays one effect at a time through the player kit: a built-in effect from the embedded
// sound table or a custom effect's file. The player is created on first use with the
// current volume; the playback clock is what the main window's progress bar follows.
// Called from the UI thread only. By default each call has finished when it returns (the
// command line, tests); once requests run aside, the player, the files and the sound
// server are used only on a thread of its own, and outcomes come back through the poster.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effects/MoodRecord.h"

class ZelAudio;

// Where the built-in effect sounds live (the module handle): a lookup by resource id in any
// letter case. The program passes the embedded sound table; tests pass their own.
using EffectWaveModule = std::optional<std::span<const uint8_t>> (*)(std::u16string_view resourceId);

// Shows a failed play request to the user (text, caption); the window layer installs its
// message box here.
using PlaybackReporter = std::function<void(std::u16string_view text, std::u16string_view caption)>;

// How a play request ended. Replaced: a later request came before it had started.
struct PlayOutcome {
    enum Kind { Started, Failed, Replaced };
    Kind kind = Failed;
    uint32_t lengthMs = 0;
    uint32_t startTick = 0;
    std::u16string message;  // why it failed, as shown to the user
};
using PlayDone = std::function<void(const PlayOutcome&)>;
// Runs work on the UI thread later; called from the request thread.
using UiPoster = std::function<void(std::function<void()>)>;
// The linear gain a custom effect's file plays with (its loudness match); called on the
// thread that plays, and must not wait.
using FileGain = std::function<double(std::u16string_view path)>;

class EffectPlayer {
public:
    EffectPlayer();
    ~EffectPlayer();  // releases the player
    EffectPlayer(const EffectPlayer&) = delete;
    EffectPlayer& operator=(const EffectPlayer&) = delete;

    void SetModule(EffectWaveModule module) { module_ = module; }
    // Set once, before the first play; none plays every file as it is.
    void SetFileGain(FileGain gain) { fileGain_ = std::move(gain); }
    void SetPlaybackReporter(PlaybackReporter reporter) { reporter_ = std::move(reporter); }
    const PlaybackReporter& Reporter() const { return reporter_; }
    // The effect volume (0..100); applied at once to a player that exists.
    void SetVolume(int32_t percent);
    // How long a start that finishes before it returns may wait for a sound server that is
    // late (a busy machine): for a caller that is a process of its own (the command line);
    // requests run aside always wait as long as kLatePatienceMs.
    void SetPatience(uint32_t ms);
    static constexpr uint32_t kLatePatienceMs = 5000;
    bool EnsurePlayer();
    std::optional<std::span<const uint8_t>> FindEffectWave(std::u16string_view resourceId) const;
    bool PlayResource(std::u16string_view resourceId);
    bool PlayFile(std::u16string_view path);
    // Done once the outcome is known, on the UI thread, with the reporter already told of a
    // failure. Returns the outcome's Started when the call finished here, else true (asked).
    bool PlayEffect(const MoodRecord& record, PlayDone done = {});
    void StopPlayback();

    // From now on requests are carried out on the player's own thread: no call waits for a
    // file or the sound server, and a late server may still start an effect. Outcomes come
    // back through `post`, which must run them on the UI thread.
    void RunRequestsAside(UiPoster post);
    // Back to calls that finish before they return; waits for the request in hand.
    void RunRequestsHere();
    bool RequestsAside() const { return aside_ != nullptr; }
    bool IsPlaying(uint32_t nowTick) const {
        return playLengthMs != 0 && static_cast<uint32_t>(nowTick - playStartTick) < playLengthMs;
    }
    ZelAudio* Player() const { return player_.get(); }
    // Where the next effect plays (see ZelAudio::SetOutputDevices); from any thread.
    void SetOutputDevices(std::string primary, std::string mirror);

    // Playback clock: the effect last started counts as playing while the unsigned tick
    // difference is below the length.
    uint32_t playLengthMs = 0;
    uint32_t playStartTick = 0;

private:
    struct Aside;
    void Report(std::u16string_view text) const;
    PlayOutcome Start(const MoodRecord& record);
    PlayOutcome StartResource(std::u16string_view resourceId);
    PlayOutcome StartFile(std::u16string_view path);
    void Finish(const PlayOutcome& outcome, uint64_t serial, const PlayDone& done);
    void ApplyOutputDevices();

    int32_t volume_ = 76;        // asked for (UI thread)
    int32_t playerVolume_ = 76;  // applied to the player (its thread)
    uint32_t patienceMs_ = 0;     // for requests carried out here
    uint64_t serial_ = 0;  // of the latest play or stop asked for
    std::unique_ptr<Aside> aside_;
    EffectWaveModule module_ = nullptr;
    FileGain fileGain_;
    PlaybackReporter reporter_;
    std::unique_ptr<ZelAudio> player_;
    std::mutex outputMutex_;  // the routing sets these from its own thread
    std::string outputDevice_;
    std::string mirrorDevice_;
};
