// The player on the sound server's threaded main loop. The loop thread is the kit's own
// playback thread: it refills the stream from the decoder when the server asks for data
// and otherwise sleeps in poll (no timers, no timing updates). The UI thread takes the
// loop lock for each operation and waits for the server only up to a short deadline, so
// a missing or stuck server costs a play request well under half a second.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>

#include "ZelAudio.h"
#include "ZelSource.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"

namespace {

constexpr char kSource[] = "zelaudio\\ZelAudioPulse";

// Longest waits for the server, per operation; an open includes connecting. Open + Play
// stay below half a second, so a stuck server never holds the UI thread longer.
constexpr pa_usec_t kOpenBudgetUs = 330 * PA_USEC_PER_MSEC;
// An open followed by a first play waits at most 330 + 120 = 450 ms.
constexpr pa_usec_t kPlayBudgetUs = 120 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStopBudgetUs = 40 * PA_USEC_PER_MSEC;
// Small buffer: the first sample reaches the device quickly and a cut is short.
constexpr pa_usec_t kTargetLatencyUs = 30 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestUs = 10 * PA_USEC_PER_MSEC;

// Holds the loop lock for a scope, so every early return releases it. Use it only outside the loop
// thread: callbacks already run with the lock held, and PulseAudio does not allow locking from
// there.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Three lifetimes nest here. The loop lives from Start to Release, the server connection is made
// by the first open and kept across files, and the stream with its source and bytes belongs to one
// open file. Outer things are torn down only after the inner ones: DropContext calls DropStream
// first, and Release calls both before it ends the loop.
class ZelAudioPulse final : public ZelAudio {
public:
    ZelAudioPulse() = default;
    ~ZelAudioPulse() override { Release(); }
    ZelAudioPulse(const ZelAudioPulse&) = delete;
    ZelAudioPulse& operator=(const ZelAudioPulse&) = delete;

    // On failure loop_ is null again, which the other public methods take as "do nothing". The
    // server is not contacted yet; the first open does that.
    bool Start() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(loop_, "zelaudio");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
        return true;
    }

    // The old file is closed first, so after a failed open nothing is loaded. Reading happens
    // without the loop lock, so a slow disk does not hold up the loop thread.
    bool OpenFile(std::u16string_view path, int32_t format) override {
        Close();
        std::ifstream in(text::ToUtf8(path), std::ios::binary);
        if (!in) return false;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
        return OpenBytes(std::move(bytes), {}, format);
    }

    // With buffered set the bytes are copied and the caller may free them at once. Otherwise only
    // a view is passed on, and for WAVE data the memory must stay valid until the player is closed
    // or opens something else; MP3 data is copied by Mp3Payload in either case.
    bool OpenMemory(int32_t buffered, int32_t dynamic, const void* data, size_t size, int32_t format) override {
        Close();
        if (dynamic != 0 || !data || size == 0) return false;
        const std::span<const uint8_t> view(static_cast<const uint8_t*>(data), size);
        if (buffered) return OpenBytes(std::vector<uint8_t>(view.begin(), view.end()), {}, format);
        return OpenBytes({}, view, format);
    }

    // Takes no lock because the loop thread's callbacks never touch info_. On a closed player it
    // holds the default values.
    void QueryInfo(ZelStreamInfo& info) override { info = info_; }

    bool Play() override {
        if (!loop_) return false;
        LoopLock lock(loop_);
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        // A fresh stream is still corked, empty and at the start, so the first play skips the
        // reset. A replay may use the budget twice, once for the flush and once for the uncork,
        // 240 ms in all.
        if (played_) ResetToStart(kPlayBudgetUs);
        played_ = true;
        // Filled while still corked, so the server has samples to start with as soon as the uncork
        // arrives.
        Fill(pa_stream_writable_size(stream_));
        bool done = false, ok = false;
        OpResult result{this, &done, &ok};
        pa_operation* op = pa_stream_cork(stream_, 0, &ZelAudioPulse::OnSuccess, &result);
        if (!op) return false;
        WaitFor([&] { return done || !StreamGood(); }, kPlayBudgetUs);
        // The callback writes to done and ok on this stack frame. Cancelling keeps a late answer
        // from reaching them after the return.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!ok) DIAG_ERROR(kSource, "play did not start: %s", ContextError());
        return ok;
    }

