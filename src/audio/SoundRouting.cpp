/*
 * Builds a virtual microphone on the sound server from three modules: a null sink that effects
 * play to, a source remapped from its monitor, and a loopback that mixes a real microphone in. A
 * threaded PulseAudio loop drives it. Answers and events update the known devices and defaults and
 * lead to Reconcile, which takes one step towards the user's choices, and to Publish, which tells
 * the player and the UI. Changes to the choices take the loop lock once the loop runs and are
 * merely stored before Start. Shutdown puts the default input back and unloads the modules.
 */
#include "SoundRouting.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "PulseLoop.h"
#include "platform/DiagLog.h"

namespace {

// While the server is away, how often a new connection is tried; nothing wakes up while
// it is there and nothing changes.
constexpr pa_usec_t kReconnectUs = 250 * PA_USEC_PER_MSEC;
// At exit, how long the modules are waited for.
constexpr pa_usec_t kShutdownBudgetUs = 1000 * PA_USEC_PER_MSEC;

// Part of the arguments of each module loaded here. Cleanup searches module arguments for this
// very text, so modules loaded under another spelling would no longer be recognised.
constexpr char kTagArgument[] = "korvane.ruvo=1";
// A server that keeps taking ours as its default is not fought for longer than this.
constexpr int kMostDefaultRestores = 3;

using zel::LoopLock;
using zel::Unref;

// USB ids as the server's device properties carry them ("0c76", sometimes "0x0c76").
std::optional<uint16_t> HexId(const char* text) {
    // "0x0c76" and "0c76" both give 3190. The whole text must be digits that fit 16 bits: "0c76z"
    // and "10c76" give none.
    if (!text) return std::nullopt;
    std::string_view s(text);
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    uint16_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A name that can stand in a module argument between double quotes.
bool Quotable(const std::string& name) {
    // A quote, backslash or line break would end or change the quoted argument, and the server
    // would read the rest as something else.
    return !name.empty() && name.find_first_of("\"'\\\n") == std::string::npos;
}

// An owned copy of what the server said about a sink or source, since its info structures last
// only for the callback. Names identify devices across listings; the index serves to match
// recording streams. USB ids are filled in for sinks, the monitor fields for sources.
struct Device {
    std::string name;
    std::string description;
    uint32_t index = PA_INVALID_INDEX;
    bool monitor = false;
    std::string monitorOf;  // the sink a monitor listens to
    bool ours = false;
    std::optional<uint16_t> vendorId, productId;
};

using DeviceList = std::vector<Device>;

Device SinkDevice(const pa_sink_info& info) {
    Device d;
    d.name = info.name ? info.name : "";
    d.description = info.description ? info.description : d.name;
    d.index = info.index;
    // An error from the property list is negative and counts as not ours.
    d.ours = pa_proplist_contains(info.proplist, SoundRouting::kTag) == 1;
    d.vendorId = HexId(pa_proplist_gets(info.proplist, "device.vendor.id"));
    d.productId = HexId(pa_proplist_gets(info.proplist, "device.product.id"));
    return d;
}

// What the user chooses from: nothing of ours, the card's own interface first under its name.
std::vector<SoundDevice> UserOutputs(const DeviceList& sinks, const std::vector<CardIdentity>& cards) {
    std::vector<SoundDevice> out;
    for (const Device& d : sinks) {
        if (d.ours) continue;
        SoundDevice s{d.name, d.description, false};
        for (const CardIdentity& card : cards)
            if (d.vendorId == card.vendorId && d.productId == card.productId) {
                s.card = true;
                s.description = card.name;
            }
        out.push_back(std::move(s));
    }
    // Stable, so the server's order holds within both groups: A, card, B becomes card, A, B.
    std::stable_partition(out.begin(), out.end(), [](const SoundDevice& s) { return s.card; });
    return out;
}

}  // namespace

// State shared between the loop's thread and the callers. Callbacks run with the loop lock already
// held, so they touch it without locking.
struct SoundRouting::Impl {
    explicit Impl(EffectPlayer& p) : player(p) {}

    EffectPlayer& player;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    pa_time_event* retry = nullptr;

    // Loop lock held for all of the below.
    SoundChoices choices;
    std::string micDescription = "KORVANE RUVO 麦克风";
    std::vector<CardIdentity> cards;
    UiPoster post;
    std::function<void()> changed;

