// The player on the sound server's threaded main loop. The loop thread is the kit's own
// playback thread: when the server asks for data it copies samples that a decoding thread
// made ahead (DecodeAhead), and otherwise sleeps in poll (no timers, no timing updates).
// The UI thread takes the loop lock for each operation and waits for the server only up to
// a short deadline, so a missing or stuck server costs a play request well under half a
// second.
//
// Built for an effect board: the connection and one stream stay open between effects, so
// a play request is a flush, a few milliseconds of samples and an uncork, with no round
// trip to create anything. The stream has one format for every effect (48 kHz stereo; the
// decoding thread converts), so it is never made anew between effects: a new stream waits
// for the server, and on PipeWire for its session manager to link it, which on a busy
// desktop took seconds. The stream keeps a deep buffer that the server refills early in
// small requests: the sink runs at a short latency (a quick start, and on PipeWire a short
// graph period) while this thread may be late by most of the buffer before the sound
// breaks up. The volume is the stream's own volume on the server, so a change is heard at
// once however much is buffered, and a stop or a new effect flushes the buffer.

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "DecodeAhead.h"
#include "PulseLoop.h"
#include "StreamSamples.h"
#include "ZelAudio.h"
#include "ZelSource.h"
#include "platform/DiagLog.h"
#include "platform/RegularFile.h"
#include "platform/TextUtil.h"

