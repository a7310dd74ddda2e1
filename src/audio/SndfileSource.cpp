// FLAC, Ogg Vorbis, Opus and the WAVE kinds our own reader leaves out, through libsndfile,
// read from memory the caller keeps.

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "ZelSource.h"
#include "platform/DiagLog.h"

namespace zel {
namespace {

// The cursor libsndfile reads through. `pos` stays between 0 and the size: Seek clamps it and
// ReadBytes moves it by what was copied.
struct Memory {
    std::span<const uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

// SEEK_SET takes the offset as it is. With 100 bytes, SEEK_END and -10 lead to 90, and SEEK_CUR
// with 50 from there stops at 100.
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = m->pos + offset;
    else if (whence == SEEK_END) to = size + offset;
    m->pos = std::clamp<sf_count_t>(to, 0, size);
    return m->pos;
}

sf_count_t ReadBytes(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    // At the end the count becomes 0, which libsndfile takes as the end of the file.
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - m->pos);
    std::memcpy(out, m->bytes.data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t WriteBytes(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* user) { return static_cast<Memory*>(user)->pos; }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO g_io{Length, Seek, ReadBytes, WriteBytes, Tell};

class SndfileSource final : public ZelSource {
public:
    explicit SndfileSource(std::span<const uint8_t> bytes) { memory_.bytes = bytes; }
    ~SndfileSource() override {
        if (file_) sf_close(file_);
    }

    bool Open(std::string* why) {
        // libsndfile keeps the address of `memory_`, so the object must stay where it is while the
        // file is open.
        file_ = sf_open_virtual(&g_io, SFM_READ, &info_, &memory_);
        if (!file_) {
            // Without a handle, sf_strerror tells why the last open failed.
            if (why) *why = sf_strerror(nullptr);
            return false;
        }
        // Read divides by channel counts and the getters cast to unsigned, so zero and negative
        // values are turned away here. The file stays open until the destructor closes it.
        if (info_.channels < 1 || info_.samplerate < 1 || info_.samplerate > 768000 || info_.frames <= 0) {
            if (why) *why = info_.frames <= 0 ? "it holds no sample" : "its format is not one of sound";
            return false;
        }
        // Scaled so that integer formats reach exactly +-1.0.
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        return true;
    }

    uint32_t SampleRate() const override { return static_cast<uint32_t>(info_.samplerate); }
    // More than two channels are folded into two.
    uint32_t Channels() const override { return info_.channels == 1 ? 1u : 2u; }
    uint64_t TotalFrames() const override { return static_cast<uint64_t>(info_.frames); }
    void Rewind() override { sf_seek(file_, 0, SEEK_SET); }

    size_t Read(std::span<float> out) override {
        const size_t channels = static_cast<size_t>(info_.channels);
        const size_t outChannels = Channels();
        const size_t want = out.size() / outChannels;
        // One or two channels need no mixing and go straight into `out`; a negative count from the
        // library becomes 0 frames.
        if (channels <= 2) return static_cast<size_t>(
            std::max<sf_count_t>(0, sf_readf_float(file_, out.data(), static_cast<sf_count_t>(want))));
        size_t done = 0;
        while (done < want) {
            // Wider audio passes through `wide_` in steps of at most 1024 frames, which bounds the
            // buffer.
            const size_t step = std::min<size_t>(want - done, 1024);
            wide_.resize(step * channels);
            const auto got = static_cast<size_t>(
                std::max<sf_count_t>(0, sf_readf_float(file_, wide_.data(), static_cast<sf_count_t>(step))));
            for (size_t f = 0; f < got; ++f) {
                float left = 0, right = 0;
                // Even channels go left and odd ones right, and each side is divided by its own
                // number of channels. Five channels give a left of 0, 2 and 4 over 3 and a right
                // of 1 and 3 over 2, so the average cannot exceed the loudest input.
                for (size_t c = 0; c < channels; ++c) (c % 2 == 0 ? left : right) += wide_[f * channels + c];
                out[(done + f) * 2] = left / static_cast<float>((channels + 1) / 2);
                out[(done + f) * 2 + 1] = right / static_cast<float>(channels / 2);
            }
            done += got;
            // A short read means the end or an error; asking again would bring nothing more.
            if (got < step) break;
        }
        return done;
    }

private:
    Memory memory_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    std::vector<float> wide_;
};

}  // namespace

bool LooksLikeOtherAudio(std::span<const uint8_t> bytes) {
    const auto starts = [&](const char* magic) {
        const size_t n = std::strlen(magic);
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    // "OggS" marks the container, so Vorbis and Opus both match.
    return starts("fLaC") || starts("OggS");
}

std::unique_ptr<ZelSource> MakeSndfileSource(std::span<const uint8_t> bytes, std::string* why) {
    auto source = std::make_unique<SndfileSource>(bytes);
    if (!source->Open(why)) return nullptr;
    return source;
}

}  // namespace zel