    bool cleaned = false;      // leftovers of an earlier run removed on this connection
    bool shuttingDown = false;
    // Track raises it and Answered lowers it, and Reconcile takes no step while it is above zero.
    // A tracked operation must therefore end in a callback that calls Answered, or building stops
    // for good.
    int pending = 0;           // operations whose answer changes what is built
    std::vector<Device> sinks, sources;
    std::string defaultSink, defaultSource;
    // PA_INVALID_INDEX means not loaded, or asked for and not answered yet; `pending` tells the
    // two apart.
    uint32_t effectsModule = PA_INVALID_INDEX;
    uint32_t micModule = PA_INVALID_INDEX;
    uint32_t loopModule = PA_INVALID_INDEX;
    std::string loopSource;      // what the loopback takes from
    std::string micBuiltWith;    // the description the virtual microphone was made with
    std::vector<uint32_t> recordersToReturn;  // streams that recorded from it before it was made again
    // The last defaults that were not ours: what the user's own choice is.
    std::string userDefaultSource, userDefaultSink;
    int defaultRestores = 0;  // tries at putting the user's default back since it was last theirs
    bool defaultIsOurs = false;  // we made the virtual microphone the default input
    bool refused = false;        // the server refused a module; not tried again until asked
    std::string error;
    // No real device name equals this start value, so the first Publish informs the player even
    // when both names are empty.
    std::string lastOutput = "\x01", lastMirror = "\x01";  // what the player was told
    std::string fellBackFrom;    // the chosen output while it is missing
    // Callers of WhenSettled, each answered once and then dropped.
    std::vector<std::pair<UiPoster, std::function<void(const Status&)>>> settledWaiters;

    // ---- connection ----

