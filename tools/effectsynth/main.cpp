// Renders every built-in effect to a WAV file and writes the assembly and index sources
// that embed them in the program.
// Usage: korvane_effectsynth_gen <output folder>
//        korvane_effectsynth_gen --only id,id,... <output folder>   (just those WAVs, with timings)
//
// Effects render on several threads; each has its own seed and its own output slot, so
// the files are the same whatever the scheduling.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Effects.h"
#include "Loudness.h"
#include "Measure.h"
#include "effects/MoodCatalogue.h"

namespace {

namespace fs = std::filesystem;

// Narrows by dropping the high byte of each UTF-16 unit, so only ASCII text survives intact. The
// text must be non-null and end in a zero unit.
std::string Ascii(const char16_t* text) {
    std::string s;
    for (const char16_t* p = text; *p; ++p) s.push_back(static_cast<char>(*p));
    return s;
}

uint64_t Fnv(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) { h ^= b; h *= 1099511628211ull; }
    return h;
}

// Writes only when the content differs, so unchanged outputs keep their time stamps.
bool WriteIfChanged(const fs::path& path, const std::string& content) {
    // If the file is missing, the stream fails to open and control falls through to the write. An
    // identical file returns true, so true means the content is in place, not that something was
    // written.
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (old == content) return true;
    }
    // Closed before the rename, since some platforms refuse to replace a file that is still open.
    in.close();
    fs::path tmp = path;
    // The new content goes to a neighbouring temporary file first, so a failed write leaves the
    // old file as it was. Being in the same folder keeps the rename within one file system.
    tmp += ".tmp";
    {
        // The inner scope destroys the stream, which flushes and closes it before the rename
        // below.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

// Escapes quotes and backslashes for a quoted assembler string: C:\out becomes C:\\out.
std::string AsmString(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') o.push_back('\\');
        o.push_back(c);
    }
    return o;
}

// Skips the 44 header bytes and views the rest as 16-bit samples, so 96044 bytes give 48000
// samples. The span borrows from the vector, which must outlive it, and a wave under 44 bytes
// would make the unsigned subtraction wrap.
std::span<const int16_t> PcmOf(const std::vector<uint8_t>& wave) {
    return {reinterpret_cast<const int16_t*>(wave.data() + 44), (wave.size() - 44) / 2};
}

// One line per effect: what mastering did to it. The tests read this file.
std::string ReportLine(const std::string& id, const fx::MasterReport& m) {
    char line[200];
    // The field order must match the header line that main puts at the top of the report.
    std::snprintf(line, sizeof line, "%s %.2f %.2f %.2f %.2f %.2f %.2f\n", id.c_str(), m.inputLufs, m.inputPeakDb, m.gainDb,
                  m.limitDb, m.lufs, m.peakDb);
    return line;
}