namespace {


// Longest waits for the server, per operation; an open includes connecting. Open + Play
// stay below half a second, so a stuck server never holds the UI thread longer.
constexpr pa_usec_t kOpenBudgetUs = 330 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPlayBudgetUs = 120 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStopBudgetUs = 40 * PA_USEC_PER_MSEC;
// How much the server buffers for the stream: the time this thread may be late before
// the sound breaks up, on a busy machine (as much as paplay keeps). A stop or a new effect
// flushes it, and the volume is applied after it, so its size costs no responsiveness.
constexpr pa_usec_t kBufferUs = 2000 * PA_USEC_PER_MSEC;
// Decoded by the opener before a start, for the first write: the decoding thread, at a
// lower priority, has this long to follow once the effect sounds.
constexpr uint32_t kPrimeMs = 500;
// The size of each refill request, and with early requests also the sink's latency (on
// PipeWire it sets the graph period, 10.7 ms for this): about what a new effect waits for
// at most on a sink that cannot rewind. PulseAudio rewinds its sinks on an uncork, so there
// a new effect sounds at once. Shorter periods make a busy machine miss them (PipeWire's
// 5.3 ms did, audibly, in the load benchmark).
constexpr pa_usec_t kRequestUs = 20 * PA_USEC_PER_MSEC;
// A custom effect's file is read whole; a larger one is refused rather than filling memory
// (an hour of 320 kbit/s MP3 is 144 MB).
constexpr size_t kMaxFileBytes = size_t{256} << 20;
// After the last sample was handed over, the sink may still hold this much for itself.
constexpr pa_usec_t kSinkTailCapUs = 500 * PA_USEC_PER_MSEC;
// Every effect's stream.
constexpr pa_sample_spec kStreamFormat{PA_SAMPLE_FLOAT32NE, zel::kStreamRate, zel::kStreamChannels};

// A source that keeps the bytes it reads alive, so that a decoder still at work on an
// effect that was closed reads nothing freed.
class KeepingSource final : public zel::ZelSource {
public:
    // `copy`: bytes of its own that `inner` reads (an MP3's payload without its tags).
    KeepingSource(std::shared_ptr<const std::vector<uint8_t>> bytes, std::vector<uint8_t> copy,
                  std::unique_ptr<zel::ZelSource> inner)
        : bytes_(std::move(bytes)), copy_(std::move(copy)), inner_(std::move(inner)) {}
    uint32_t SampleRate() const override { return inner_->SampleRate(); }
    uint32_t Channels() const override { return inner_->Channels(); }
    uint64_t TotalFrames() const override { return inner_->TotalFrames(); }
    size_t Read(std::span<float> out) override { return inner_->Read(out); }
    void Rewind() override { inner_->Rewind(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::vector<uint8_t> copy_;
    std::unique_ptr<zel::ZelSource> inner_;
};

using zel::LoopLock;

class ZelAudioPulse final : public ZelAudio {
public:
    ZelAudioPulse() = default;
    ~ZelAudioPulse() override { Release(); }
    ZelAudioPulse(const ZelAudioPulse&) = delete;
    ZelAudioPulse& operator=(const ZelAudioPulse&) = delete;

    bool Start() {
        // The decoding thread rings this when samples came for a stream that had run short.
        moreFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (moreFd_ < 0) return false;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(loop_, "zelaudio");
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        moreEvent_ = api->io_new(api, moreFd_, PA_IO_EVENT_INPUT, &ZelAudioPulse::OnMore, this);
        ahead_ = std::make_unique<zel::DecodeAhead>([fd = moreFd_] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        });
        if (pa_threaded_mainloop_start(loop_) < 0) {
            api->io_free(moreEvent_);
            moreEvent_ = nullptr;
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
        return true;
    }

    bool OpenFile(std::u16string_view path, int32_t format) override {
        Close();
        const std::string name = text::ToUtf8(path);
        platform::RegularFileRead file = platform::ReadRegularFile(name, kMaxFileBytes);
        if (file.status != platform::RegularFileRead::Read) {
            DIAG_ERROR("cannot play %s: %s", name.c_str(), file.Why().c_str());
            return false;
        }
        return OpenBytes(std::move(file.bytes), {}, format);
    }

    void SetPatience(uint32_t ms) override {
        patienceUs_.store(pa_usec_t{ms} * PA_USEC_PER_MSEC, std::memory_order_relaxed);
    }

    bool OpenMemory(int32_t buffered, int32_t dynamic, const void* data, size_t size, int32_t format) override {
        Close();
        if (dynamic != 0 || !data || size == 0) return false;
        const std::span<const uint8_t> view(static_cast<const uint8_t*>(data), size);
        if (buffered) return OpenBytes(std::vector<uint8_t>(view.begin(), view.end()), {}, format);
        return OpenBytes({}, view, format);
    }

    void QueryInfo(ZelStreamInfo& info) override { info = info_; }

    bool Play() override {
        if (!loop_) return false;
        LoopLock lock(loop_);
        if (!makeSource_ || !StreamReady()) return false;
        if (played_) Silence(kPlayBudgetUs, true);
        if (!job_) {
            // Again from the start.
            std::unique_ptr<zel::ZelSource> again = makeSource_();
            if (!again) return false;
            job_ = zel::DecodeAhead::Make(std::move(again), kPrimeMs, borrowed_);
            ahead_->Follow(job_);
        }
        played_ = true;
        active_ = true;
        const pa_sample_spec* sampleFormat = pa_stream_get_sample_spec(stream_);
        // Again for each effect: the session may have restored or changed the stream's volume.
        const pa_cvolume volume = StreamVolume(*sampleFormat);
        zel::Unref(pa_context_set_sink_input_volume(ctx_, pa_stream_get_index(stream_), &volume, nullptr, nullptr));
        if (MirrorReady())
            zel::Unref(pa_context_set_sink_input_volume(ctx_, pa_stream_get_index(mirror_), &volume, nullptr, nullptr));
        // All that is decoded before the uncork (the opening, at least): the first period
        // already has sound, and a player thread that is slow to wake on a busy machine has
        // that long to answer the server's first request (a small start leaves it one period).
        Fill(pa_usec_to_bytes(kBufferUs, sampleFormat));
        // The mirror is started before the output (it never lags the output by the output's
        // round trip), but with its buffer full like the output's: started empty it runs dry
        // at once.
        if (MirrorReady()) {
            FillMirror(pa_usec_to_bytes(kBufferUs, sampleFormat));
            zel::Unref(pa_stream_cork(mirror_, 0, nullptr, nullptr));
        }
        bool done = false, ok = false;
        OpResult result{this, &done, &ok};
        pa_operation* op = pa_stream_cork(stream_, 0, &ZelAudioPulse::OnSuccess, &result);
        if (!op) {
            active_ = false;
            return false;
        }
        WaitFor([&] { return done || !StreamGood(); }, std::max(kPlayBudgetUs, Patience()));
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!ok) {
            DIAG_ERROR("play did not start: %s", ContextError());
            active_ = false;
        }
        return ok;
    }

    void Stop() override {
        if (!loop_) return;
        LoopLock lock(loop_);
        if (StreamReady()) Silence(kStopBudgetUs, true);
    }

    void Close() override {
        if (!loop_) return;
        LoopLock lock(loop_);
        // The stream itself stays for the next effect: flushed and corked it costs nothing.
        if (StreamReady() && played_) Silence(0, false);
        ReleaseSource();
    }

    void SetPlayerVolume(int32_t left, int32_t right) override {
        if (!loop_) return;
        LoopLock lock(loop_);
        gainLeft_ = ZelVolumeGain(left);
        gainRight_ = ZelVolumeGain(right);
        if (StreamReady()) {
            const pa_cvolume volume = StreamVolume(*pa_stream_get_sample_spec(stream_));
            zel::Unref(pa_context_set_sink_input_volume(ctx_, pa_stream_get_index(stream_), &volume,
                                                                   nullptr, nullptr));
            if (MirrorReady())
                zel::Unref(pa_context_set_sink_input_volume(ctx_, pa_stream_get_index(mirror_), &volume,
                                                                       nullptr, nullptr));
        }
    }

    void SetOutputDevices(std::string_view primary, std::string_view mirror) override {
        if (!loop_) return;
        LoopLock lock(loop_);
        device_ = primary;
        mirrorDevice_ = mirror;
    }

    void SetSourceGain(double gain) override {
        if (!loop_) return;
        LoopLock lock(loop_);
        nextSourceGain_ = static_cast<float>(gain);
    }

    bool WaitUntilPlayed(uint32_t timeoutMs) override {
        if (!loop_) return true;
        const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t{timeoutMs} * PA_USEC_PER_MSEC;
        pa_usec_t heardAt = 0;
        {
            LoopLock lock(loop_);
            WaitFor([&] { return heardAt_ != 0 || !active_ || !StreamGood(); },
                    deadline > pa_rtclock_now() ? deadline - pa_rtclock_now() : 0);
            if (heardAt_ == 0) return !active_ || !StreamGood();
            heardAt = heardAt_;
        }
        // Handed over is not yet heard: the sink still holds what it rendered last.
        const pa_usec_t until = std::min(heardAt, deadline), now = pa_rtclock_now();
        if (until > now) std::this_thread::sleep_for(std::chrono::microseconds(until - now));
        return heardAt <= deadline;
    }

    uint32_t Underflows() const override { return underflows_.load(std::memory_order_relaxed); }

    bool LostMidEffect() override {
        if (!loop_) return false;
        LoopLock lock(loop_);
        return active_ && heardAt_ == 0 && !StreamGood();
    }

    void Release() override {
        if (loop_) {
            {
                LoopLock lock(loop_);
                ReleaseSource();
                DropContext();
            }
            ahead_.reset();
            {
                LoopLock lock(loop_);
                pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
                if (moreEvent_) api->io_free(moreEvent_);
                moreEvent_ = nullptr;
            }
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
        ahead_.reset();
        if (moreFd_ >= 0) ::close(moreFd_);
        moreFd_ = -1;
    }

private:
    struct OpResult {
        ZelAudioPulse* self;
        bool* done;
        bool* ok;
    };

    static void OnSuccess(pa_stream*, int success, void* userdata) {
        auto* r = static_cast<OpResult*>(userdata);
        *r->done = true;
        *r->ok = success != 0;
        pa_threaded_mainloop_signal(r->self->loop_, 0);
    }

    static void OnStateChange(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<ZelAudioPulse*>(userdata)->loop_, 0);
    }
    static void OnStreamState(pa_stream*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<ZelAudioPulse*>(userdata)->loop_, 0);
    }
    static void OnWrite(pa_stream*, size_t bytes, void* userdata) {
        static_cast<ZelAudioPulse*>(userdata)->Fill(bytes);
    }
    static void OnMirrorWrite(pa_stream* s, size_t bytes, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        if (s == self->mirror_) self->FillMirror(bytes);
    }
    static void OnMirrorDrained(pa_stream* s, int success, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        if (!success || s != self->mirror_ || self->mirrorDrainGeneration_ != self->generation_) return;
        zel::Unref(pa_stream_cork(s, 1, nullptr, nullptr));
    }
    // Samples arrived after a write found too few: the server asks again only for what it
    // lacks from then on, so what it already asked for is written now.
    static void OnMore(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
        if (!self->stream_ || !self->active_) return;
        const size_t writable = pa_stream_writable_size(self->stream_);
        if (writable != static_cast<size_t>(-1)) self->Fill(writable);
        if (self->MirrorReady()) {
            const size_t mirrorWritable = pa_stream_writable_size(self->mirror_);
            if (mirrorWritable != static_cast<size_t>(-1)) self->FillMirror(mirrorWritable);
        }
    }
    static void OnUnderflow(pa_stream* s, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        // Running dry after the last sample is the normal end, not a dropout; the virtual
        // microphone's stream breaks up alike.
        const bool dropout = s == self->stream_ ? !self->ended_ : s == self->mirror_ && !self->mirrorEnded_;
        if (!self->active_ || !dropout) return;
        self->underflows_.fetch_add(1, std::memory_order_relaxed);
        DIAG_ERROR("the stream ran dry: the sound broke up");
    }

