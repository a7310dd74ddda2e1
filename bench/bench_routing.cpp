// The virtual microphone on a private sound server, PulseAudio and PipeWire:
//  - TriggerToFirstSample: from PlayEffect (as a click or hotkey calls it) to the effect's
//    first sample, on korvane_ruvo_mic and on the output, both heard in the same play by
//    two recorders with 2 ms fragments; the same instrument as bench_player's.
//  - RebuiltAfterRestart: from a restarted server answering to korvane_ruvo_mic being back.
//  - MicToVirtualMic: a step played into a stand-in microphone (a null sink whose monitor is
//    the default input), from its first sample at the microphone to its first sample on
//    korvane_ruvo_mic, both recorded at once: what the loopback adds to the user's voice.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/EffectPlayer.h"
#include "audio/SoundRouting.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

namespace {

// Each benchmark starts its own sound server, routes an EffectPlayer through a SoundRouting and
// waits in MicUp for the virtual microphone before it measures. The two latency benchmarks then
// wait for silence, mark a position in two running recorders, make a sound and let FirstHeard turn
// the first loud sample after the mark into an arrival time. The restart benchmark needs no
// recorder and times MicUp itself. Results leave as counters, and a failed step ends the run
// through SkipWithError.
constexpr size_t kPerMs = PulseServer::kRate / 1000;

// Works on its own copy, so the caller's order survives. An even count gives the upper of the two
// middle values: with 30 samples it is index 15, the 16th smallest.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// The index rounds down and stays below the size for a non-empty vector: 30 samples give 30 * 9 /
// 10 = 27, the 28th smallest. A single sample is returned as it is.
double P90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

// Polls every 5 ms for about 10 s at most (2000 tries), so a time measured through it can be late
// by one poll.
bool MicUp(const SoundRouting& routing) {
    for (int i = 0; i < 2000; ++i) {
        if (routing.CurrentStatus().mic == SoundRouting::MicState::Up) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// When the first sound after `from` reached this process; none within `timeout`.
std::optional<std::chrono::steady_clock::time_point> FirstHeard(const MonitorRecorder& rec, size_t from,
                                                                std::chrono::milliseconds timeout) {
    // Each pass waits for about 2 ms of new samples and searches again from the fixed mark, so
    // `at` is relative to `from` and has to be added back. The time returned belongs to the
    // sample's arrival, not to the moment the search found it, so polling adds nothing to it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        rec.WaitFor(rec.Count() + 2 * kPerMs, 100);
        const size_t at = testsupport::FirstSound(rec.SamplesFrom(from));
        if (at != std::string::npos) return rec.ArrivalOf(from + at);
    }
    return std::nullopt;
}

void TriggerToFirstSample(benchmark::State& state, ServerKind kind) {
    PulseServer server(kind);
    if (!server.Running()) return state.SkipWithError("no sound server");
    EffectPlayer player;
    player.SetModule(&::FindEffectWave);
    player.SetPlaybackReporter([](std::u16string_view, std::u16string_view) {});
    // Locals are destroyed in reverse order: the routing goes before the player it was given, and
    // the server goes last.
    SoundRouting routing(player);
    SoundChoices choices;
    choices.virtualMic = true;
    choices.mixMicrophone = false;
    if (!routing.Start(choices) || !MicUp(routing)) return state.SkipWithError("no virtual microphone");
    const MoodRecord effect = LookupMood(3816, {});  // mc_md: loud within its first 5 ms

    // Opened only after MicUp, because kMicSource has to exist before it can be recorded.
    MonitorRecorder output(2), mic(SoundRouting::kMicSource, 2);
    if (!output.Ok() || !mic.Ok()) return state.SkipWithError("no recorder");
    // At least 50 ms must be on record before the loop, since the marks subtract 50 ms from an
    // unsigned Count().
    output.WaitFor(50 * kPerMs, 10000);
    mic.WaitFor(50 * kPerMs, 10000);
    std::this_thread::sleep_for(500ms);

    std::vector<double> toMic, toOutput, micBehind;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = -1; round < rounds; ++round) {  // round -1 warms up
            if (!output.WaitForQuiet(150ms, 5s) || !mic.WaitForQuiet(150ms, 5s))
                return state.SkipWithError("the sinks do not fall silent");
            // The 150 ms of quiet just awaited is longer than the 50 ms look-back, so the search
            // begins in silence and cannot find the previous play.
            const size_t outFrom = output.Count() - 50 * kPerMs, micFrom = mic.Count() - 50 * kPerMs;
            // Taken before the call, so the time PlayEffect itself needs is part of both results.
            const auto t0 = std::chrono::steady_clock::now();
            player.PlayEffect(effect);
            const auto heardOut = FirstHeard(output, outFrom, 4s);
            // Searching the second recorder after the first does not skew it, as both results are
            // recorded arrival times.
            const auto heardMic = FirstHeard(mic, micFrom, 4s);
            player.StopPlayback();
            if (!heardOut || !heardMic) return state.SkipWithError("the effect was not heard");
            if (round < 0) continue;
            const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
            toOutput.push_back(ms(*heardOut - t0));
            toMic.push_back(ms(*heardMic - t0));
            // Subtracted within each play, so the counter is the median of the differences, not
            // the difference of the medians. It is negative when the microphone is heard first.
            micBehind.push_back(ms(*heardMic - *heardOut));
        }
    }
    state.counters["output_median_ms"] = Median(toOutput);
    state.counters["output_p90_ms"] = P90(toOutput);
    state.counters["mic_median_ms"] = Median(toMic);
    state.counters["mic_p90_ms"] = P90(toMic);
    state.counters["mic_minus_output_median_ms"] = Median(micBehind);
}
// Arg sets the measured rounds inside the single iteration, so the printed time covers the whole
// run and the latencies are in the counters.
BENCHMARK_CAPTURE(TriggerToFirstSample, PulseAudio, ServerKind::PulseAudio)
    ->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(TriggerToFirstSample, PipeWire, ServerKind::PipeWire)
    ->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