// Development aid: renders a few effects and reports their levels and the level checks.
int RenderOnly(const std::vector<const fx::Recipe*>& recipes, const std::string& only, const fs::path& outDir) {
    std::vector<const fx::Recipe*> chosen;
    // The list arrives wrapped in commas, so whole ids match: ",rain," is found in ",rain,wind,"
    // but "win" is not. Output follows the order of the recipes, not of the list, and unknown ids
    // are silently ignored.
    for (const fx::Recipe* recipe : recipes)
        if (only == ",all," || only.find("," + std::string(recipe->id) + ",") != std::string::npos) chosen.push_back(recipe);
    auto start = std::chrono::steady_clock::now();
    std::vector<fx::MasterReport> reports;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1; 16 cores
    // are capped at 8 threads.
    const auto waves = fx::RenderWaves(chosen, std::max(1u, std::min(8u, std::thread::hardware_concurrency())), &reports);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-10s %6s %6s %6s %5s %5s %5s %6s %6s  %s\n", "id", "secs", "LUFS", "dBTP", "PLR", "gain", "limit", "sound",
                "end", "cuts");
    for (size_t i = 0; i < chosen.size(); ++i) {
        const fx::MasterReport& m = reports[i];
        const auto pcm = PcmOf(waves[i]);
        // PLR is peak minus loudness: a peak of -1.0 and a loudness of -16.0 print 15.0.
        std::printf("%-10s %6.2f %6.1f %6.1f %5.1f %5.1f %5.2f %6.0f %6.1f ", chosen[i]->id, pcm.size() / 48000.0, m.lufs, m.peakDb,
                    m.peakDb - m.lufs, m.gainDb, m.limitDb, fx::AudibleAfter(pcm) * 1000, fx::TailPeakDb(pcm));
        for (const fx::Cut& c : fx::Cuts(pcm, chosen[i]->gaps)) std::printf(" cut %.3f %.0f>%.0f", c.at, c.fromDb, c.toDb);
        std::printf("\n");
        WriteIfChanged(outDir / (std::string(chosen[i]->id) + ".wav"), std::string(waves[i].begin(), waves[i].end()));
    }
    std::printf("%zu effects in %.0f ms\n", chosen.size(), ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    if (argc == 4 && std::string(argv[1]) == "--only") {
        // The added commas also keep this string non-empty whenever the option is given, which is
        // how later code tells the two modes apart.
        only = "," + std::string(argv[2]) + ",";
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--only id,id,...] <output folder>\n", argv[0]);
        return 2;
    }
    // Made absolute because the path ends up in .incbin, where a relative one would depend on
    // where the assembler runs.
    const fs::path outDir = fs::absolute(argv[argc - 1]);
    std::error_code ec;
    fs::create_directories(outDir, ec);

    const auto rows = MoodCatalogue();
    std::vector<const fx::Recipe*> recipes;
    for (const MoodCatalogueRow& row : rows) {
        const fx::Recipe* recipe = fx::FindRecipe(Ascii(row.resourceId));
        // A partial run tolerates catalogue rows without a recipe, while a full run stops before
        // rendering anything.
        if (!recipe && !only.empty()) continue;
        if (!recipe) {
            std::fprintf(stderr, "effectsynth: no recipe for %s\n", Ascii(row.resourceId).c_str());
            return 1;
        }
        recipes.push_back(recipe);
    }
    if (!only.empty()) return RenderOnly(recipes, only, outDir);

    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<fx::MasterReport> reports;
    const std::vector<std::vector<uint8_t>> waves = fx::RenderWaves(recipes, threads, &reports);
    std::string report = "# id input_lufs input_true_peak_db gain_db limit_db lufs true_peak_db\n";

    std::string asmText =
        "/* Generated by korvane_effectsynth: the built-in effect sounds. The hash beside each\n"
        "   file changes with its content, so this object is rebuilt whenever a sound changes. */\n"
        "    .section .rodata\n";
    std::string index =
        "// Generated by korvane_effectsynth.\n#include \"effects/EffectWavesIndex.h\"\n\nextern \"C\" {\n";
    std::string table = "const EmbeddedWave kWaves[] = {\n";
    for (size_t i = 0; i < recipes.size(); ++i) {
        const std::string id = recipes[i]->id;
        const fs::path file = outDir / (id + ".wav");
        if (!WriteIfChanged(file, std::string(waves[i].begin(), waves[i].end()))) {
            std::fprintf(stderr, "effectsynth: cannot write %s\n", file.string().c_str());
            return 1;
        }
        // Symbols are numbered, so an id need not be a valid identifier. Adding a recipe in the
        // middle renumbers those after it, which is harmless because both sources are generated
        // together from the same index.
        const std::string sym = "korvane_wave_" + std::to_string(i);
        char hash[32];
        // The assembly names the WAV but doesn't contain its samples. Without the hash, a changed
        // sound of equal length would yield identical text, and WriteIfChanged would leave the old
        // time stamp.
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv(waves[i])));
        asmText += "    .balign 16\n    .globl " + sym + "\n    .hidden " + sym + "\n    .type " + sym + ", @object\n    .size " +
                   sym + ", " + std::to_string(waves[i].size()) + "\n" + sym + ":\n    .incbin \"" + AsmString(file.string()) +
                   "\"  /* " + hash + " */\n";
        // Declared inside the extern "C" block so that the name matches the unmangled assembler
        // label.
        index += "extern const uint8_t " + sym + "[];\n";
        report += ReportLine(id, reports[i]);
        // The size is written as a number because an extern array of unknown bound has no sizeof.
        table += "    {u\"" + id + "\", " + sym + ", " + std::to_string(waves[i].size()) + "},\n";
    }
    // Tells the linker that this object needs no executable stack; hand-written assembly without
    // the note can cause one to be requested.
    asmText += "    .section .note.GNU-stack,\"\",@progbits\n";
    // The first brace closes the extern "C" block opened when index was started.
    index += "}\n\nnamespace {\n" + table + "};\n}  // namespace\n\nstd::span<const EmbeddedWave> EmbeddedWaves() { return kWaves; }\n";
    // Written after the loop, so every WAV named by .incbin already exists. The first failure
    // skips the remaining writes.
    if (!WriteIfChanged(outDir / "EffectWavesData.S", asmText) || !WriteIfChanged(outDir / "EffectWavesIndex.cpp", index) ||
        !WriteIfChanged(outDir / "EffectMastering.txt", report)) {
        std::fprintf(stderr, "effectsynth: cannot write the embedding sources\n");
        return 1;
    }
    return 0;
}
