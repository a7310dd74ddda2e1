/*
 * Turns recipes into finished WAV bytes and note text into timed notes. Lookup walks the recipe
 * families in order; rendering seeds a generator from the recipe's id, runs its render function,
 * then masters and packs the samples. The batch renderer repeats that path across threads that
 * share just an index counter.
 */
#include "Effects.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cctype>
#include <string>

#include "Wave.h"

namespace fx {

std::vector<const Recipe*> AllRecipes() {
    std::vector<const Recipe*> all;
    // The spans are copied but their elements are not, so these pointers refer to the families'
    // own recipes.
    for (auto family : {HostRecipes(), McRecipes(), HumorRecipes(), HumanRecipes(), LivingRecipes()})
        for (const Recipe& r : family) all.push_back(&r);
    return all;
}

const Recipe* FindRecipe(std::string_view id) {
    for (const Recipe* r : AllRecipes())
        if (id == r->id) return r;
    return nullptr;
}

std::vector<uint8_t> RenderWave(const Recipe& recipe, MasterReport* report) {
    // Seeding from the id means that renaming a recipe changes its random draws.
    Rng rng(SeedOf(recipe.id));
    Buf b = recipe.render(rng);
    std::vector<int16_t> pcm = Master(std::move(b), recipe.exactSeconds, report);
    return WaveFile(pcm);
}

std::vector<std::vector<uint8_t>> RenderWaves(const std::vector<const Recipe*>& recipes, unsigned threads,
                                              std::vector<MasterReport>* reports) {
    // Sized up front so workers write to separate slots without a lock or reallocation.
    std::vector<std::vector<uint8_t>> waves(recipes.size());
    std::vector<MasterReport> rep(recipes.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < recipes.size(); i = next++) waves[i] = RenderWave(*recipes[i], &rep[i]);
    };
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too; 0 or 1 starts no extra thread.
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    if (reports) *reports = std::move(rep);
    return waves;
}

std::vector<Note> Seq(std::string_view text, double startBeat, double vel) {
    static constexpr int kSemis[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    std::vector<Note> notes;
    double beat = startBeat;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view tok = text.substr(i, end - i);
        i = end;
        double len = 1.0;
        size_t slash = tok.find('/');
        if (slash != std::string_view::npos) {
            len = std::stod(std::string(tok.substr(slash + 1)));
            tok = tok.substr(0, slash);
        }
        if (tok == "r") {
            beat += len;
            continue;
        }
        size_t p = 0;
        int semi = kSemis[tok[p++] - 'a'];
        if (p < tok.size() && tok[p] == '#') { ++semi; ++p; }
        else if (p + 1 < tok.size() && tok[p] == 'b' && std::isdigit(static_cast<unsigned char>(tok[p + 1]))) { --semi; ++p; }
        int octave = std::stoi(std::string(tok.substr(p)));
        notes.push_back({beat, len, static_cast<double>(12 * (octave + 1) + semi), vel});
        beat += len;
    }
    return notes;
}

}  // namespace fx