    void Connect() {
        ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "KORVANE RUVO routing");
        if (!ctx) return ScheduleRetry();
        // Set before connecting, so that no change of state goes by unseen.
        pa_context_set_state_callback(ctx, &Impl::OnContextState, this);
        pa_context_set_subscribe_callback(ctx, &Impl::OnEvent, this);
        // No server is started from here; a missing one is waited for with the retry timer.
        // Failures that show only later arrive in OnContextState.
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            ScheduleRetry();
        }
    }

    void DropContext() {
        if (!ctx) return;
        // The callbacks go first, because disconnecting changes the state and would otherwise call
        // back into OnContextState in the middle of the teardown.
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        ctx = nullptr;
    }

    void ScheduleRetry() {
        // One timer at a time: `retry` is the single handle Shutdown can free.
        if (shuttingDown || retry) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), kReconnectUs);
        retry = api->time_new(api, &tv, [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* ud) {
            auto* self = static_cast<Impl*>(ud);
            a->time_free(e);
            // Cleared before Connect, so that a failing Connect can schedule the next try.
            self->retry = nullptr;
            if (!self->shuttingDown && !self->ctx) self->Connect();
        }, this);
    }

    // Everything known of the last connection goes with it; modules left on a server that
    // is still there are found again by their tag.
    void Forget() {
        cleaned = false;
        // Answers owed by the old connection no longer count; a number left over would keep
        // Reconcile waiting for good. The user's choices, their last known defaults and a refusal
        // outlive the connection.
        pending = 0;
        sinks.clear();
        sources.clear();
        defaultSink.clear();
        defaultSource.clear();
        effectsModule = micModule = loopModule = PA_INVALID_INDEX;
        loopSource.clear();
        recordersToReturn.clear();
        defaultIsOurs = false;
    }

    static void OnContextState(pa_context* c, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        // A late call for a context already dropped must not disturb its successor.
        if (c != self->ctx) return;
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY) {
            DIAG_INFO("sound routing connected");
            self->Forget();
            // Subscribed before the lists are asked for, so a change in between still brings an
            // event. Nothing waits for this answer, hence Unref and not Track.
            Unref(pa_context_subscribe(c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                                              PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER),
                                       nullptr, nullptr));
            // Both are only requested here. Building starts when the last answer is in and
            // `cleaned` is set.
            self->Refresh();
            self->RemoveLeftovers();
        } else if (!PA_CONTEXT_IS_GOOD(s)) {
            // The error is read before DropContext releases the context that holds it.
            DIAG_WARN("sound routing lost the sound server: %s", pa_strerror(pa_context_errno(c)));
            self->DropContext();
            self->Forget();
            // After Forget, so that the UI learns of the loss with empty lists.
            self->Publish();
            self->ScheduleRetry();
        }
        // Wakes Shutdown, which waits on the connection's state as well as on `pending`.
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    bool Ready() const { return ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY; }

    // ---- what the server has ----

    void Refresh() {
        if (!Ready()) return;
        // The three queries are counted separately, so Reconcile sees defaults and lists together
        // once the last has come in.
        Track(pa_context_get_server_info(ctx, &Impl::OnServer, this));
        // Owned here until the request is accepted, then by the callback, which deletes it at the
        // end of the list. A request that fails leaves it to be freed here.
        auto sinkJob = std::make_unique<ListJob>(ListJob{this, {}});
        if (pa_operation* op = pa_context_get_sink_info_list(ctx, &Impl::OnSink, sinkJob.get())) {
            sinkJob.release();
            Track(op);
        }
        auto sourceJob = std::make_unique<ListJob>(ListJob{this, {}});
        if (pa_operation* op = pa_context_get_source_info_list(ctx, &Impl::OnSource, sourceJob.get())) {
            sourceJob.release();
            Track(op);
        }
    }

    void Track(pa_operation* op) {
        // A request that could not be made gets no answer and must not be counted.
        if (!op) return;
        ++pending;
        // Gives up our reference only; the context keeps the operation until it is answered.
        pa_operation_unref(op);
    }
    void Answered() {
        // The check keeps the count from going below zero.
        if (pending > 0) --pending;
        Reconcile();
        pa_threaded_mainloop_signal(loop, 0);
    }

    static void OnServer(pa_context*, const pa_server_info* info, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        // No info means the query failed. The old names stay, and the answer is counted all the
        // same.
        if (info) {
            self->defaultSink = info->default_sink_name ? info->default_sink_name : "";
            self->defaultSource = info->default_source_name ? info->default_source_name : "";
            const bool sourceOurs = self->defaultSource == kMicSource, sinkOurs = self->defaultSink == kEffectsSink;
            // Our own names and empty ones are passed over, so the user's last choice is still
            // known while ours is the default. If the default goes from "usb" to our source, "usb"
            // stays here to be restored.
            if (!sourceOurs && !self->defaultSource.empty()) self->userDefaultSource = self->defaultSource;
            if (!sinkOurs && !self->defaultSink.empty()) self->userDefaultSink = self->defaultSink;
            if (!sourceOurs && !sinkOurs) self->defaultRestores = 0;
        }
        self->Answered();
    }

    // Collects one listing on the side. The devices come one callback at a time, and Impl gets the
    // list whole, so that nothing acts on half of it.
    struct ListJob {
        Impl* self;
        DeviceList list;
    };

    static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* ud) {
        auto* job = static_cast<ListJob*>(ud);
        if (eol == 0 && info) {
            job->list.push_back(SinkDevice(*info));
            return;
        }
        std::unique_ptr<ListJob> done(job);
        // A negative `eol` is an error: the previous list stays in use.
        if (eol > 0) done->self->sinks = std::move(done->list);
        done->self->Answered();
    }

    static void OnSource(pa_context*, const pa_source_info* info, int eol, void* ud) {
        auto* job = static_cast<ListJob*>(ud);
        if (eol == 0 && info) {
            Device d;
            d.name = info->name ? info->name : "";
            d.description = info->description ? info->description : d.name;
            d.index = info->index;
            // Monitors are kept in the list because one may be chosen as the microphone or be the
            // default input; MicToMix refuses those that would echo.
            d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            if (info->monitor_of_sink_name) d.monitorOf = info->monitor_of_sink_name;
            d.ours = pa_proplist_contains(info->proplist, kTag) == 1;
            job->list.push_back(std::move(d));
            return;
        }
        std::unique_ptr<ListJob> done(job);
        if (eol > 0) done->self->sources = std::move(done->list);
        done->self->Answered();
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (c != self->ctx) return;
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_MODULE) {
            // New modules need no event, since the answer to Load brings their index.
            if (type != PA_SUBSCRIPTION_EVENT_REMOVE) return;
            // One of ours went (unloaded by someone else, or a loopback whose microphone
            // went away): built again.
            if (index == self->effectsModule) self->effectsModule = PA_INVALID_INDEX;
            if (index == self->micModule) self->micModule = PA_INVALID_INDEX;
            if (index == self->loopModule) {
                self->loopModule = PA_INVALID_INDEX;
                self->loopSource.clear();
            }
            self->Reconcile();
            return;
        }
        // Sinks, sources and defaults: small lists, read again whole.
        if (type == PA_SUBSCRIPTION_EVENT_CHANGE && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // Reached when a device comes or goes and when the server changes, which is how a new
        // default shows. Changes to an existing sink or source, its volume for one, were dropped
        // above.
        self->Refresh();
    }

    // ---- leftovers ----

    static void OnModuleForCleanup(pa_context* c, const pa_module_info* info, int eol, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (eol == 0 && info) {
            // The indexes of the modules in use are spared, as they carry the same tag.
            if (info->argument && std::string_view(info->argument).find(kTagArgument) != std::string_view::npos &&
                info->index != self->effectsModule && info->index != self->micModule && info->index != self->loopModule) {
                DIAG_WARN("removing %s %u left behind by an earlier run", info->name, info->index);
                // Tracked before the end of the list is answered, so `pending` stays above zero
                // and nothing is built until the removals are confirmed.
                self->Track(pa_context_unload_module(c, info->index, &Impl::OnUnloaded, self));
            }
            return;
        }
        // Set even when the listing failed, or building would never begin.
        self->cleaned = true;
        self->Answered();
    }

    void RemoveLeftovers() { Track(pa_context_get_module_info_list(ctx, &Impl::OnModuleForCleanup, this)); }

    // Success is not looked at: the index was given up when the unload was sent.
    static void OnUnloaded(pa_context*, int, void* ud) { static_cast<Impl*>(ud)->Answered(); }

    // ---- building ----

    const Device* FindSink(const std::string& name) const {
        // The pointer leads into `sinks` and lasts until the next listing replaces it.
        for (const Device& d : sinks)
            if (d.name == name) return &d;
        return nullptr;
    }
    const Device* FindSource(const std::string& name) const {
        for (const Device& d : sources)
            if (d.name == name) return &d;
        return nullptr;
    }

    // Asks for a module and stores its index through `into` when the answer comes. `into` must
    // point to a member of this object, as the call returns long before that.
    void Load(const char* module, const std::string& args, uint32_t* into) {
        struct Job {
            Impl* self;
            uint32_t* into;
            std::string module;
        };
        auto owned = std::make_unique<Job>(Job{this, into, module});
        Job* job = owned.get();
        pa_operation* op = pa_context_load_module(ctx, module, args.c_str(), [](pa_context* c, uint32_t idx, void* ud) {
            std::unique_ptr<Job> j(static_cast<Job*>(ud));
            Impl* self = j->self;
            if (idx == PA_INVALID_INDEX) {
                // Stops further tries: Reconcile treats the microphone as unwanted until the user
                // asks again.
                self->refused = true;
                self->error = "the sound server refused " + j->module + ": " + pa_strerror(pa_context_errno(c));
                DIAG_ERROR("virtual microphone: %s", self->error.c_str());
            } else if (self->shuttingDown) {
                // Shutdown's own unloads ran before this index was known, so the module is removed
                // here.
                Unref(pa_context_unload_module(c, idx, nullptr, nullptr));
            } else {
                *j->into = idx;
            }
            self->Answered();
        }, job);
        // No answer will come: `owned` frees the job and nothing is counted.
        if (!op) return;
        owned.release();  // the answer owns it now
        Track(op);
    }

    // The index is forgotten at once, before the server confirms. The removal event then matches
    // nothing, and a second call does nothing. The device itself may stay listed for a moment
    // longer, which Reconcile takes into account.
    void Unload(uint32_t* index) {
        if (*index == PA_INVALID_INDEX) return;
        Track(pa_context_unload_module(ctx, *index, &Impl::OnUnloaded, this));
        *index = PA_INVALID_INDEX;
    }

    static void OnDefaultSet(pa_context*, int, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        // Asks for the defaults anew and counts that query before this answer is taken off.
        // `pending` thus stays above zero, and the next step is taken with the new default known.
        self->Track(pa_context_get_server_info(self->ctx, &Impl::OnServer, self));
        self->Answered();
    }
    void SetDefaultSource(const std::string& name) {
        Track(pa_context_set_default_source(ctx, name.c_str(), &Impl::OnDefaultSet, this));
    }
    void SetDefaultSink(const std::string& name) {
        Track(pa_context_set_default_sink(ctx, name.c_str(), &Impl::OnDefaultSet, this));
    }

    // The microphone to mix in: the one chosen while it is there, else the default input
    // (never one of ours: the default may be the virtual microphone itself).
    std::string MicToMix() const {
        if (!choices.mixMicrophone) return {};
        // The order is the chosen microphone if listed, then the server's default, then the last
        // default that was the user's. With the chosen one unplugged and our source as default,
        // the third is used. An empty result means no loopback.
        std::string want = choices.microphone;
        if (want.empty() || !FindSource(want)) want = defaultSource;
        if (want == kMicSource || want.empty()) want = userDefaultSource;
        const Device* d = FindSource(want);
        if (!d || d->ours || !Quotable(want)) return {};
        // What effects play to, heard back: every effect would come twice.
        const std::string output = FindSink(choices.output) ? choices.output : defaultSink;
        // The monitor of the effects sink is refused as well: the loopback plays into that sink
        // and would feed itself.
        if (d->monitor && (d->monitorOf == output || d->monitorOf == kEffectsSink)) return {};
        return want;
    }

    // One step at a time towards what the choices ask for; called again as each answer
    // arrives, so it never waits and always works on what the server says now.
    void Reconcile() {
        // Until the lists are complete and leftovers gone, a step could rest on stale names.
        // Nothing is lost by returning, as the outstanding answers call this again.
        if (!Ready() || !cleaned || pending > 0 || shuttingDown) {
            Publish();
            return;
        }
        // A server that was never told the user's default picks one by itself when a device
        // comes (a real source beats a monitor): ours never takes the user's place unasked.
        const bool sourceUnasked = defaultSource == kMicSource && !(choices.virtualMic && choices.useAsDefaultMic);
        // The effects sink is never wanted as default output, while our source may be the default
        // input if the user asked for it.
        const bool sinkUnasked = defaultSink == kEffectsSink;
        if ((sourceUnasked || sinkUnasked) && defaultRestores < kMostDefaultRestores) {
            // OnServer sets this back to zero once neither default is ours. After three tries
            // without that, building goes on with the defaults as they are.
            ++defaultRestores;
            if (sourceUnasked && FindSource(userDefaultSource)) {
                DIAG_INFO("the default input is %s again, not the virtual microphone", userDefaultSource.c_str());
                // The answer brings the server's defaults again and with them the next pass, which
                // can then see to the output.
                SetDefaultSource(userDefaultSource);
                return Publish();
            }
            if (sinkUnasked && FindSink(userDefaultSink)) {
                DIAG_INFO("the default output is %s again", userDefaultSink.c_str());
                SetDefaultSink(userDefaultSink);
                return Publish();
            }
        }
        // After a refusal the other branch runs and takes down what was already built. If the sink
        // loaded but the source was refused, the sink is unloaded again.
        const bool wantMic = choices.virtualMic && !refused;
        if (wantMic) {
            // A sink or source of ours still listed without a module of ours is one on its
            // way out (a leftover, or ours just turned off): the server removes it a moment
            // after it answers. Built before then, ours would find the old one's name taken.
            if (effectsModule == PA_INVALID_INDEX) {
                if (const Device* old = FindSink(kEffectsSink); old && old->ours) return Publish();
                // The sink comes first: the virtual microphone takes its monitor as master and the
                // loopback plays into it.
                Load("module-null-sink",
                     std::string("sink_name=") + kEffectsSink + " rate=48000 channels=2 sink_properties=\"device.description='KORVANE RUVO effects' " +
                         kTagArgument + "\"",
                     &effectsModule);
                return Publish();
            }
            if (micModule == PA_INVALID_INDEX) {
                if (const Device* old = FindSource(kMicSource); old && old->ours) return Publish();
                // Noted when the request is sent, so that a description changed while the module
                // loads is noticed on the next pass.
                micBuiltWith = micDescription;
                Load("module-remap-source",
                     std::string("source_name=") + kMicSource + " master=" + kEffectsSink +
                         ".monitor source_properties=\"device.description='" + micDescription + "' " +
                         kTagArgument + "\"",
                     &micModule);
                return Publish();
            }
            // Neither server changes a source's description: it is made again, and whoever
            // recorded from it (moved away meanwhile) is brought back.
            if (micBuiltWith != micDescription) {
                ReturnRecordersAfterRebuild();
                return Publish();
            }
            // The streams can be moved only to a source that exists, so this waits until the new
            // one is listed.
            if (!recordersToReturn.empty() && FindSource(kMicSource)) {
                // The list is emptied first, so each stream is moved once. A stream that has ended
                // meanwhile only yields a failed answer, which is counted like the others.
                for (const uint32_t stream : std::exchange(recordersToReturn, {}))
                    Track(pa_context_move_source_output_by_name(ctx, stream, kMicSource, &Impl::OnMoved, this));
                return Publish();
            }
            const std::string mic = MicToMix();
            if (loopModule != PA_INVALID_INDEX && loopSource != mic) {
                // Changing from one microphone to another takes two passes: this one unloads, and
                // the next, after the answer, loads the loopback for the new name. With no
                // microphone to mix, it stays unloaded.
                Unload(&loopModule);
                loopSource.clear();
                return Publish();
            }
            if (loopModule == PA_INVALID_INDEX && !mic.empty()) {
                loopSource = mic;
                // With the dont_move arguments the server does not shift the loopback to another
                // device when its own goes away. The module ends, OnEvent clears its index, and a
                // later pass picks the microphone afresh.
                Load("module-loopback",
                     "source=\"" + mic + "\" sink=" + kEffectsSink + " latency_msec=" + std::to_string(kMicLatencyMs) +
                         " source_dont_move=true sink_dont_move=true sink_input_properties=\"media.name='KORVANE RUVO microphone mix' " +
                         kTagArgument + "\" source_output_properties=\"media.name='KORVANE RUVO microphone mix' " + kTagArgument + "\"",
                     &loopModule);
                return Publish();
            }
            // The module's answer can come before the source is listed, and the default is set
            // only once the name is known to exist.
            const bool micThere = FindSource(kMicSource) != nullptr;
            if (choices.useAsDefaultMic && micThere && defaultSource != kMicSource) {
                // Remembers that the default was taken on request, so turning the choice off, or
                // shutting down, gives it back.
                defaultIsOurs = true;
                SetDefaultSource(kMicSource);
                return Publish();
            }
            if (!choices.useAsDefaultMic && defaultIsOurs) {
                RestoreDefaultSource();
                return Publish();
            }
        } else {
            if (defaultIsOurs) {
                // The default goes back while our source still exists, which leaves the server no
                // gap to fill with a pick of its own.
                RestoreDefaultSource();
                return Publish();
            }
            if (loopModule != PA_INVALID_INDEX || micModule != PA_INVALID_INDEX || effectsModule != PA_INVALID_INDEX) {
                // Users of the microphone first, so nothing is moved to the default sink.
                Unload(&loopModule);
                loopSource.clear();
                Unload(&micModule);
                Unload(&effectsModule);
                // The three unloads go out together, and the next pass comes when all are
                // answered.
                return Publish();
            }
        }
        // Nothing is left to do. This is where those waiting for a settled state usually get their
        // answer.
        Publish();
    }

    // Notes the streams recording from the virtual microphone, then unloads it.
    void ReturnRecordersAfterRebuild() {
        struct Job {
            Impl* self;
            uint32_t source;
        };
        // Recording streams name their source by index, so the index is noted before the unload
        // makes it meaningless.
        const Device* mic = FindSource(kMicSource);
        auto owned = std::make_unique<Job>(Job{this, mic ? mic->index : PA_INVALID_INDEX});
        pa_operation* op = pa_context_get_source_output_info_list(
            ctx,
            [](pa_context*, const pa_source_output_info* info, int eol, void* ud) {
                auto* job = static_cast<Job*>(ud);
                Impl* self = job->self;
                if (eol == 0 && info) {
                    if (info->source == job->source) self->recordersToReturn.push_back(info->index);
                    return;
                }
                std::unique_ptr<Job> done(job);
                // Done after the list is complete, because unloading moves or ends the very
                // streams being collected. The module may have gone in the meantime, hence the
                // check. The next passes find no microphone and build it with the new description.
                if (self->micModule != PA_INVALID_INDEX) self->Unload(&self->micModule);
                self->Answered();
            },
            owned.get());
        if (!op) return;
        owned.release();  // the answer owns it now
        Track(op);
    }

    static void OnMoved(pa_context*, int, void* ud) { static_cast<Impl*>(ud)->Answered(); }

    void RestoreDefaultSource() {
        // Cleared whether or not a restore follows. If the user's source is absent now, the
        // restoring at the top of Reconcile can still put it back later.
        defaultIsOurs = false;
        // The server's news of our own change may not have come yet (turned on and off in
        // quick succession): the user's source still showing is put back all the same. Only
        // a source the user chose meanwhile is left alone.
        const bool ours = defaultSource == kMicSource || defaultSource == userDefaultSource;
        if (ours && !userDefaultSource.empty() && FindSource(userDefaultSource)) SetDefaultSource(userDefaultSource);
    }

    // The index arrives with the answer to the load and the device with a later listing; both are
    // needed before the player is sent there.
    bool MicUp() const {
        return effectsModule != PA_INVALID_INDEX && micModule != PA_INVALID_INDEX && FindSink(kEffectsSink) &&
               FindSource(kMicSource);
    }

    // Tells the player and the UI what holds now.
    void Publish() {
        // The player and the UI are not told about the teardown.
        if (shuttingDown) return;
        std::string output;
        // A chosen output that is missing leaves `output` empty, which stands for the default
        // output.
        if (!choices.output.empty()) {
            if (FindSink(choices.output)) {
                output = choices.output;
                if (!fellBackFrom.empty()) DIAG_INFO("the output %s is back", choices.output.c_str());
                fellBackFrom.clear();
            } else if (Ready() && pending == 0 && fellBackFrom != choices.output) {
                DIAG_WARN("the output %s is not there; effects play to the default output until it is back",
                          choices.output.c_str());
                // Remembered so that the warning comes once per absence and not with each pass; it
                // is cleared when the device returns.
                fellBackFrom = choices.output;
            }
        }
        // With "usb" chosen and the microphone up, hearing oneself gives "usb" plus the effects
        // sink as mirror; otherwise the effects sink alone is played to. Until the microphone is
        // up, effects go to the user's output.
        std::string primary = output, mirror;
        if (choices.virtualMic && MicUp()) {
            if (choices.hearMyself) {
                mirror = kEffectsSink;
            } else {
                primary = kEffectsSink;
            }
        }
        // Passes are frequent, so the player is told only of a real change.
        if (primary != lastOutput || mirror != lastMirror) {
            lastOutput = primary;
            lastMirror = mirror;
            player.SetOutputDevices(primary, mirror);
        }
        if (post && changed) post(changed);
        if (!settledWaiters.empty() && Settled()) {
            const Status status = MakeStatus();
            // The list is emptied before the calls are posted, so a waiter is answered once. The
            // status travels as a copy and shows the moment of settling, even if things have moved
            // on when it runs.
            for (auto& [postTo, done] : std::exchange(settledWaiters, {}))
                postTo([done = std::move(done), status] { done(status); });
        }
    }

    bool Settled() const {
        if (!Ready() || !cleaned || pending > 0) return false;
        // A refusal counts as settled, or waiters would hang on a microphone that is not coming.
        if (choices.virtualMic) return refused || MicUp();
        // Turning off is complete when the devices have left the lists too. A foreign device under
        // the same name does not hold it up, as it lacks the tag.
        const Device* sink = FindSink(kEffectsSink);
        const Device* source = FindSource(kMicSource);
        return effectsModule == PA_INVALID_INDEX && micModule == PA_INVALID_INDEX && loopModule == PA_INVALID_INDEX &&
               !(sink && sink->ours) && !(source && source->ours);
    }

    Status MakeStatus() const {
        Status s;
        s.connected = Ready();
        s.output = FindSink(choices.output) ? choices.output : std::string();
        if (!choices.virtualMic) s.mic = MicState::Off;
        else if (refused) s.mic = MicState::Failed;
        else if (MicUp()) s.mic = MicState::Up;
        else s.mic = MicState::Building;
        // The name is stored when the loopback is requested, so it is reported only once the
        // module's index is known.
        s.microphone = loopModule != PA_INVALID_INDEX ? loopSource : std::string();
        s.error = refused ? error : std::string();
        return s;
    }

    std::vector<SoundDevice> ListOutputs() const { return UserOutputs(sinks, cards); }
};

