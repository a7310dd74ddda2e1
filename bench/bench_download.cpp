// Loading an effect into the card, host side:
// - a 60 s 44.1 kHz stereo MP3 to a finished device image, against what a user would run
//   instead: `sox in.mp3 -r 48000 -c 1 out.wav trim 0 15`, in the same run;
// - the longest stall of the UI thread's event loop while the download window decodes,
//   converts and transfers (target: none over 20 ms);
// - the whole 1,400,000-byte transfer against a card that answers at once (target < 2 s);
// - loads against a card whose replies come 150 to 400 ms late, in random measure (target:
//   every load finishes and the key holds exactly the image). A 1000-byte image keeps the
//   30 loads within minutes; run it alone with --benchmark_filter=LateReplies.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/KnownDevices.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "board/LoadIntoDevice.h"
#include "download/CLibmadDecoder.h"
#include "download/CTransferJob.h"
#include "download/Mp3Fixtures.h"
#include "download/PrepareDeviceImage.h"
#include "effects/EffectWaves.h"
#include "kit/Toolkit.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "ui/ProgramFactories.h"
#include "ui/SendWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

testsupport::TempDir* g_dir = nullptr;
std::filesystem::path g_mp3_60, g_mp3_14;

// Music-like content (a chord with a little noise) so that the decoder works as on real files.
std::filesystem::path MakeSong(const std::string& name, int seconds) {
    const uint32_t rate = 44100, frames = rate * static_cast<uint32_t>(seconds);
    const auto a = testsupport::ToneSignal(frames, 220, rate, 0.25f);
    const auto b = testsupport::ToneSignal(frames, 277.18, rate, 0.2f);
    const auto c = testsupport::ToneSignal(frames, 329.63, rate, 0.15f);
    const auto n = testsupport::NoiseSignal(frames, 11, 0.05f);
    std::vector<float> s;
    s.reserve(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) s.insert(s.end(), {a[i] + b[i] + n[i], a[i] + c[i] - n[i]});
    const auto wav = g_dir->Path() / (name + ".wav");
    testsupport::WriteBytes(wav, testsupport::MakeWave(s, rate, 2, 16));
    const auto mp3 = g_dir->Path() / name;
    const std::string command = "lame --quiet -b 192 '" + wav.string() + "' '" + mp3.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return mp3;
}

void BM_Mp3ToDeviceImage(benchmark::State& state) {
    if (g_mp3_60.empty()) return state.SkipWithError("lame not installed");
    for (auto _ : state) {
        CLibmadDecoder decoder;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<DecoderResult> result;
        decoder.StartDecode(g_mp3_60, 0.76f, [&](DecoderResult r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
            cv.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return result.has_value(); });
        }
        const auto image = PrepareDeviceImage(result->wavPath, true);
        decoder.ResetDecoder();
        decoder.RemoveWavFile();
        if (!image || image->size() != 44 + 15 * 96000 + kStandardPaddingBytes) state.SkipWithError("wrong image");
    }
}
BENCHMARK(BM_Mp3ToDeviceImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

void BM_SoxSameJob(benchmark::State& state) {
    if (g_mp3_60.empty() || std::system("command -v sox >/dev/null 2>&1") != 0)
        return state.SkipWithError("sox (with MP3 support) not installed");
    const std::string command =
        "sox '" + g_mp3_60.string() + "' -r 48000 -c 1 '" + (g_dir->Path() / "sox.wav").string() + "' trim 0 15 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("sox failed");
}
BENCHMARK(BM_SoxSameJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

// The UI thread's part alone: reading 15 s of decoded audio, mixing and resampling it.
void BM_PrepareFifteenSeconds(benchmark::State& state) {
    const auto wav = g_dir->Path() / "fifteen.wav";
    if (!std::filesystem::exists(wav)) {
        const auto left = testsupport::ToneSignal(44100 * 15, 440, 44100, 0.4f);
        std::vector<float> s;
        for (float v : left) s.insert(s.end(), {v, -v / 2});
        testsupport::WriteBytes(wav, testsupport::MakeWave(s, 44100, 2, 16));
    }
    for (auto _ : state) benchmark::DoNotOptimize(PrepareDeviceImage(wav, true));
}
BENCHMARK(BM_PrepareFifteenSeconds)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Runs one download window to its end and records the longest gap between the ticks of a
// 1 ms timer on the UI thread while it decodes and transfers, how long the window took to
// come up (building it and its image: the first gap) and how long it was open.
void WindowStalls(benchmark::State& state, const MoodRecord& record) {
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    if (!manager.Connect(&card, &protocol)) return state.SkipWithError("connect failed");
    DownloadTarget target;
    target.device = &manager;
    target.protocol = &protocol;
    target.deviceModel = ModelStandard;
    target.effectVolume = 76;
    target.findEffectWave = [](std::u16string_view id) { return FindEffectWave(id); };
    target.readMasterVolume = [] { return MasterVolumeResult{true, 100, MasterVolumeStep::None}; };
    double worstMs = 0, windowMs = 0, startMs = 0;
    int iterations = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        double worst = 0, start = -1;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (start < 0) start = now / 1e6;
            else worst = std::max(worst, (now - last) / 1e6);
            last = now;
        });
        tick.start(1);
        const auto outcome = LoadIntoDevice(target, record, 1, nullptr);
        const double total = clock.nsecsElapsed() / 1e6;
        tick.stop();
        if (!outcome.done) state.SkipWithError("download failed");
        worstMs = std::max(worstMs, worst);
        startMs = std::max(startMs, start);
        windowMs += total;
        ++iterations;
    }
    manager.Disconnect();
    state.counters["worst_stall_ms"] = worstMs;
    state.counters["window_start_ms"] = startMs;
    state.counters["window_open_ms"] = iterations ? windowMs / iterations : 0;
}

