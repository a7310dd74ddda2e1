/*
 * Turns loudness measurements into tab-separated text and back, and keeps a separate on/off choice
 * in a second file. StatForLoudness gives a file's present size and time, to be held against the
 * entry from Find; nothing here makes that comparison. Changes to a cache stay in memory until
 * Save, and both Save functions hand their whole text to WriteDataFileWhole. With an empty data
 * folder the loads give their defaults and the saves return false.
 */
#include "LoudnessCache.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/DiagLog.h"
#include "settings/DataFile.h"

namespace {

// One line an entry: size, modification time, integrated loudness, true peak, then the path
// (last, so it may hold tabs; custom effect paths never hold a line break).
constexpr char kHeader[] = "korvane-effect-loudness 1";

// Rounds to three decimals, so -14.23456 comes back as -14.235. Minus infinity is spelled out
// because ReadDecibels refuses whatever else is not finite.
std::string Decibels(double v) {
    if (std::isinf(v) && v < 0) return "-inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

bool ReadDecibels(const std::string& text, double& into) {
    if (text == "-inf") {
        into = -HUGE_VAL;
        return true;
    }
    // strtod stops at the first character it cannot use; that must be the end of the text, so
    // "-14.2x" is refused.
    char* end = nullptr;
    into = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(into);
}

// The whole field must be a number that fits the type: "12 " fails, and so does "-1" for the
// unsigned size.
template <typename T>
bool ReadInt(const std::string& text, T& into) {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

std::optional<LoudnessEntry> StatForLoudness(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the size and time are filled. The loudness fields stay 0, so compare those two fields
    // with a measured entry, not the whole struct.
    LoudnessEntry e;
    e.size = static_cast<uint64_t>(st.st_size);
    e.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return e;
}

LoudnessCache LoudnessCache::Load(const std::filesystem::path& dataFolder) {
    LoudnessCache cache;
    if (dataFolder.empty()) return cache;
    std::ifstream in(dataFolder / kFileName, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return cache;
    while (std::getline(in, line)) {
        std::string field[5];
        size_t at = 0;
        int n = 0;
        // Only the first four tabs split the line; what follows, further tabs included, is the
        // path.
        for (; n < 4; ++n) {
            const size_t tab = line.find('\t', at);
            if (tab == std::string::npos) break;
            field[n] = line.substr(at, tab - at);
            at = tab + 1;
        }
        if (n < 4) continue;
        field[4] = line.substr(at);
        LoudnessEntry e;
        if (field[4].empty() || !ReadInt(field[0], e.size) || !ReadInt(field[1], e.modifiedNs) ||
            !ReadDecibels(field[2], e.integratedLufs) || !ReadDecibels(field[3], e.truePeakDbtp))
            continue;
        // A later line for the same path replaces an earlier one.
        cache.entries_[field[4]] = e;
    }
    return cache;
}

bool LoudnessCache::Save(const std::filesystem::path& dataFolder) const {
    if (dataFolder.empty()) return false;
    std::ostringstream text;
    text << kHeader << '\n';
    for (const auto& [file, e] : entries_)
        text << e.size << '\t' << e.modifiedNs << '\t' << Decibels(e.integratedLufs) << '\t'
             << Decibels(e.truePeakDbtp) << '\t' << file << '\n';
    return WriteDataFileWhole(dataFolder, kFileName, text.str());
}

const LoudnessEntry* LoudnessCache::Find(const std::string& file) const {
    const auto it = entries_.find(file);
    return it == entries_.end() ? nullptr : &it->second;
}

namespace loudnesschoice {

bool Load(const std::filesystem::path& dataFolder) {
    if (dataFolder.empty()) return true;
    std::ifstream in(dataFolder / kFileName);
    std::string line;
    bool match = true;
    // The last recognised line wins; lines that are neither form are passed over.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "match=off") match = false;
        else if (line == "match=on") match = true;
    }
    return match;
}

bool Save(const std::filesystem::path& dataFolder, bool match) {
    if (dataFolder.empty()) return false;
    return WriteDataFileWhole(dataFolder, kFileName, match ? "match=on\n" : "match=off\n");
}

}  // namespace loudnesschoice
