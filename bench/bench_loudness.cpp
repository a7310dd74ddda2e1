// Measuring a custom effect's loudness (EBU R128 integrated loudness and true peak, as the
// board does in the background), on one core: a 60 s 44.1 kHz stereo MP3 and a 60 s 48 kHz
// stereo WAVE. Target: at least 20 times faster than real time (counter x_realtime). For
// comparison, in the same run: `sox FILE -n stats`, a plainer level pass (peak and RMS, no
// loudness filter, no oversampling) over the same files, as a user without a loudness meter
// would run it.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/EffectLoudness.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

constexpr double kSeconds = 60;
testsupport::TempDir* g_dir = nullptr;
std::filesystem::path g_wav, g_mp3;

// Music-like content: a chord with a little noise.
void MakeFiles() {
    const uint32_t rate = 44100, frames = rate * static_cast<uint32_t>(kSeconds);
    const auto a = testsupport::ToneSignal(frames, 220, rate, 0.25f);
    const auto b = testsupport::ToneSignal(frames, 277.18, rate, 0.2f);
    const auto n = testsupport::NoiseSignal(frames, 11, 0.05f);
    std::vector<float> s;
    s.reserve(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) s.insert(s.end(), {a[i] + n[i], b[i] - n[i]});
    const auto source = g_dir->Path() / "song44.wav";
    testsupport::WriteBytes(source, testsupport::MakeWave(s, rate, 2, 16));
    g_mp3 = g_dir->Path() / "song.mp3";
    if (std::system(("lame --quiet -b 192 '" + source.string() + "' '" + g_mp3.string() + "'").c_str()) != 0)
        g_mp3.clear();
    g_wav = g_dir->Path() / "song48.wav";
    if (std::system(("sox '" + source.string() + "' -r 48000 '" + g_wav.string() + "' 2>/dev/null").c_str()) != 0)
        g_wav.clear();
}

void Measure(benchmark::State& state, const std::filesystem::path& file) {
    if (file.empty()) return state.SkipWithError("fixture missing (lame or sox not installed)");
    for (auto _ : state) {
        const auto m = zel::MeasureLoudnessOfFile(file);
        if (!m) return state.SkipWithError("not measured");
        benchmark::DoNotOptimize(m->integratedLufs);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Sox(benchmark::State& state, const std::filesystem::path& file) {
    if (file.empty() || std::system("command -v sox >/dev/null 2>&1") != 0)
        return state.SkipWithError("sox not installed");
    const std::string command = "sox '" + file.string() + "' -n stats 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("sox failed");
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoudnessMp3(benchmark::State& state) { Measure(state, g_mp3); }
void BM_LoudnessWave(benchmark::State& state) { Measure(state, g_wav); }
void BM_SoxStatsMp3(benchmark::State& state) { Sox(state, g_mp3); }
void BM_SoxStatsWave(benchmark::State& state) { Sox(state, g_wav); }
BENCHMARK(BM_LoudnessMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SoxStatsMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoudnessWave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SoxStatsWave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // One core, for us and for sox (inherited).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    testsupport::TempDir dir;
    g_dir = &dir;
    MakeFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