void MicToVirtualMic(benchmark::State& state, ServerKind kind) {
    PulseServer server(kind);
    if (!server.Running()) return state.SkipWithError("no sound server");
    // What is played into test_mic comes out at test_mic.monitor, which then serves as an input.
    if (server.Pactl("load-module module-null-sink sink_name=test_mic rate=48000 channels=1 >/dev/null") != 0)
        return state.SkipWithError("no stand-in microphone");
    // Tries for about 5 s. Failure is not reported here but shows up below, when the routing does
    // not name this microphone.
    for (int i = 0; i < 100 && server.Pactl("set-default-source test_mic.monitor >/dev/null 2>&1") != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EffectPlayer player;
    SoundRouting routing(player);
    SoundChoices choices;
    choices.virtualMic = true;
    if (!routing.Start(choices) || !MicUp(routing)) return state.SkipWithError("no virtual microphone");
    // MicUp says nothing about which microphone is mixed in, so that is awaited separately, for
    // about 5 s.
    for (int i = 0; i < 250 && routing.CurrentStatus().microphone != "test_mic.monitor"; ++i)
        std::this_thread::sleep_for(20ms);
    if (routing.CurrentStatus().microphone != "test_mic.monitor") return state.SkipWithError("the microphone is not mixed in");

    MonitorRecorder voice("test_mic.monitor", 2), mic(SoundRouting::kMicSource, 2);
    if (!voice.Ok() || !mic.Ok()) return state.SkipWithError("no recorder");
    voice.WaitFor(50 * kPerMs, 10000);
    mic.WaitFor(50 * kPerMs, 10000);
    std::this_thread::sleep_for(500ms);

    std::vector<double> delays;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = -1; round < rounds; ++round) {
            if (!voice.WaitForQuiet(150ms, 5s) || !mic.WaitForQuiet(150ms, 5s))
                return state.SkipWithError("the microphone does not fall silent");
            const size_t voiceFrom = voice.Count() - 50 * kPerMs, micFrom = mic.Count() - 50 * kPerMs;
            std::optional<std::chrono::steady_clock::time_point> spoken, carried;
            {
                // A constant level jumps from silence to 0.25 at its first sample, which gives a
                // sharp start to find. The block ends the player once both searches are done.
                testsupport::TonePlayer step("test_mic", std::vector<float>(150 * kPerMs, 0.25f));
                if (!step.Ok()) return state.SkipWithError("no tone player");
                spoken = FirstHeard(voice, voiceFrom, 4s);
                carried = FirstHeard(mic, micFrom, 4s);
            }
            if (!spoken || !carried) return state.SkipWithError("the step was not heard");
            // Both times are arrivals, so the tone player's start-up cancels out: 40 ms and 62 ms
            // after the start give 22 ms.
            if (round >= 0) delays.push_back(std::chrono::duration<double, std::milli>(*carried - *spoken).count());
        }
    }
    state.counters["mic_delay_median_ms"] = Median(delays);
    state.counters["mic_delay_p90_ms"] = P90(delays);
    // max_element returns the end iterator for an empty vector, which must not be dereferenced.
    state.counters["mic_delay_max_ms"] = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
}
BENCHMARK_CAPTURE(MicToVirtualMic, PulseAudio, ServerKind::PulseAudio)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(MicToVirtualMic, PipeWire, ServerKind::PipeWire)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

// From a restarted server answering again to the virtual microphone being back on it.
void RebuiltAfterRestart(benchmark::State& state, ServerKind kind) {
    PulseServer server(kind);
    if (!server.Running()) return state.SkipWithError("no sound server");
    EffectPlayer player;
    SoundRouting routing(player);
    SoundChoices choices;
    choices.virtualMic = true;
    if (!routing.Start(choices) || !MicUp(routing)) return state.SkipWithError("no virtual microphone");
    std::vector<double> ms;
    for (auto _ : state) {
        server.Stop();
        // Waits for the loss to be noticed, as a status still showing Up from before the stop
        // would end MicUp at once.
        for (int i = 0; i < 500 && routing.CurrentStatus().connected; ++i) std::this_thread::sleep_for(10ms);
        if (!server.Start()) return state.SkipWithError("the server did not come back");
        // The clock starts after Start() returns, which leaves the server's own start-up out. The
        // same routing object has to recover without another Start call.
        const auto back = std::chrono::steady_clock::now();
        if (!MicUp(routing)) return state.SkipWithError("the virtual microphone did not come back");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count());
    }
    state.counters["rebuilt_median_ms"] = Median(ms);
    state.counters["rebuilt_max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}
BENCHMARK_CAPTURE(RebuiltAfterRestart, PulseAudio, ServerKind::PulseAudio)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RebuiltAfterRestart, PipeWire, ServerKind::PipeWire)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