SoundRouting::SoundRouting(EffectPlayer& player) : impl_(std::make_unique<Impl>(player)) {}

SoundRouting::~SoundRouting() { Shutdown(); }

void SoundRouting::SetMicDescription(std::string description) {
    Impl& m = *impl_;
    if (!m.loop) {
        m.micDescription = std::move(description);
        return;
    }
    LoopLock lock(m.loop);
    m.micDescription = std::move(description);
    // On a running microphone a new description leads to a rebuild, with its recorders brought
    // back afterwards.
    m.Reconcile();
}
void SoundRouting::SetCards(std::vector<CardIdentity> cards) { impl_->cards = std::move(cards); }
void SoundRouting::SetObserver(UiPoster post, std::function<void()> changed) {
    if (!impl_->loop) {
        impl_->post = std::move(post);
        impl_->changed = std::move(changed);
        return;
    }
    LoopLock lock(impl_->loop);
    impl_->post = std::move(post);
    impl_->changed = std::move(changed);
}

bool SoundRouting::Start(const SoundChoices& choices) {
    Impl& m = *impl_;
    // A second call changes nothing, and its choices are not taken over; SetChoices is for that.
    if (m.loop) return true;
    m.choices = choices;
    m.loop = pa_threaded_mainloop_new();
    if (!m.loop) return false;
    pa_threaded_mainloop_set_name(m.loop, "routing");
    if (pa_threaded_mainloop_start(m.loop) < 0) {
        pa_threaded_mainloop_free(m.loop);
        m.loop = nullptr;
        return false;
    }
    // The loop's thread already runs, so it is held off while the context is set up.
    LoopLock lock(m.loop);
    m.Connect();
    // Means that the loop runs, not that a server was found: connecting goes on in the background
    // and is retried.
    return true;
}

