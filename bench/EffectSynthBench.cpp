// Rendering the built-in effects (the build-time generation step) and measuring loudness.
#include <benchmark/benchmark.h>

#include <thread>

#include "Effects.h"
#include "Loudness.h"
#include "effects/EffectWaves.h"

namespace {

// All 123 effects on as many threads as the generator uses; the build budget is 20 s.
void BM_RenderAllEffects(benchmark::State& state) {
    const auto recipes = fx::AllRecipes();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto waves = fx::RenderWaves(recipes, threads);
        benchmark::DoNotOptimize(waves.data());
    }
    state.SetLabel(std::to_string(recipes.size()) + " effects");
}
BENCHMARK(BM_RenderAllEffects)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LoudnessOfTheLongestEffect(benchmark::State& state) {
    auto wave = FindEffectWave(u"zcr_kq");
    std::span<const int16_t> pcm(reinterpret_cast<const int16_t*>(wave->data() + 44), (wave->size() - 44) / 2);
    for (auto _ : state) benchmark::DoNotOptimize(fx::IntegratedLoudness(pcm));
}
BENCHMARK(BM_LoudnessOfTheLongestEffect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
