/*
 * Writes to a partial file beside the target and renames it into place; staying in one folder
 * keeps the rename within one file system.
 */
#include "settings/DataFile.h"

#include <fstream>
#include <system_error>

#include "platform/DiagLog.h"

bool WriteDataFileWhole(const std::filesystem::path& dataFolder, const char* name, const std::string& text) {
    const auto file = dataFolder / name;
    auto partial = file;
    partial += ".korvane-partial";
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    {
        std::ofstream out(partial, std::ios::trunc | std::ios::binary);
        out << text;
        // Buffered text may fail only at the flush, so the stream is tested after it.
        if (!out.flush()) {
            std::filesystem::remove(partial, ec);
            DIAG_ERROR("cannot write %s", partial.c_str());
            return false;
        }
    }
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        DIAG_ERROR("cannot keep %s: %s", file.c_str(), ec.message().c_str());
        std::filesystem::remove(partial, ec);
        return false;
    }
    return true;
}