void BM_WindowStallsCustom14s(benchmark::State& state) {
    if (g_mp3_14.empty()) return state.SkipWithError("lame not installed");
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetSource(g_mp3_14.u16string());
    WindowStalls(state, r);
}
BENCHMARK(BM_WindowStallsCustom14s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WindowStallsBuiltinCapped(benchmark::State& state) {
    MoodRecord r;
    r.SetSource(u"zcr_kq");
    WindowStalls(state, r);
}
BENCHMARK(BM_WindowStallsBuiltinCapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same timer on an idle event loop for as long: what the machine itself costs.
void BM_IdleLoopStalls(benchmark::State& state) {
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        double worst = 0;
        bool first = true;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (!first) worst = std::max(worst, (now - last) / 1e6);
            first = false;
            last = now;
        });
        tick.start(1);
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        worstMs = std::max(worstMs, worst);
    }
    state.counters["worst_stall_ms"] = worstMs;
}
BENCHMARK(BM_IdleLoopStalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The transfer thread's whole job for the largest image, against a card answering at once.
void BM_Transfer1400000(benchmark::State& state) {
    std::vector<uint8_t> image(kMaxTransferBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    if (!manager.Connect(&card, &protocol)) return state.SkipWithError("connect failed");
    std::atomic<bool> stop{false};
    size_t messages = 0;
    for (auto _ : state) {
        const int result = CTransferJob::Transfer(protocol, 1, image, [&](uint32_t, uint64_t, int64_t) { ++messages; }, stop);
        if (result != 0) state.SkipWithError("transfer failed");
    }
    manager.Disconnect();
    state.counters["messages"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Transfer1400000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadsWithLateReplies(benchmark::State& state) {
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29 + 1);
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard::Options options;
    options.replyDelay = std::chrono::milliseconds(150);
    options.replyDelayMax = std::chrono::milliseconds(400);
    CSimulatedCard card(options);
    if (!manager.Connect(&card, &protocol)) return state.SkipWithError("connect failed");
    std::atomic<bool> stop{false};
    int finished = 0, exact = 0, loads = 0;
    double fastest = 1e9, slowest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int result = CTransferJob::Transfer(protocol, 1, image, [](uint32_t, uint64_t, int64_t) {}, stop);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ++loads;
        fastest = std::min(fastest, seconds);
        slowest = std::max(slowest, seconds);
        std::fprintf(stderr, "load %d: %s in %.2f s\n", loads, result == 0 ? "finished" : "FAILED", seconds);
        if (result != 0) continue;
        ++finished;
        const auto download = card.DownloadForKey(1);
        exact += download && download->complete && download->ImageBytes() == image;
    }
    manager.Disconnect();
    state.counters["loads"] = loads;
    state.counters["finished"] = finished;
    state.counters["key_exact"] = exact;
    state.counters["fastest_s"] = fastest;
    state.counters["slowest_s"] = slowest;
}
BENCHMARK(BM_LoadsWithLateReplies)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);
    KitSetup setup;
    setup.registerFactories = RegisterProgramFactories;
    if (!InitToolkit(setup)) return 1;
    testsupport::TempDir dir;
    g_dir = &dir;
    dltest::ScopedTmpDir tmp(dir.Path());
    if (dltest::HaveLame()) {
        g_mp3_60 = MakeSong("song-60s.mp3", 60);
        g_mp3_14 = MakeSong("song-14s.mp3", 14);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutdownToolkit();
    return 0;
}