    static void OnDrained(pa_stream* s, int success, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        if (!success || s != self->stream_ || self->drainGeneration_ != self->generation_) return;
        // Everything was handed to the sink; it is heard once the sink's own latency has
        // passed (asked for before the cork). Then cork, so neither the server nor this
        // thread keeps waking up until the next effect.
        self->drainedAt_ = pa_rtclock_now();
        pa_operation* timing = pa_stream_update_timing_info(s, &ZelAudioPulse::OnTiming, self);
        if (!timing) self->heardAt_ = self->drainedAt_;
        zel::Unref(timing);
        zel::Unref(pa_stream_cork(s, 1, nullptr, nullptr));
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void OnTiming(pa_stream* s, int success, void* userdata) {
        auto* self = static_cast<ZelAudioPulse*>(userdata);
        if (s != self->stream_ || self->drainGeneration_ != self->generation_ || self->drainedAt_ == 0) return;
        const pa_timing_info* t = success ? pa_stream_get_timing_info(s) : nullptr;
        const pa_usec_t tail = t ? std::min(t->sink_usec, kSinkTailCapUs) : 0;
        self->heardAt_ = self->drainedAt_ + tail;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // With the loop lock held: waits until `done` or the budget has passed.
    void WaitFor(const std::function<bool()>& done, pa_usec_t budget) {
        if (done() || budget == 0) return;
        struct Timer {
            ZelAudioPulse* self;
            bool expired = false;
        } timer{this};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), budget);
        pa_time_event* ev = api->time_new(
            api, &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
                auto* t = static_cast<Timer*>(ud);
                t->expired = true;
                pa_threaded_mainloop_signal(t->self->loop_, 0);
            },
            &timer);
        while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
        api->time_free(ev);
    }

