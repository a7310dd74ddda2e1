#pragma once
// Small files of our own in the data folder, each replaced whole.

#include <filesystem>
#include <string>

// Writes `text` as `name` in `dataFolder` (made if missing) through a partial file renamed over
// it, so a reader never sees half a file; false, with a diagnostic line, when it cannot.
bool WriteDataFileWhole(const std::filesystem::path& dataFolder, const char* name, const std::string& text);
