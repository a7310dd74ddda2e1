#pragma once
// The recipes of the 123 built-in effects, one render function per resource id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dsp.h"
#include "Measure.h"
#include "Wave.h"

namespace fx {

struct Recipe {
    const char* id;
    Buf (*render)(Rng& r);
    double exactSeconds = 0;  // when set, the file is padded or cut to exactly this length
    std::span<const Gap> gaps = {};  // designed silences the sound drops into
};

std::span<const Recipe> HostRecipes();
std::span<const Recipe> McRecipes();
std::span<const Recipe> HumorRecipes();
std::span<const Recipe> HumanRecipes();
std::span<const Recipe> LivingRecipes();

// All recipes; nullptr when the id has none.
const Recipe* FindRecipe(std::string_view id);
std::vector<const Recipe*> AllRecipes();

// Renders with the effect's fixed seed and masters to a complete WAV file.
std::vector<uint8_t> RenderWave(const Recipe& recipe, MasterReport* report = nullptr);

// Renders several effects on `threads` threads. Each effect has its own seed and its own
// result slot, so the bytes do not depend on the scheduling. `reports`, when given, gets
// what mastering did to each.
std::vector<std::vector<uint8_t>> RenderWaves(const std::vector<const Recipe*>& recipes, unsigned threads,
                                              std::vector<MasterReport>* reports = nullptr);

// Notes in a compact text form: "c5/1 e5/.5 g5/.5 r/1 bb4/2" (name, octave, length in beats).
std::vector<Note> Seq(std::string_view text, double startBeat = 0, double vel = 1.0);

}  // namespace fx
