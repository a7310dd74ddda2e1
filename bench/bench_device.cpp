// Host-side cost of the device link: one request/reply round trip through SendAndReceive,
// a whole 1400000-byte download, and the CPU an idle receive thread uses.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"

namespace {

using Clock = std::chrono::steady_clock;

CSimulatedCard::Options CardOptions(bool ownThread) {
    CSimulatedCard::Options o;
    o.answerOnOwnThread = ownThread;
    return o;
}

// Round trip of the remote-switch command; counters give the median and 99th percentile.
void RoundTrip(benchmark::State& state, bool ownThread) {
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card(CardOptions(ownThread));
    if (!manager.Connect(&card, &protocol)) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 20);
    CParameterController::Frame reply{};
    for (auto _ : state) {
        auto request = CParameterController::BuildRemoteSwitch(true);
        const auto t0 = Clock::now();
        const bool ok = manager.SendAndReceive(request, reply, 1, 1000);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) state.SkipWithError("request failed");
    }
    manager.Disconnect();
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_RoundTripCardOnOwnThread(benchmark::State& state) { RoundTrip(state, true); }
void BM_RoundTripCardAnsweringInWrite(benchmark::State& state) { RoundTrip(state, false); }
BENCHMARK(BM_RoundTripCardOnOwnThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripCardAnsweringInWrite)->Unit(benchmark::kMicrosecond);

// A whole download of the largest image: begin frame plus 43750 data frames.
void Download(benchmark::State& state, bool ownThread) {
    constexpr uint32_t kBytes = 1400000;
    std::vector<uint8_t> image(kBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card(CardOptions(ownThread));
    if (!manager.Connect(&card, &protocol)) {
        state.SkipWithError("connect failed");
        return;
    }
    const auto chunks = static_cast<uint16_t>(CParameterController::ChunkCount(kBytes));
    for (auto _ : state) {
        bool ok = protocol.SendDownloadBegin(1, kBytes);
        for (uint16_t k = 0; ok && k < chunks; ++k) ok = protocol.SendDownloadData(k, image);
        if (!ok) state.SkipWithError("download failed");
    }
    state.counters["frames"] = chunks + 1;
    manager.Disconnect();
}

void BM_Download1400000CardOnOwnThread(benchmark::State& state) { Download(state, true); }
void BM_Download1400000CardAnsweringInWrite(benchmark::State& state) { Download(state, false); }
BENCHMARK(BM_Download1400000CardOnOwnThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download1400000CardAnsweringInWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU the whole process uses over one second of wall time while the receive thread waits:
// asleep with no device (arg 0), or blocked in its read of an open, quiet device (arg 1).
void BM_IdleReceiveThread(benchmark::State& state) {
    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    if (state.range(0) == 1 && !manager.Connect(&card, &protocol)) {
        state.SkipWithError("connect failed");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu = ProcessCpuMs() - before;
    }
    state.counters["cpu_ms_per_s"] = cpu;
    manager.Disconnect();
}
BENCHMARK(BM_IdleReceiveThread)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
