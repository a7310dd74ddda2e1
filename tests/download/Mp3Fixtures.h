#pragma once
// MP3 files made with lame at test time, and a private temporary folder for the download's
// temporary files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dltest {

bool HaveLame();

// 44.1 kHz stereo (left 440 Hz, right 660 Hz) of about `seconds`; files of more than 10 s
// are copies of one 10 s piece one after the other, to keep the encoding quick.
std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, int seconds);
// A short file in other formats (mono, 22.05 kHz...). Files are encoded once per build
// folder and copied into `dir`.
std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, double seconds,
                              uint32_t rate, int channels);

// The download's temporary files ("ZelWavForm...") in a folder.
std::vector<std::filesystem::path> TempFilesIn(const std::filesystem::path& dir);

// Points TMPDIR at a folder while alive.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::filesystem::path& dir);
    ~ScopedTmpDir();
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace dltest