void SoundRouting::Shutdown() {
    Impl& m = *impl_;
    if (!m.loop) return;
    {
        LoopLock lock(m.loop);
        // From here Reconcile takes no steps, Publish is silent and no retry is scheduled, while
        // answers are still counted and still wake the wait below.
        m.shuttingDown = true;
        if (m.Ready()) {
            // Sent before the unloads, while the default is still ours to give back.
            if (m.defaultIsOurs) m.RestoreDefaultSource();
            m.Unload(&m.loopModule);
            m.Unload(&m.micModule);
            m.Unload(&m.effectsModule);
            // Loads still on their way are unloaded as they are answered.
            struct Timer {
                pa_threaded_mainloop* loop;
                bool expired = false;
            } timerState{m.loop};
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m.loop);
            timeval tv;
            pa_timeval_add(pa_gettimeofday(&tv), kShutdownBudgetUs);
            // Waiting on the threaded loop has no time limit of its own. This event sets the flag
            // and signals, so an unresponsive server delays the exit by about a second.
            pa_time_event* timer = api->time_new(api, &tv, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
                auto* t = static_cast<Timer*>(ud);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            }, &timerState);
            while (m.pending > 0 && m.Ready() && !timerState.expired) pa_threaded_mainloop_wait(m.loop);
            // The event points at `timerState` on this stack, so it must be gone before the block
            // ends.
            api->time_free(timer);
            if (m.pending > 0) DIAG_WARN("the sound server did not confirm the routing's removal in time");
        }
        if (m.retry) {
            pa_threaded_mainloop_get_api(m.loop)->time_free(m.retry);
            m.retry = nullptr;
        }
        m.DropContext();
    }
    // Stopping joins the loop's thread, which needs the lock to finish; the block above has to
    // release it first.
    pa_threaded_mainloop_stop(m.loop);
    pa_threaded_mainloop_free(m.loop);
    // Makes a second call return at once, as when the destructor follows an explicit Shutdown.
    m.loop = nullptr;
}

