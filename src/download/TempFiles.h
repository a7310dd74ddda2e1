#pragma once
// Temporary files of a download: "ZelWavForm" + six random characters in $TMPDIR (or /tmp
// when it is unset or empty), created by mkstemp, so only this user can read them (0600).

#include <filesystem>
#include <optional>

namespace download {

inline constexpr char kTempPrefix[] = "ZelWavForm";

std::filesystem::path TempFolder();

struct TempFile {
    int fd = -1;  // open for writing, close-on-exec
    std::filesystem::path path;
};

// None, with a diagnostic line, when no file can be made there.
std::optional<TempFile> MakeTempFile();

// Removes the file if the path is not empty; a file already gone is fine.
void RemoveTempFile(const std::filesystem::path& path);

}  // namespace download