    pa_usec_t Patience() const { return patienceUs_.load(std::memory_order_relaxed); }

    const char* ContextError() const { return ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no connection"; }

    bool StreamGood() const {
        return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && ctx_ &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
    }
    bool StreamReady() const {
        return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && ctx_ &&
               pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    }
    bool MirrorReady() const { return mirror_ && pa_stream_get_state(mirror_) == PA_STREAM_READY && StreamReady(); }

    // Whether `s` (connected asking for `asked`) still plays where `wanted` says: a sink
    // that went away may have had its streams moved elsewhere by the server.
    static bool OnDevice(pa_stream* s, const std::string& asked, const std::string& wanted) {
        if (!s || pa_stream_get_state(s) != PA_STREAM_READY || asked != wanted) return false;
        if (wanted.empty()) return true;
        const char* now = pa_stream_get_device_name(s);
        return now && wanted == now;
    }

    // The stream's volume from the kit's percentages: a mono stream takes their mean.
    pa_cvolume StreamVolume(const pa_sample_spec& sampleFormat) const {
        pa_cvolume v;
        pa_cvolume_init(&v);
        v.channels = sampleFormat.channels;
        const auto level = [](double gain) { return gain <= 0 ? PA_VOLUME_MUTED : pa_sw_volume_from_linear(gain); };
        if (sampleFormat.channels == 1) {
            v.values[0] = level((gainLeft_ + gainRight_) / 2);
        } else {
            for (uint8_t c = 0; c < sampleFormat.channels; ++c) v.values[c] = level(c % 2 == 0 ? gainLeft_ : gainRight_);
        }
        return v;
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
                DIAG_ERROR("cannot connect to the sound server: %s", ContextError());
                DropContext();
                return false;
            }
        }
        WaitFor([&] {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }, budget);
        const pa_context_state_t s = pa_context_get_state(ctx_);
        if (s == PA_CONTEXT_READY) return true;
        if (PA_CONTEXT_IS_GOOD(s)) {
            // No error yet: the server (on PipeWire its session manager) has not let us in.
            DIAG_ERROR("sound server not ready: still connecting after %u ms",
                       static_cast<unsigned>(budget / PA_USEC_PER_MSEC));
        } else {
            DIAG_ERROR("sound server not ready: %s", ContextError());
        }
        if (!PA_CONTEXT_IS_GOOD(s)) DropContext();  // one still connecting may be ready next time
        return false;
    }

    void DropContext() {
        if (!ctx_) return;
        DropStream();
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }

    static void Disconnect(pa_stream*& s) {
        if (!s) return;
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_underflow_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    void DropStream() {
        ++generation_;
        Disconnect(stream_);
        Disconnect(mirror_);
        active_ = false;
        ForgetBehind();
    }

    void ForgetBehind() {
        primaryBehind_.clear();
        mirrorBehind_.clear();
        sourceEnded_ = mirrorEnded_ = false;
    }

    void ReleaseSource() {
        ++generation_;
        job_.reset();
        if (ahead_) ahead_->Follow(nullptr);
        makeSource_ = nullptr;
        borrowed_ = false;
        info_ = {};
        ended_ = false;
        ForgetBehind();
        played_ = false;
        active_ = false;
        drainedAt_ = heardAt_ = 0;
    }

    // Loop lock held. The corked streams every effect plays through (the output, and the
    // mirror where there is one), on the sinks asked for, ready to be written.
    bool EnsureStream(pa_usec_t budget) {
        const pa_sample_spec& sampleFormat = kStreamFormat;
        if (stream_) {
            const bool mirrorFits = mirrorDevice_.empty() ? !mirror_ : OnDevice(mirror_, mirrorAsked_, mirrorDevice_);
            if (StreamReady() && OnDevice(stream_, streamAsked_, device_) && mirrorFits) return true;
            DropStream();
        }
        const pa_usec_t deadline = pa_rtclock_now() + budget;
        const auto left = [deadline] {
            const pa_usec_t now = pa_rtclock_now();
            return now < deadline ? deadline - now : 0;
        };
        stream_ = Connect(sampleFormat, device_, left(), true);
        streamAsked_ = device_;
        if (!stream_ && !device_.empty() && ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) {
            DIAG_WARN("the output %s cannot be played to; playing to the default output", device_.c_str());
            stream_ = Connect(sampleFormat, {}, left(), true);
        }
        if (!stream_) return false;
        if (!mirrorDevice_.empty()) {
            mirror_ = Connect(sampleFormat, mirrorDevice_, left(), false);
            mirrorAsked_ = mirrorDevice_;
            if (!mirror_) DIAG_WARN("effects do not reach %s now", mirrorDevice_.c_str());
        }
        return true;
    }

    // Loop lock held. One corked stream on `device` (empty: the default); none on failure.
    pa_stream* Connect(const pa_sample_spec& sampleFormat, const std::string& device, pa_usec_t budget, bool primary) {
        pa_channel_map map;
        pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new(ctx_, primary ? "effect" : "effect (microphone)", &sampleFormat, &map);
        if (!s) {
            DIAG_ERROR("cannot create a stream: %s", ContextError());
            return nullptr;
        }
        pa_stream_set_state_callback(s, &ZelAudioPulse::OnStreamState, this);
        if (primary) {
            pa_stream_set_write_callback(s, &ZelAudioPulse::OnWrite, this);
            pa_stream_set_underflow_callback(s, &ZelAudioPulse::OnUnderflow, this);
        } else {
            pa_stream_set_write_callback(s, &ZelAudioPulse::OnMirrorWrite, this);
            pa_stream_set_underflow_callback(s, &ZelAudioPulse::OnUnderflow, this);
        }

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUs, &sampleFormat));
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUs, &sampleFormat));
        // Small, so an uncork starts at once and a stream that did run dry resumes at once;
        // not 0, so that at the end the server stops asking for data and the drain
        // completes (a shorter tail is started by a trigger).
        attr.prebuf = static_cast<uint32_t>(pa_frame_size(&sampleFormat));
        attr.fragsize = static_cast<uint32_t>(-1);
        const pa_cvolume volume = StreamVolume(sampleFormat);
        // Early requests: the sink runs at the request size, not at half the buffer. The
        // mirror is written with the primary, whatever it asks for.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS);
        if (!device.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(s, device.empty() ? nullptr : device.c_str(), &attr, flags, &volume, nullptr) < 0) {
            DIAG_ERROR("cannot connect the stream: %s", ContextError());
            Disconnect(s);
            return nullptr;
        }
        WaitFor([&] {
            const pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }, budget);
        if (pa_stream_get_state(s) != PA_STREAM_READY) {
            DIAG_ERROR("stream on %s not ready: %s", device.empty() ? "the default output" : device.c_str(),
                       ContextError());
            Disconnect(s);
            return nullptr;
        }
        // Not every server takes the volume given at connect (PipeWire's does not).
        zel::Unref(pa_context_set_sink_input_volume(ctx_, pa_stream_get_index(s), &volume, nullptr, nullptr));
        return s;
    }

    // Called without the lock, on a closed player.
    bool OpenBytes(std::vector<uint8_t> owned, std::span<const uint8_t> view, int32_t format) {
        if (!loop_) return false;
        zel::EffectSource made = zel::MakeEffectSource(std::move(owned), view, format);
        if (!made.source) {
            DIAG_ERROR("cannot decode the effect: %s", made.why.c_str());
            return false;
        }
        ZelStreamInfo info;
        info.format = made.format;
        info.sampleRate = made.source->SampleRate();
        info.channels = made.source->Channels();
        info.totalMs = static_cast<uint32_t>((made.source->TotalFrames() * 1000 + info.sampleRate / 2) / info.sampleRate);
        // Each start reads the bytes from their beginning with a source of its own; bytes
        // of our own stay alive for as long as any of them still decodes.
        const bool borrowed = made.owned.empty();
        const int32_t kind = made.format;
        std::function<std::unique_ptr<zel::ZelSource>()> makeSource;
        std::unique_ptr<zel::ZelSource> first;
        if (borrowed) {
            makeSource = [view, kind] { return zel::MakeEffectSource({}, view, kind).source; };
            first = std::move(made.source);
        } else {
            // Moving the vector keeps its buffer, which the first source reads.
            auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(made.owned));
            makeSource = [kept, kind]() -> std::unique_ptr<zel::ZelSource> {
                zel::EffectSource again = zel::MakeEffectSource({}, *kept, kind);
                if (!again.source) return nullptr;
                return std::make_unique<KeepingSource>(kept, std::move(again.owned), std::move(again.source));
            };
            first = std::make_unique<KeepingSource>(kept, std::vector<uint8_t>{}, std::move(made.source));
        }
        // The opening is decoded here, before the loop lock is taken.
        auto job = zel::DecodeAhead::Make(std::move(first), kPrimeMs, borrowed);

        const pa_usec_t deadline = pa_rtclock_now() + std::max(kOpenBudgetUs, Patience());
        const auto left = [deadline] {
            const pa_usec_t now = pa_rtclock_now();
            return now < deadline ? deadline - now : 0;
        };
        LoopLock lock(loop_);
        ReleaseSource();
        if (!EnsureContext(left())) return false;
        if (!EnsureStream(left())) return false;
        makeSource_ = std::move(makeSource);
        borrowed_ = borrowed;
        job_ = std::move(job);
        ahead_->Follow(job_);
        sourceGain_ = nextSourceGain_;
        info_ = info;
        return true;
    }

    // Loop lock held. Cork and throw away what the server holds; with `rewind`, the next
    // Play starts the effect over. Waits up to `budget` for the server to confirm.
    void Silence(pa_usec_t budget, bool rewind) {
        ++generation_;
        active_ = false;
        drainedAt_ = heardAt_ = 0;
        zel::Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
        if (MirrorReady()) {
            zel::Unref(pa_stream_cork(mirror_, 1, nullptr, nullptr));
            zel::Unref(pa_stream_flush(mirror_, nullptr, nullptr));
        }
        bool done = false, ok = false;
        OpResult result{this, &done, &ok};
        pa_operation* op = pa_stream_flush(stream_, budget ? &ZelAudioPulse::OnSuccess : nullptr, &result);
        if (op) {
            WaitFor([&] { return done || !StreamGood(); }, budget);
            if (!done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        // A later Play starts over with a job of its own.
        if (rewind && job_) {
            job_.reset();
            ahead_->Follow(nullptr);
        }
        ended_ = false;
        ForgetBehind();
    }

    // Loop lock held (loop thread or UI thread). Writes up to `bytes` of the effect while
    // it plays, as far as it has been decoded; at its end, lets the server play out the rest
    // and report when it has.
    void Fill(size_t bytes) {
        if (!StreamGood() || !job_ || !active_ || ended_) return;
        // Requests that came while nothing played add up: never queue more than the buffer.
        bytes = std::min<size_t>(bytes, pa_stream_get_buffer_attr(stream_)->tlength);
        const size_t frameBytes = pa_frame_size(&kStreamFormat);
        while (bytes >= frameBytes) {
            void* buffer = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || !buffer) return;
            size = std::min(size, bytes);
            size -= size % frameBytes;
            if (size == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            std::span<float> out(static_cast<float*>(buffer), size / sizeof(float));
            const size_t frames = Take(false, out) / zel::kStreamChannels;
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
            } else {
                pa_stream_write(stream_, buffer, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            }
            bytes -= size;
            if (frames * frameBytes < size) {
                if (!sourceEnded_) {
                    // The decoder is behind: it says when it has caught up (OnMore).
                    ahead_->Hurry();
                    return;
                }
                ended_ = true;
                zel::Unref(pa_stream_trigger(stream_, nullptr, nullptr));
                drainGeneration_ = generation_;
                zel::Unref(pa_stream_drain(stream_, &ZelAudioPulse::OnDrained, this));
                return;
            }
        }
    }

    // Loop lock held. The mirror is written as its own sink asks, not as the output's does:
    // two sinks keep time apart (one that renders far ahead asks for nothing for a long
    // while), and fed at the output's pace the virtual microphone ran dry for as long.
    void FillMirror(size_t bytes) {
        if (!MirrorReady() || !job_ || !active_ || mirrorEnded_) return;
        bytes = std::min<size_t>(bytes, pa_stream_get_buffer_attr(mirror_)->tlength);
        const size_t frameBytes = pa_frame_size(&kStreamFormat);
        while (bytes >= frameBytes) {
            void* buffer = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(mirror_, &buffer, &size) < 0 || !buffer) return;
            size = std::min(size, bytes);
            size -= size % frameBytes;
            if (size == 0) {
                pa_stream_cancel_write(mirror_);
                return;
            }
            std::span<float> out(static_cast<float*>(buffer), size / sizeof(float));
            const size_t samples = Take(true, out);
            if (samples == 0) {
                pa_stream_cancel_write(mirror_);
            } else {
                pa_stream_write(mirror_, buffer, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            }
            bytes -= size;
            if (samples < out.size()) {
                if (!sourceEnded_) {
                    ahead_->Hurry();
                    return;
                }
                mirrorEnded_ = true;
                zel::Unref(pa_stream_trigger(mirror_, nullptr, nullptr));
                mirrorDrainGeneration_ = generation_;
                zel::Unref(pa_stream_drain(mirror_, &ZelAudioPulse::OnMirrorDrained, this));
                return;
            }
        }
    }

    // The next samples for the output (or the mirror): first those the other one already
    // read from the effect, then new ones, kept for the other one while it still plays.
    // Fewer than asked for at the effect's end (sourceEnded_), or while the decoder is behind.
    size_t Take(bool forMirror, std::span<float> out) {
        std::deque<float>& mine = forMirror ? mirrorBehind_ : primaryBehind_;
        std::deque<float>& other = forMirror ? primaryBehind_ : mirrorBehind_;
        size_t n = std::min(out.size(), mine.size());
        std::copy_n(mine.begin(), n, out.begin());
        mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < out.size() && !sourceEnded_) {
            const size_t got = job_->Read(out.subspan(n)) * zel::kStreamChannels;
            if (n + got < out.size() && job_->Finished()) sourceEnded_ = true;
            if (sourceGain_ != 1.0f)
                for (size_t i = n; i < n + got; ++i) out[i] *= sourceGain_;
            const bool otherPlays = forMirror ? !ended_ : MirrorReady() && !mirrorEnded_;
            if (otherPlays) other.insert(other.end(), out.begin() + static_cast<std::ptrdiff_t>(n),
                                         out.begin() + static_cast<std::ptrdiff_t>(n + got));
            n += got;
        }
        return n;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_stream* mirror_ = nullptr;  // the same samples to a second sink; none without one
    std::string device_;            // wanted for the primary stream; empty: the default
    std::string mirrorDevice_;      // wanted for the mirror; empty: none
    std::string streamAsked_;       // what each stream was connected asking for
    std::string mirrorAsked_;
    int moreFd_ = -1;
    pa_io_event* moreEvent_ = nullptr;
    std::unique_ptr<zel::DecodeAhead> ahead_;
    // The open effect: a fresh source from its start, and the start that plays or will.
    std::function<std::unique_ptr<zel::ZelSource>()> makeSource_;
    bool borrowed_ = false;  // its bytes are the caller's (OpenMemory unbuffered)
    std::shared_ptr<zel::DecodeAhead::Job> job_;
    ZelStreamInfo info_;
    double gainLeft_ = 1.0;
    double gainRight_ = 1.0;
    float nextSourceGain_ = 1.0f;  // for the next open
    float sourceGain_ = 1.0f;      // the open stream's samples are scaled by this
    bool ended_ = false;    // the whole effect was written
    // Samples read from the effect for one stream that the other has yet to get.
    std::deque<float> primaryBehind_, mirrorBehind_;
    bool sourceEnded_ = false;  // the effect has been read to its end
    bool mirrorEnded_ = false;  // the whole effect was written to the mirror
    uint64_t mirrorDrainGeneration_ = 0;
    bool played_ = false;   // Play was called since the open
    bool active_ = false;   // playing: between Play and Stop, Close or the drained end
    pa_usec_t drainedAt_ = 0;  // when the server had taken the last sample; 0 before
    pa_usec_t heardAt_ = 0;    // when the sink will have played it too; 0 while unknown
    uint64_t generation_ = 0;  // bumped by every stop, close and restart
    uint64_t drainGeneration_ = 0;
    std::atomic<uint32_t> underflows_{0};
    std::atomic<pa_usec_t> patienceUs_{0};  // longest wait for a late server, beyond the budgets
};

}  // namespace

double ZelVolumeGain(int32_t percent) {
    const double v = std::clamp(percent, 0, 100);
    return (std::pow(10.0, v / 100.0) - 1.0) / 9.0;
}

std::unique_ptr<ZelAudio> CreateZelAudio() {
    auto player = std::make_unique<ZelAudioPulse>();
    if (!player->Start()) {
        DIAG_ERROR("cannot start the playback thread");
        return nullptr;
    }
    return player;
}
