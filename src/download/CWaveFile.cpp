#include "download/CWaveFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "download/DeviceImage.h"

std::optional<ParsedWave> ParseWave(std::span<const uint8_t> file) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const uint64_t riffEnd = uint64_t{ReadLe32(file.data() + 4)} + 8;
    if (riffEnd > file.size()) return std::nullopt;
    const std::span<const uint8_t> body = file.subspan(12, static_cast<size_t>(riffEnd) - 12);

    std::optional<std::span<const uint8_t>> fmt, data;
    for (uint64_t at = 0; at + 8 <= body.size();) {
        const uint8_t* head = body.data() + at;
        const uint64_t size = ReadLe32(head + 4);
        if (at + 8 + size > body.size()) break;  // a chunk that does not fit is not there
        const auto chunk = body.subspan(static_cast<size_t>(at + 8), static_cast<size_t>(size));
        if (!fmt && std::memcmp(head, "fmt ", 4) == 0) fmt = chunk;
        else if (!data && std::memcmp(head, "data", 4) == 0) data = chunk;
        at += 8 + size + (size & 1);
    }
    if (!fmt || !data || fmt->size() < 16) return std::nullopt;

    ParsedWave wave;
    WaveFormat& f = wave.format;
    const uint8_t* p = fmt->data();
    f.formatTag = ReadLe16(p);
    f.channels = ReadLe16(p + 2);
    f.samplesPerSec = ReadLe32(p + 4);
    f.avgBytesPerSec = ReadLe32(p + 8);
    f.blockAlign = ReadLe16(p + 12);
    f.bitsPerSample = ReadLe16(p + 14);
    f.extraSize = fmt->size() >= 18 ? ReadLe16(p + 16) : 0;
    if (f.formatTag != 1 || (f.channels != 1 && f.channels != 2)) return std::nullopt;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 32) return std::nullopt;
    // The converter needs a format that agrees with itself.
    if (f.samplesPerSec == 0 || f.blockAlign != f.channels * f.bitsPerSample / 8 ||
        uint64_t{f.avgBytesPerSec} != uint64_t{f.samplesPerSec} * f.blockAlign)
        return std::nullopt;
    wave.data = *data;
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
    view_ = view;
    viewBytes_ = bytes;
    auto parsed = ParseWave(std::span<const uint8_t>(static_cast<const uint8_t*>(view), bytes));
    if (!parsed) {
        Close();
        return false;
    }
    parsed_ = *parsed;
    ::madvise(view_, viewBytes_, MADV_SEQUENTIAL);
    return true;
}

void CWaveFile::Close() {
    if (view_) ::munmap(view_, viewBytes_);
    view_ = nullptr;
    viewBytes_ = 0;
    parsed_ = {};
}
