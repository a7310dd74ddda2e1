#pragma once
// The audio player kit: one stream at a time, played on the kit's own thread (the sound
// server's threaded main loop). Every operation may be called from the UI thread while a
// stream plays; none of them waits for the sound server longer than a fraction of a second.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum ZelStreamFormat : int32_t {
    kZelStreamMp3 = 1,
    kZelStreamWave = 3,
    kZelStreamOther = 4,  // FLAC, Ogg Vorbis, Opus and rarer WAVE kinds, through libsndfile
    kZelStreamAutodetect = 1000,  // from the content
};

struct ZelStreamInfo {
    int32_t format = 0;        // kZelStreamMp3, kZelStreamWave or kZelStreamOther
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t totalMs = 0;      // whole stream; exact for VBR MP3 as well
};

class ZelAudio {
public:
    virtual ~ZelAudio() = default;

    // Stops and closes the previous stream first.
    virtual bool OpenFile(std::u16string_view path, int32_t format) = 0;
    // buffered 1: the kit keeps its own copy; dynamic 0: the whole stream is given at once.
    virtual bool OpenMemory(int32_t buffered, int32_t dynamic, const void* data, size_t size,
                            int32_t format) = 0;
    virtual void QueryInfo(ZelStreamInfo& info) = 0;
    // Returns once output has started; the stream then plays to its end by itself.
    virtual bool Play() = 0;
    // Silent at once; the stream stays open and can be played again from its start.
    virtual void Stop() = 0;
    virtual void Close() = 0;
    // Percent; above 100 acts as 100, 0 is silence.
    virtual void SetPlayerVolume(int32_t left, int32_t right) = 0;
    // Ends the kit's thread and its connection to the sound server.
    virtual void Release() = 0;

    // Not in the kit's original set: for a process that must not end before its effect has
    // been heard (the command line). Waits until the playing stream has been played to its
    // end, or stopped; false when `timeoutMs` passed first.
    virtual bool WaitUntilPlayed(uint32_t timeoutMs) = 0;
    // Times the stream ran dry while playing (each one a break in the sound), since creation.
    virtual uint32_t Underflows() const = 0;
    // True while an effect that was playing lost its stream or the sound server before it
    // was heard to its end (the server went away or killed the stream).
    virtual bool LostMidEffect() = 0;
    // For a caller off the UI thread: an open or a play waits this long for a server that is
    // late (a busy machine) before it gives up; a server that is gone still fails at once.
    virtual void SetPatience(uint32_t ms) = 0;
    // Where effects play from the next open on: `primary` is a sink's name, or empty for
    // the server's default; `mirror`, when not empty, is a second sink that gets the same
    // samples at the same time (the virtual microphone's). A primary sink that cannot be
    // reached falls back to the default; a mirror that cannot is left out.
    virtual void SetOutputDevices(std::string_view primary, std::string_view mirror) = 0;
    // Scales the samples of the streams opened from now on (a custom effect's loudness
    // match); 1 plays them as they are. Apart from the player volume, which the user sets.
    virtual void SetSourceGain(double gain) = 0;
};

// None when the kit's thread cannot be started. A missing sound server is not a failure
// here: it shows when a stream is opened or played.
std::unique_ptr<ZelAudio> CreateZelAudio();

// The kit's volume curve: silence at 0, unity at 100.
double ZelVolumeGain(int32_t percent);
