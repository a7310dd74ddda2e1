/*
 * Reads the default sink's volume from the PulseAudio server in one blocking call. Each read
 * builds a Query with its own loop and connection, then goes through three steps in order:
 * connect, ask for the default sink's name, ask for that sink's volume. The callbacks store their
 * answers in the Query's fields and run only while Iterate turns the loop, so no locking is
 * needed. One deadline covers all the steps, and a failure is logged and returned with the step it
 * happened in.
 */
#include "MasterVolume.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <string>

#include "platform/DiagLog.h"

namespace {

// Shared by all steps, not granted to each: if connecting takes 300 ms, the two questions have 200
// ms left between them.
constexpr pa_usec_t kBudgetUs = 500 * PA_USEC_PER_MSEC;

// A private, single-threaded loop: the read is synchronous for its caller.
class Query {
public:
    Query() : loop_(pa_mainloop_new()) {}
    // The context works through the loop's API, so it is disconnected and released before the loop
    // is freed.
    ~Query() {
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    MasterVolumeResult Run() {
        deadline_ = pa_rtclock_now() + kBudgetUs;
        if (!loop_) return Fail(MasterVolumeStep::Connect);
        ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "KORVANE RUVO volume");
        // Without autospawn a missing server is a failure; reading a volume must not start one.
        if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Fail(MasterVolumeStep::Connect);
        // The wait also ends when the connection fails or is closed, so the state is checked once
        // more to tell ready from broken.
        if (!Iterate([&] {
                const auto s = pa_context_get_state(ctx_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            }) || pa_context_get_state(ctx_) != PA_CONTEXT_READY)
            return Fail(MasterVolumeStep::Connect);

        pa_operation* op = pa_context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* i, void* ud) {
                auto* self = static_cast<Query*>(ud);
                // The name is copied because the info is valid only during the callback. On an
                // error the info is null and sink_ stays empty.
                if (i && i->default_sink_name) self->sink_ = i->default_sink_name;
                self->step_done_ = true;
            },
            this);
        if (!Finish(op) || sink_.empty()) return Fail(MasterVolumeStep::DefaultSink);

        op = pa_context_get_sink_info_by_name(
            ctx_, sink_.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* self = static_cast<Query*>(ud);
                if (i) {
                    // Averages the channels: with one at half and one at full volume the level is
                    // 0.75, which becomes 76 percent.
                    self->level_ = static_cast<float>(pa_cvolume_avg(&i->volume)) / static_cast<float>(PA_VOLUME_NORM);
                    self->haveLevel_ = pa_cvolume_valid(&i->volume) != 0;
                }
                // The end marker comes in a call of its own without info, and an error also sets
                // it, so haveLevel_ is what tells whether a volume arrived.
                if (eol) self->step_done_ = true;
            },
            this);
        if (!Finish(op)) return Fail(MasterVolumeStep::Volume);
        if (!haveLevel_) return Fail(sink_.empty() ? MasterVolumeStep::DefaultSink : MasterVolumeStep::Volume);
        return {true, MasterVolumeLevelToPercent(level_), MasterVolumeStep::None};
    }

private:
    template <class Done>
    bool Iterate(Done done) {
        while (!done()) {
            const pa_usec_t now = pa_rtclock_now();
            if (now >= deadline_) return false;
            // Wake at least every 20 ms to look at the deadline.
            if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<pa_usec_t>(deadline_ - now, 20000))) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    // Takes over the operation and releases it; null means the request could not be made. True
    // only if the callback finished the step, not merely because the operation ended.
    bool Finish(pa_operation* op) {
        if (!op) return false;
        // Clearing the flag after the request was made loses nothing, since callbacks run only
        // inside Iterate.
        step_done_ = false;
        const bool ok = Iterate([&] {
            return step_done_ || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
        }) && step_done_;
        // Out of time: cancelling keeps the callback from being called later.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    MasterVolumeResult Fail(MasterVolumeStep step) {
        DIAG_ERROR("master volume: %s failed: %s", MasterVolumeStepName(step),
                   ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no context");
        return {false, 0, step};
    }

    pa_mainloop* loop_;
    pa_context* ctx_ = nullptr;
    pa_usec_t deadline_ = 0;
    bool step_done_ = false;
    std::string sink_;
    float level_ = 0;
    bool haveLevel_ = false;
};

}  // namespace

const char* MasterVolumeStepName(MasterVolumeStep step) {
    switch (step) {
        case MasterVolumeStep::None: return "none";
        case MasterVolumeStep::Connect: return "connect";
        case MasterVolumeStep::DefaultSink: return "default sink";
        case MasterVolumeStep::Volume: return "volume";
    }
    return "?";
}

int32_t MasterVolumeLevelToPercent(float level) {
    // The product in double from the float level, so 0.76 stored as a float gives 76.
    int64_t percent = 1 + static_cast<int64_t>(static_cast<double>(level) * 100.0);
    // A level of 1.0 gives 101 and is cut to 100, as is anything louder.
    if (percent > 100) percent = 100;
    // Levels below 0.01 end up as 1 and become 0, so the result is never 1: 0.009 gives 0 and 0.01
    // or a little more gives 2.
    if (percent == 1) percent = 0;
    if (percent < 0) percent = 0;  // a negative level is no level
    return static_cast<int32_t>(percent);
}

MasterVolumeResult ReadMasterVolumePercent() {
    Query query;
    return query.Run();
}
