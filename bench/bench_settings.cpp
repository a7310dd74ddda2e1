// Load and SaveAll of a settings file with 1000 custom effects and 1000 hotkeys.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"

namespace {

// Fills a temporary directory with settings data once and times loading and saving against it.
// Both benchmarks reach the data through Shared(), so whichever runs first builds it before its
// timed loop starts, and the directory goes when the static object is destroyed at exit. BM_Load
// makes a new MoodSettings per iteration, while BM_SaveAll loads one and saves it repeatedly.
struct Fixture {
    std::filesystem::path dir;
    Fixture() {
        std::string pattern = "/tmp/korvane-bench-XXXXXX";
        dir = ::mkdtemp(pattern.data());
        MoodSettings s;
        s.Load(dir);
        for (int i = 0; i < 1000; ++i) {
            const auto mp3 = dir / ("effect-" + std::to_string(i) + ".mp3");
            std::ofstream(mp3) << "ID3";
            MoodRecord r;
            r.kind = kMoodCustom;
            r.SetName(u"自定义效果 " + text::FromInt(i));
            r.SetSource(text::FromUtf8(mp3.string()));
            s.AddCustomEffect(r);  // each add saves: build the list once, outside the timing
        }
        // Ids step by 3 from 3600 to 6597, while the low part of the key cycles through 26 values:
        // i = 27 gives id 3681 and key 0x20042.
        for (int i = 0; i < 1000; ++i) s.SetHotKey(3600 + i * 3, 0x20000u | static_cast<uint32_t>(0x41 + i % 26));
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        MoodSettings s;
        s.Load(f.dir);
        benchmark::DoNotOptimize(s.CustomEffects().size());
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaveAll(benchmark::State& state) {
    Fixture& f = Shared();
    MoodSettings s;
    s.Load(f.dir);
    for (auto _ : state) s.SaveAll();
}
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
