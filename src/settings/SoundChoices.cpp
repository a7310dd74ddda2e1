/*
 * Keeps the sound settings as plain "key=value" lines in one file of the data folder. Load starts
 * from the defaults and overrides what the file names; Save writes the known settings in a fixed
 * order and then the pairs Load did not recognise. Settings under unfamiliar keys thus survive a
 * load and save, while lines without "=" do not.
 */
#include "SoundChoices.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/DiagLog.h"
#include "settings/DataFile.h"

namespace {

// Exact match only: "On" or "on " is refused, and `into` then keeps what it held.
bool ReadSwitch(const std::string& value, bool& into) {
    if (value == "on") into = true;
    else if (value == "off") into = false;
    else return false;
    return true;
}

const char* Switch(bool on) { return on ? "on" : "off"; }

}  // namespace

SoundChoices SoundChoices::Load(const std::filesystem::path& dataFolder) {
    SoundChoices c;
    if (dataFolder.empty()) return c;
    // A file that cannot be opened makes the first getline fail, so the defaults are returned.
    std::ifstream in(dataFolder / kFileName);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the LF. A CR left by CR LF endings would turn "on" into an unknown
        // word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first "=" splits, so a device name may itself contain one.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        bool known = true, ok = true;
        if (key == "output") c.output = value;
        else if (key == "microphone") c.microphone = value;
        else if (key == "virtual-mic") ok = ReadSwitch(value, c.virtualMic);
        else if (key == "mix-microphone") ok = ReadSwitch(value, c.mixMicrophone);
        else if (key == "hear-myself") ok = ReadSwitch(value, c.hearMyself);
        else if (key == "default-microphone") ok = ReadSwitch(value, c.useAsDefaultMic);
        else known = false;
        if (!known) c.unknown.emplace_back(key, value);
        if (!ok) DIAG_WARN("%s: '%s' is not on or off; %s keeps its default", kFileName, value.c_str(), key.c_str());
    }
    return c;
}

bool SoundChoices::Save(const std::filesystem::path& dataFolder) const {
    if (dataFolder.empty()) return false;
    std::ostringstream text;
    text << "output=" << output << '\n'
         << "virtual-mic=" << Switch(virtualMic) << '\n'
         << "mix-microphone=" << Switch(mixMicrophone) << '\n'
         << "microphone=" << microphone << '\n'
         << "hear-myself=" << Switch(hearMyself) << '\n'
         << "default-microphone=" << Switch(useAsDefaultMic) << '\n';
    for (const auto& [key, value] : unknown) text << key << '=' << value << '\n';
    return WriteDataFileWhole(dataFolder, kFileName, text.str());
}
