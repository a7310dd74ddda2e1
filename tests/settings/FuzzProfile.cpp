// Fuzz entry for the settings reader: any bytes as a settings file must load without harm,
// and what a load then saves must load again to the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "settings/MoodSettings.h"
#include "settings/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProfileFile file = ProfileFile::Parse(std::span(data, size));
    const auto bytes = file.Serialize();
    ProfileFile again = ProfileFile::Parse(bytes);
    if (again.Serialize() != bytes) __builtin_trap();  // serialising is a fixed point
    uint8_t entry[8];
    for (auto key : file.Keys(u"HotKey"))
        if (auto v = file.Get(u"HotKey", key)) DecodeProfileStruct(*v, entry);
    (void)ReadProfileInt(file, u"DIY", u"count", 0);
    (void)file.NumberedValues(u"DIY", ReadProfileInt(file, u"DIY", u"count", 0));

    // Timed fuzz runs end through exit(): the folder is removed then (its name kept in a
    // plain array, which outlives every static object).
    static char folder[] = "/tmp/korvane-fuzz-XXXXXX";
    static const std::filesystem::path dir = [] {
        std::filesystem::path made(::mkdtemp(folder));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return made;
    }();
    {
        std::ofstream out(dir / MoodSettings::kFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MoodSettings first;
    first.Load(dir);
    first.SaveAll();
    MoodSettings second;
    second.Load(dir);
    if (second.HotKeys() != first.HotKeys() || second.CustomEffects() != first.CustomEffects() ||
        second.Volume() != first.Volume() || second.HotKeysEnabled() != first.HotKeysEnabled())
        __builtin_trap();
    return 0;
}
