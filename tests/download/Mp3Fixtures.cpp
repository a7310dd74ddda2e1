/*
 * Makes MP3 files for tests by synthesising tones, encoding them with the external lame program
 * and copying the result into the test's folder. A request first goes to Cached, which returns a
 * file already in the build folder or has one made in a temporary folder and renames it into
 * place; CopyTo then gives the test its own copy. Long files are joined from a short one that
 * comes through the same cache. A failed encode or copy comes back as an empty path. ScopedTmpDir
 * redirects TMPDIR for as long as it lives, and puts the former state back.
 */
#include "Mp3Fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace dltest {

// The shell looks lame up in PATH without running it, and an exit status of 0 means it was found.
bool HaveLame() { return std::system("command -v lame >/dev/null 2>&1") == 0; }

namespace {

// Writes a temporary WAV next to the target and lets lame convert it. The result counts as made
// only if lame exits with 0.
std::filesystem::path Encode(const std::filesystem::path& dir, const std::string& name, double seconds, uint32_t rate,
                             int channels) {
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
    // lame takes this rate in kHz, and %g prints no needless zeros: 44100 becomes 44.1 and 22050
    // becomes 22.05.
    std::snprintf(resample, sizeof resample, "%g", rate / 1000.0);
    const std::string command = std::string("lame --quiet -t -b 128 --resample ") + resample + " '" + wav.string() +
                                "' '" + mp3.string() + "'";
    const bool ok = std::system(command.c_str()) == 0;
    // Runs before the result is looked at, so the WAV also goes away when encoding fails.
    std::filesystem::remove(wav);
    return ok ? mp3 : std::filesystem::path();
}

// Test programs run one process per test: each file is encoded once per build, kept in the
// build folder, and copied from there.
std::filesystem::path Cached(const std::string& key, const std::function<bool(const std::filesystem::path&)>& make) {
    // make must write a complete file at the path it is given and return true. It is called only
    // when the key is not in the cache yet.
    const std::filesystem::path cache = KORVANE_MP3_CACHE;
    const auto file = cache / key;
    if (std::filesystem::exists(file)) return file;
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    testsupport::TempDir work;
    const auto made = work / key;
    // Nothing has reached the cache at this point, so a failed attempt is simply tried again by
    // the next caller.
    if (!make(made)) return {};
    // Renamed into place whole: parallel tests never see half a file.
    const auto staged = cache / (key + ".part" + std::to_string(::getpid()));
    // The copy goes into the cache folder first because a rename cannot cross file systems, and
    // the temporary folder may be on another one. The process id in the name keeps parallel tests
    // from writing to the same staged file.
    std::filesystem::copy_file(made, staged, std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::rename(staged, file, ec);
    return ec ? std::filesystem::path() : file;
}

std::filesystem::path CopyTo(const std::filesystem::path& from, const std::filesystem::path& dir, const std::string& name) {
    // Passes on a failure from Cached, so callers need to check only the final path.
    if (from.empty()) return {};
    std::error_code ec;
    std::filesystem::copy_file(from, dir / name, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? std::filesystem::path() : dir / name;
}

}  // namespace

std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, double seconds,
                              uint32_t rate, int channels) {
    char key[64];
    // Half a second of 22.05 kHz mono gets the key tone-0.5-22050-1.mp3. The tones and lame's
    // options are not part of it, so after changing those in Encode the cache folder has to be
    // emptied.
    std::snprintf(key, sizeof key, "tone-%g-%u-%d.mp3", seconds, rate, channels);
    const auto cached = Cached(key, [&](const std::filesystem::path& out) {
        return !Encode(out.parent_path(), out.filename().string(), seconds, rate, channels).empty();
    });
    return CopyTo(cached, dir, name);
}

std::filesystem::path MakeMp3(const std::filesystem::path& dir, const std::string& name, int seconds) {
    if (seconds <= 10) return MakeMp3(dir, name, seconds, 44100, 2);
    const auto cached = Cached("tone-" + std::to_string(seconds) + "s.mp3", [&](const std::filesystem::path& out) {
        const auto piece = MakeMp3(out.parent_path(), "piece.mp3", 10.0, 44100, 2);
        if (piece.empty()) return false;
        const auto bytes = testsupport::ReadBytes(piece);
        std::vector<unsigned char> all;
        // The length rounds up to whole pieces: 25 seconds takes the steps 0, 10 and 20, and gives
        // 30 seconds.
        for (int s = 0; s < seconds; s += 10) all.insert(all.end(), bytes.begin(), bytes.end());
        testsupport::WriteBytes(out, all);
        return true;
    });
    return CopyTo(cached, dir, name);
}

std::vector<std::filesystem::path> TempFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("ZelWavForm", 0) == 0) found.push_back(entry.path());
    return found;
}

ScopedTmpDir::ScopedTmpDir(const std::filesystem::path& dir) {
    // The value is copied because the pointer from getenv may not survive the setenv below. had_
    // tells a variable that was unset from one that was set but empty.
    if (const char* old = std::getenv("TMPDIR")) {
        had_ = true;
        old_ = old;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
    // A variable that did not exist before is removed, not left empty. The environment belongs to
    // the whole process, so nested objects must end in reverse order.
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace dltest
