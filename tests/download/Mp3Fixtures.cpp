#include "Mp3Fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace dltest {

bool HaveLame() { return std::system("command -v lame >/dev/null 2>&1") == 0; }

std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, double seconds,
                              uint32_t rate, int channels) {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const auto left = testsupport::ToneSignal(frames, 440, rate, 0.4f);
    const auto right = testsupport::ToneSignal(frames, 660, rate, 0.3f);
    std::vector<float> samples;
    for (uint32_t i = 0; i < frames; ++i) {
        samples.push_back(left[i]);
        if (channels == 2) samples.push_back(right[i]);
    }
    const auto wav = dir / (name + ".wav");
    const auto mp3 = dir / name;
    testsupport::WriteBytes(wav, testsupport::MakeWave(samples, rate, static_cast<uint16_t>(channels), 16));
    // -t: no Xing frame, so that copies one after the other stay plain MP3. lame would
    // pick a lower rate for a low bit rate on its own.
    char resample[32];
    std::snprintf(resample, sizeof resample, "%g", rate / 1000.0);
    const std::string command = std::string("lame --quiet -t -b 128 --resample ") + resample + " '" + wav.string() +
                                "' '" + mp3.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::filesystem::remove(wav);
    return mp3;
}

std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, int seconds) {
    if (seconds <= 10) return MakeMp3(dir, name, seconds, 44100, 2);
    const auto piece = dir / "piece-10s.mp3";
    if (!std::filesystem::exists(piece) && MakeMp3(dir, "piece-10s.mp3", 10.0, 44100, 2).empty()) return {};
    const auto bytes = testsupport::ReadBytes(piece);
    std::vector<unsigned char> all;
    for (int s = 0; s < seconds; s += 10) all.insert(all.end(), bytes.begin(), bytes.end());
    testsupport::WriteBytes(dir / name, all);
    return dir / name;
}

std::vector<std::filesystem::path> TempFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("ZelWavForm", 0) == 0) found.push_back(entry.path());
    return found;
}

ScopedTmpDir::ScopedTmpDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) {
        had_ = true;
        old_ = old;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace dltest
