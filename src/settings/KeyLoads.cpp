/*
 * Keeps a record of the last load into each of three keys, one section a key in a profile file
 * under the data folder. Remember rewrites a key's section whole and Read gets it back; both
 * refuse an empty folder or a key outside 1 to 3 before Section is called.
 */
#include "KeyLoads.h"

#include "ProfileFile.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"

namespace {

// Key 1 gives KeyA and key 3 gives KeyC; the range must be checked before.
std::u16string Section(int32_t key) { return std::u16string(u"Key") + static_cast<char16_t>(u'A' + key - 1); }

bool ValidKey(int32_t key) { return key >= 1 && key <= 3; }

std::u16string LocalTime(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text::FromUtf8(text);
}

// A name that would break its line in the file keeps its place with spaces.
std::u16string OneLine(std::u16string text) {
    for (char16_t& c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0') c = u' ';
    return text;
}

}  // namespace

std::optional<KeyLoad> KeyLoads::Read(const std::filesystem::path& dataFolder, int32_t key) {
    if (dataFolder.empty() || !ValidKey(key)) return std::nullopt;
    const ProfileFile file = ProfileFile::Read(dataFolder / kFileName);
    const std::u16string section = Section(key);
    // The name marks a record as present; the other values have defaults, and a missing Complete
    // counts as complete.
    const auto name = file.Get(section, u"Name");
    if (!name) return std::nullopt;
    KeyLoad load;
    load.name = *name;
    load.effect = file.Get(section, u"Effect").value_or(u"");
    load.time = file.Get(section, u"Time").value_or(u"");
    load.complete = ReadProfileInt(file, section, u"Complete", 1) != 0;
    return load;
}

bool KeyLoads::Remember(const std::filesystem::path& dataFolder, int32_t key, KeyLoad load, std::time_t when) {
    if (dataFolder.empty() || !ValidKey(key)) return false;
    const std::filesystem::path path = dataFolder / kFileName;
    ProfileFile file;
    std::string why;
    // Going on with an unreadable file would replace it, and the other keys' sections with it.
    if (ProfileFile::TryRead(path, file, &why) == ProfileFile::ReadResult::Unreadable) {
        DIAG_ERROR("%s cannot be read: %s; the load into the key is not recorded", path.c_str(), why.c_str());
        return false;
    }
    const std::u16string section = Section(key);
    file.DeleteSection(section);
    file.AppendNew(section, u"Effect", OneLine(std::move(load.effect)));
    file.AppendNew(section, u"Name", OneLine(std::move(load.name)));
    // The stored time comes from the when argument; load.time is not used.
    file.AppendNew(section, u"Time", LocalTime(when));
    file.AppendNew(section, u"Complete", load.complete ? u"1" : u"0");
    if (!file.Write(path)) {
        DIAG_ERROR("cannot write %s; the load into the key is not recorded", path.c_str());
        return false;
    }
    return true;
}