    // The file stays open and rewound, so Play can start it again without another open.
    void Stop() override {
        if (!loop_) return;
        LoopLock lock(loop_);
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) ResetToStart(kStopBudgetUs);
    }

    // Keeps the server connection, which saves the next open the connecting time.
    void Close() override {
        if (!loop_) return;
        LoopLock lock(loop_);
        DropStream();
    }

    // Affects samples written from now on; those already handed to the server keep the old gain.
    // The gains outlast Close, so a volume set before an open applies to the new file.
    void SetPlayerVolume(int32_t left, int32_t right) override {
        if (!loop_) return;
        LoopLock lock(loop_);
        gainLeft_ = static_cast<float>(ZelVolumeGain(left));
        gainRight_ = static_cast<float>(ZelVolumeGain(right));
    }

    // Stopping the loop joins its thread, which needs the lock to finish, so the inner scope must
    // release it first. A second call, such as the destructor's, finds loop_ null and returns.
    void Release() override {
        if (!loop_) return;
        {
            LoopLock lock(loop_);
            DropStream();
            DropContext();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

private:
    struct OpResult {
        ZelAudioPulse* self;
        bool* done;
        bool* ok;
    };

    // Runs on the loop thread while the caller sleeps in WaitFor; the signal makes it test its
    // condition again.
    static void OnSuccess(pa_stream*, int success, void* userdata) {
        auto* r = static_cast<OpResult*>(userdata);
        *r->done = true;
        *r->ok = success != 0;
        pa_threaded_mainloop_signal(r->self->loop_, 0);
    }

    // Only wakes the waiting thread. What the new state means is decided by the condition given to
    // WaitFor.
    static void OnStateChange(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<ZelAudioPulse*>(userdata)->loop_, 0);
    }
    static void OnStreamState(pa_stream*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<ZelAudioPulse*>(userdata)->loop_, 0);
    }
    static void OnWrite(pa_stream*, size_t bytes, void* userdata) {
        static_cast<ZelAudioPulse*>(userdata)->Fill(bytes);
    }
    // The generation check drops an outdated drain. If the drain was requested in generation 4 and
    // a stop or replay has since raised it to 5, corking now would silence the new playback.
    static void OnDrained(pa_stream* s, int success, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        // Everything was heard: cork so neither the server nor this thread keeps waking up.
        if (success && s == self->stream_ && self->drainGeneration_ == self->generation_)
            pa_operation_unref_if(pa_stream_cork(s, 1, nullptr, nullptr));
    }

    static void pa_operation_unref_if(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    // With the loop lock held: waits until `done` or the budget has passed.
    void WaitFor(const std::function<bool()>& done, pa_usec_t budget) {
        // A budget of 0 gives up at once, so callers must look at the state afterwards rather than
        // take a return as success.
        if (done() || budget == 0) return;
        struct Timer {
            ZelAudioPulse* self;
            bool expired = false;
        } timer{this};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), budget);
        // The loop's wait has no timeout of its own, so this timer event supplies the wake-up. The
        // wait releases the lock while it sleeps, which is what lets the loop thread run the
        // callbacks.
        pa_time_event* ev = api->time_new(
            api, &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
                auto* t = static_cast<Timer*>(ud);
                t->expired = true;
                pa_threaded_mainloop_signal(t->self->loop_, 0);
            },
            &timer);
        while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
        // The event holds the address of the local timer, so it must be gone before this function
        // returns.
        api->time_free(ev);
    }

    const char* ContextError() const { return ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no connection"; }

    // Lets a wait for an answer end early when the stream or the connection has died and no answer
    // will come.
    bool StreamGood() const {
        return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && ctx_ &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
    }

    // A connection that failed (the server went away) is replaced, so a server that comes
    // back is used without a restart.
    bool EnsureContext(pa_usec_t budget) {
        if (ctx_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) DropContext();
        if (!ctx_) {
            ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "KORVANE RUVO");
            if (!ctx_) return false;
            pa_context_set_state_callback(ctx_, &ZelAudioPulse::OnStateChange, this);
            // Never start a server of our own: the user's session provides it.
            if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                DIAG_ERROR(kSource, "cannot connect to the sound server: %s", ContextError());
                DropContext();
                return false;
            }
        }
        // Also covers a context left connecting by an earlier open, which simply gets another
        // budget to become ready.
        WaitFor([&] {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }, budget);
        const pa_context_state_t s = pa_context_get_state(ctx_);
        if (s == PA_CONTEXT_READY) return true;
        DIAG_ERROR(kSource, "sound server not ready: %s", ContextError());
        if (!PA_CONTEXT_IS_GOOD(s)) DropContext();  // one still connecting may be ready next time
        return false;
    }

    // The stream belongs to this context and so goes first. The callback is removed before the
    // disconnect, so the teardown does not call back into the player.
    void DropContext() {
        if (!ctx_) return;
        DropStream();
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }

    // Callbacks are detached before the disconnect, and the source is destroyed before the bytes
    // it may be reading. It may be called with no stream, and raising the generation makes a
    // pending drain answer outdated.
    void DropStream() {
        ++generation_;
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        source_.reset();
        owned_.clear();
        owned_.shrink_to_fit();
        info_ = {};
        ended_ = false;
        played_ = false;
    }

    // Called without the lock, on a closed player.
    bool OpenBytes(std::vector<uint8_t> owned, std::span<const uint8_t> view, int32_t format) {
        if (!loop_) return false;
        // An empty owned means the caller passed a view instead. Parsing and scanning are done
        // before the lock is taken, so a long file does not stall the loop thread.
        std::span<const uint8_t> bytes = owned.empty() ? view : std::span<const uint8_t>(owned);
        std::unique_ptr<zel::ZelSource> source;
        ZelStreamInfo info;
        // Autodetection tries WAVE first and treats everything else as MP3, where the scan has the
        // last word.
        const bool wantWave = format == kZelStreamWave || (format == kZelStreamAutodetect && zel::LooksLikeWave(bytes));
        if (wantWave) {
            const auto layout = zel::ParseWave(bytes);
            if (!layout) {
                DIAG_ERROR(kSource, "not a playable WAVE stream (%zu bytes)", bytes.size());
                return false;
            }
            source = zel::MakeWaveSource(bytes, *layout);
            info.format = kZelStreamWave;
        } else if (format == kZelStreamMp3 || format == kZelStreamAutodetect) {
            // bytes may point into the old contents of owned, which this assignment frees, so it
            // is aimed at the new buffer right after.
            owned = zel::Mp3Payload(bytes);
            bytes = owned;
            const auto layout = zel::ScanMp3(bytes);
            if (!layout) {
                DIAG_ERROR(kSource, "no MPEG audio frames found");
                return false;
            }
            source = zel::MakeMp3Source(bytes, *layout);
            info.format = kZelStreamMp3;
        } else {
            return false;
        }
        info.sampleRate = source->SampleRate();
        info.channels = source->Channels();
        // Adding half the rate rounds to the nearest millisecond: 100000 frames at 44100 Hz are
        // 2267.57 ms and become 2268.
        info.totalMs = static_cast<uint32_t>((source->TotalFrames() * 1000 + info.sampleRate / 2) / info.sampleRate);

        // Connecting and stream setup share one deadline: if the connection takes 200 ms, the
        // stream has 130 ms left. The times are unsigned, so a passed deadline must give 0 instead
        // of a difference.
        const pa_usec_t deadline = pa_rtclock_now() + kOpenBudgetUs;
        const auto left = [deadline] {
            const pa_usec_t now = pa_rtclock_now();
            return now < deadline ? deadline - now : 0;
        };
        LoopLock lock(loop_);
        DropStream();
        if (!EnsureContext(left())) return false;

        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, info.sampleRate, static_cast<uint8_t>(info.channels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, info.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(ctx_, "effect", &sampleSpec, &map);
        if (!stream_) {
            DIAG_ERROR(kSource, "cannot create a stream: %s", ContextError());
            return false;
        }
        owned_ = std::move(owned);  // the source reads these bytes; moving keeps the buffer
        // Set before connecting, because the server may ask for data as soon as the stream is
        // ready, during the wait below, and Fill does nothing without a source.
        source_ = std::move(source);
        info_ = info;
        pa_stream_set_state_callback(stream_, &ZelAudioPulse::OnStreamState, this);
        pa_stream_set_write_callback(stream_, &ZelAudioPulse::OnWrite, this);

        pa_buffer_attr attr;
        // The value -1 leaves the choice to the server.
        attr.maxlength = static_cast<uint32_t>(-1);
        // At 48000 Hz stereo a frame has 8 bytes, so 30 ms are 11520 bytes and the 10 ms request
        // below is 3840.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &sampleSpec));
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUs, &sampleSpec));
        // Small, so an uncork starts at once; not 0, so that at the end the server stops
        // asking for data and the drain completes (a shorter tail is started by a trigger).
        attr.prebuf = attr.minreq;
        attr.fragsize = static_cast<uint32_t>(-1);
        // Corked, so an open makes no sound until Play. With the latency flag the target covers
        // the whole path to the device, not just this stream's buffer.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            DIAG_ERROR(kSource, "cannot connect the stream: %s", ContextError());
            DropStream();
            return false;
        }
        WaitFor([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }, left());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            DIAG_ERROR(kSource, "stream not ready: %s", ContextError());
            DropStream();
            return false;
        }
        return true;
    }

    // Loop lock held. Cork, throw away what the server holds, start the source over.
    void ResetToStart(pa_usec_t budget) {
        // Raised first, so a drain answer that arrives during the wait below is already outdated.
        ++generation_;
        pa_operation_unref_if(pa_stream_cork(stream_, 1, nullptr, nullptr));
        bool done = false, ok = false;
        OpResult result{this, &done, &ok};
        pa_operation* op = pa_stream_flush(stream_, &ZelAudioPulse::OnSuccess, &result);
        if (op) {
            WaitFor([&] { return done || !StreamGood(); }, budget);
            if (!done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        // Done even if the flush failed or timed out, so the next play still reads from the start.
        if (source_) source_->Rewind();
        ended_ = false;
    }

    // Loop lock held (loop thread or UI thread).
    void Fill(size_t bytes) {
        // Writes until the request is met or the source runs out. Once ended_ is set, requests are
        // ignored until a reset or a new open.
        if (!stream_ || !source_ || ended_) return;
        const size_t channels = source_->Channels();
        const size_t frameBytes = channels * sizeof(float);
        while (bytes >= frameBytes) {
            void* buffer = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || !buffer) return;
            // begin_write may offer a different size than asked for. Only whole frames are used,
            // so channels never shift: 1001 bytes of stereo become 1000.
            size -= size % frameBytes;
            if (size == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            std::span<float> out(static_cast<float*>(buffer), size / sizeof(float));
            const size_t frames = source_->Read(out);
            const size_t samples = frames * channels;
            if (channels == 1) {
                // One channel cannot be balanced, so it gets the mean: gains of 1.0 and 0.5 play
                // at 0.75.
                const float g = (gainLeft_ + gainRight_) / 2;
                for (size_t i = 0; i < samples; ++i) out[i] *= g;
            } else {
                // The first channel takes the left gain and every other channel the right one.
                for (size_t i = 0; i < samples; ++i) out[i] *= (i % channels == 0) ? gainLeft_ : gainRight_;
            }
            if (samples == 0) {
                // A begun write has to be either written or cancelled, even when the source had
                // nothing left.
                pa_stream_cancel_write(stream_);
            } else {
                pa_stream_write(stream_, buffer, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            }
            bytes -= std::min(bytes, size);
            // A short read is the source's sign for its end. The trigger starts a tail too short
            // to reach prebuf, and the drain reports when it has been played, so OnDrained can
            // cork the stream.
            if (samples < out.size()) {
                ended_ = true;
                drainGeneration_ = generation_;
                pa_operation_unref_if(pa_stream_trigger(stream_, nullptr, nullptr));
                pa_operation_unref_if(pa_stream_drain(stream_, &ZelAudioPulse::OnDrained, this));
                return;
            }
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Declared before source_, so it is destroyed after the source that reads it.
    std::vector<uint8_t> owned_;
    std::unique_ptr<zel::ZelSource> source_;
    ZelStreamInfo info_;
    float gainLeft_ = 1.0f;
    float gainRight_ = 1.0f;
    // The source has run out and the drain has been requested.
    bool ended_ = false;
    // Set by the first Play after an open and not cleared by Stop, so each later Play goes through
    // the reset.
    bool played_ = false;
    uint64_t generation_ = 0;       // bumped by every stop, close and restart
    uint64_t drainGeneration_ = 0;
};

}  // namespace

// An exponential curve pinned to 0 and 1 at the ends, closer to how loudness is heard than a
// straight line: 50 gives (3.162 - 1) / 9, about 0.24. Values outside 0 to 100 are clamped.
double ZelVolumeGain(int32_t percent) {
    const double v = std::clamp(percent, 0, 100);
    return (std::pow(10.0, v / 100.0) - 1.0) / 9.0;
}

// Returns null only when the loop thread cannot start. A missing sound server still gives a
// player, whose opens then fail.
std::unique_ptr<ZelAudio> CreateZelAudio() {
    auto player = std::make_unique<ZelAudioPulse>();
    if (!player->Start()) {
        DIAG_ERROR(kSource, "cannot start the playback thread");
        return nullptr;
    }
    return player;
}
