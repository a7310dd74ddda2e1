/*
 * Maps a WAV file read-only and accepts it if its format is one the converter can take. Open maps
 * and checks the file, the accessors then serve views into the mapping, and Close ends them all.
 */
#include "download/CWaveFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/WaveParser.h"

std::optional<ParsedWave> ParseConvertibleWave(std::span<const uint8_t> file) {
    const auto l = zel::ParseWave(file, zel::WaveExtent::kWhole);
    if (!l || l->extensible || l->formatTag != 1 || (l->channels != 1 && l->channels != 2)) return std::nullopt;
    if (l->bitsPerSample != 8 && l->bitsPerSample != 16 && l->bitsPerSample != 32) return std::nullopt;
    // The converter needs a format that agrees with itself.
    if (l->sampleRate == 0 || l->blockAlign != l->channels * l->bitsPerSample / 8 ||
        uint64_t{l->avgBytesPerSec} != uint64_t{l->sampleRate} * l->blockAlign)
        return std::nullopt;
    // For 16-bit stereo at 44100 Hz that means a block of 4 bytes and 176400 bytes per second.
    ParsedWave wave;
    wave.format = {l->formatTag, l->channels, l->sampleRate, l->avgBytesPerSec,
                   l->blockAlign, l->bitsPerSample, l->extraSize};
    // A view, not a copy: it lasts as long as the caller's bytes.
    wave.data = file.subspan(l->dataOffset, l->dataBytes);
    return wave;
}

bool CWaveFile::Open(const std::filesystem::path& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const auto bytes = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (view == MAP_FAILED) return false;
    // Stored before parsing, so that Close can unmap the file if it is refused.
    view_ = view;
    viewBytes_ = bytes;
    auto parsed = ParseConvertibleWave(std::span<const uint8_t>(static_cast<const uint8_t*>(view), bytes));
    if (!parsed) {
        Close();
        return false;
    }
    parsed_ = *parsed;
    ::madvise(view_, viewBytes_, MADV_SEQUENTIAL);
    return true;
}

// May be called repeatedly. parsed_ is reset too, since its span would point into unmapped memory;
// spans taken from Samples() earlier end here as well.
void CWaveFile::Close() {
    if (view_) ::munmap(view_, viewBytes_);
    view_ = nullptr;
    viewBytes_ = 0;
    parsed_ = {};
}