// Empty before Start and until the first listing has arrived.
std::vector<SoundDevice> SoundRouting::Outputs() const {
    if (!impl_->loop) return {};
    LoopLock lock(impl_->loop);
    return impl_->ListOutputs();
}

std::vector<SoundDevice> SoundRouting::Microphones() const {
    if (!impl_->loop) return {};
    LoopLock lock(impl_->loop);
    std::vector<SoundDevice> out;
    // Monitors play back an output and are no microphones to offer, and the virtual one must not
    // be mixed into itself.
    for (const Device& d : impl_->sources)
        if (!d.monitor && !d.ours) out.push_back({d.name, d.description, false});
    return out;
}

SoundChoices SoundRouting::Choices() const {
    if (!impl_->loop) return impl_->choices;
    LoopLock lock(impl_->loop);
    return impl_->choices;
}

SoundRouting::Status SoundRouting::CurrentStatus() const {
    if (!impl_->loop) return {};
    LoopLock lock(impl_->loop);
    return impl_->MakeStatus();
}

void SoundRouting::SetChoices(const SoundChoices& choices) {
    Impl& m = *impl_;
    if (!m.loop) {
        m.choices = choices;
        return;
    }
    LoopLock lock(m.loop);
    // Asking again is trying again after a refusal.
    if (choices.virtualMic != m.choices.virtualMic) {
        m.refused = false;
        m.error.clear();
    }
    m.choices = choices;
    // While answers are outstanding this only publishes; the last answer runs Reconcile again with
    // the new choices.
    m.Reconcile();
}

