// Fuzz entry for the settings reader: any bytes as a settings file must load without harm,
// and what a load then saves must load again to the same settings.

#include <cstddef>
#include <cstdint>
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

    static const std::filesystem::path dir = [] {
        std::string pattern = "/tmp/korvane-fuzz-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern.data()));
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
