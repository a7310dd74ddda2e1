#pragma once
// Where effects go: the output chosen by the user, and the virtual microphone
// "korvane_ruvo_mic" that carries the effects and the user's microphone into calls and
// streams. Built from sound-server modules through libpulse, so PulseAudio and PipeWire's
// PulseAudio server serve it alike:
//   korvane_ruvo_effects  a null sink; the player mirrors every effect into it
//   korvane_ruvo_mic      a remap of that sink's monitor: a source of its own, not a monitor
//   a loopback            the user's microphone into korvane_ruvo_effects, with a short
//                         explicit latency
// (On PipeWire a null sink of class Audio/Source/Virtual is a source in one module, but
// neither a playback stream nor a loopback can be linked into it through the PulseAudio
// server, so both servers get the same three modules.)
// Every module carries "korvane.ruvo=1" in its arguments: a start finds what a killed board
// left behind and removes it first. The routing lives on a libpulse threaded main loop of
// its own; no call waits for the sound server except Shutdown, which waits at most a second
// for the modules to go. It follows the server: gone, it reconnects; back, it rebuilds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/EffectPlayer.h"
#include "settings/SoundChoices.h"

// An output or input of the sound server as the user sees it.
struct SoundDevice {
    std::string name;         // the server's name, what a choice keeps
    std::string description;  // what the user reads
    bool card = false;        // the KORVANE RUVO card's own audio interface
};

// The card's USB identity, for listing its audio interface first under its name.
struct CardIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string name;
};

class SoundRouting {
public:
    static constexpr char kEffectsSink[] = "korvane_ruvo_effects";
    static constexpr char kMicSource[] = "korvane_ruvo_mic";
    static constexpr char kTag[] = "korvane.ruvo";
    // The loopback's own latency: the microphone reaches the virtual microphone within
    // this plus a period of the server.
    static constexpr int kMicLatencyMs = 20;

    enum class MicState { Off, Building, Up, Failed };
    struct Status {
        bool connected = false;
        MicState mic = MicState::Off;
        std::string output;      // the sink effects play to now; empty: the default output
        std::string microphone;  // the source mixed in now; empty: none
        std::string error;       // why the virtual microphone is not there, for the user
    };

    // `player` gets the sinks to play to whenever they change (from the routing's thread).
    explicit SoundRouting(EffectPlayer& player);
    ~SoundRouting();  // Shutdown
    SoundRouting(const SoundRouting&) = delete;
    SoundRouting& operator=(const SoundRouting&) = delete;

    // How the microphone is described (in the board's language); the server's source follows
    // when it changes.
    void SetMicDescription(std::string description);
    static std::string MicDescriptionIn(int language) {
        return language == 0 ? "KORVANE RUVO 麦克风" : "KORVANE RUVO microphone";
    }
    // Before Start: the card's identities.
    void SetCards(std::vector<CardIdentity> cards);
    // Change notifications run through `post` on the UI thread, after every change of the
    // lists or the status; may be set (or cleared) at any time.
    void SetObserver(UiPoster post, std::function<void()> changed);

    // Connects and builds what `choices` asks for. False when the thread cannot be started.
    bool Start(const SoundChoices& choices);
    // Removes every module of ours (waiting up to a second) and disconnects. Safe twice.
    void Shutdown();

    // The server's outputs, the card's first; its inputs (no monitors, nothing of ours).
    std::vector<SoundDevice> Outputs() const;
    std::vector<SoundDevice> Microphones() const;
    SoundChoices Choices() const;
    Status CurrentStatus() const;

    // Each takes effect at once on the server; none waits for it.
    void SetOutput(std::string name);  // empty: the default output
    void SetVirtualMic(bool on);
    void SetMixMicrophone(bool on, std::string source = {});  // source empty: the default input
    void SetHearMyself(bool on);
    void SetUseAsDefaultMic(bool on);
    void SetChoices(const SoundChoices& choices);

    // Runs `done` through `post` with the status once the server shows what the choices ask
    // for: the outputs are known, and the virtual microphone's source is there (or refused)
    // when on and gone when off. For as long as the server is away, it waits.
    void WhenSettled(UiPoster post, std::function<void(const Status&)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The server's outputs now, for a command line without a board: none when the server
// cannot be reached within `timeoutMs`.
std::optional<std::vector<SoundDevice>> ListSoundOutputs(const std::vector<CardIdentity>& cards, uint32_t timeoutMs);