void SoundRouting::SetOutput(std::string name) {
    SoundChoices c = Choices();
    c.output = std::move(name);
    SetChoices(c);
}

void SoundRouting::SetVirtualMic(bool on) {
    SoundChoices c = Choices();
    c.virtualMic = on;
    if (on) {
        // Turning it on again is asking again after a refusal.
        if (impl_->loop) {
            LoopLock lock(impl_->loop);
            // SetChoices clears a refusal only when the wish changes. Here the microphone may
            // already be wanted, so the refusal is cleared first.
            impl_->refused = false;
            impl_->error.clear();
        }
    }
    SetChoices(c);
}

void SoundRouting::SetMixMicrophone(bool on, std::string source) {
    SoundChoices c = Choices();
    c.mixMicrophone = on;
    // An empty name follows the default input, as MicToMix resolves it.
    c.microphone = std::move(source);
    SetChoices(c);
}

void SoundRouting::SetHearMyself(bool on) {
    SoundChoices c = Choices();
    c.hearMyself = on;
    SetChoices(c);
}

void SoundRouting::SetUseAsDefaultMic(bool on) {
    SoundChoices c = Choices();
    c.useAsDefaultMic = on;
    SetChoices(c);
}

void SoundRouting::WhenSettled(UiPoster post, std::function<void(const Status&)> done) {
    Impl& m = *impl_;
    // Without a loop nothing can settle, so `done` is not kept and not called.
    if (!m.loop) return;
    LoopLock lock(m.loop);
    m.settledWaiters.emplace_back(std::move(post), std::move(done));
    // Answers at once if the state is already settled; otherwise a later Publish does.
    m.Publish();
}

// Lists the outputs without a SoundRouting, on the caller's thread with a loop of its own, and
// blocks for up to about `timeoutMs`. None means no server or no answer in time; an empty list
// means it answered but had nothing to offer.
std::optional<std::vector<SoundDevice>> ListSoundOutputs(const std::vector<CardIdentity>& cards, uint32_t timeoutMs) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "KORVANE RUVO");
    std::optional<std::vector<SoundDevice>> result;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        struct Listing {
            std::vector<Device> sinks;
            bool done = false;
        } listing;
        pa_operation* op = nullptr;
        const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t{timeoutMs} * PA_USEC_PER_MSEC;
        while (!listing.done && pa_rtclock_now() < deadline) {
            const pa_context_state_t s = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(s)) break;
            // The loop passes here many times, and `op` ensures the list is asked for once.
            if (s == PA_CONTEXT_READY && !op) {
                op = pa_context_get_sink_info_list(ctx, [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                    auto* l = static_cast<Listing*>(ud);
                    // An error ends the listing like its regular end does.
                    if (eol != 0 || !info) {
                        l->done = true;
                        return;
                    }
                    l->sinks.push_back(SinkDevice(*info));
                }, &listing);
                if (!op) break;
            }
            pa_mainloop_prepare(loop, 50 * 1000);  // wakes at least every 50 ms to check the deadline
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        if (op) pa_operation_unref(op);
        // A list cut short by the deadline or a lost connection is dropped, not returned in part.
        if (listing.done) result = UserOutputs(listing.sinks, cards);
        pa_context_disconnect(ctx);
    }
    if (ctx) pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return result;
}
