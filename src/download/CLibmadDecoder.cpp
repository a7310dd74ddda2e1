/*
 * Turns a sound file into a temporary 16-bit WAV file on a background thread. StartDecode creates
 * the file with blank room for a header and starts Run, which looks at the first bytes and picks
 * Decode for MPEG frames or DecodeWave for other audio. Both paths end in WriteSamples, which
 * scales the samples and appends them; Run then has the header filled in and posts the result. The
 * members have no lock: they are set before the thread starts and taken back after ResetDecoder
 * has joined it, while stop_ is atomic because both sides use it in between.
 */
#include "download/CLibmadDecoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/Mp3Decoder.h"
#include "audio/Mp3Frames.h"
#include "audio/WaveParser.h"
#include "audio/ZelSource.h"
#include "download/DeviceImage.h"
#include "download/TempFiles.h"
#include "platform/DiagLog.h"

namespace {

constexpr int kLowerPriority = 10;  // nice value of the decoding thread

// One write may take just part of the bytes, so it repeats until all are out. A return of 0 counts
// as a failure, which keeps the loop from spinning.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads up to `n` bytes at `offset`; how many it got.
size_t ReadAt(int fd, uint8_t* p, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        // pread leaves the file position alone, so looking at the head and tail does not disturb
        // the sequential reads in ReadSource.
        const ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

CLibmadDecoder::~CLibmadDecoder() {
    // The join comes first: until then the thread may still be setting wavPath_.
    ResetDecoder();
    RemoveWavFile();  // a result nobody took
}

bool CLibmadDecoder::StartDecode(const std::filesystem::path& source, float multiplier, Poster post) {
    // Ends an earlier decoding, so the fields below can be reset without a lock.
    ResetDecoder();
    RemoveWavFile();
    multiplier_ = multiplier;
    decodedSamples_ = 0;
    rawBytes_ = 0;
    truncated_ = 0;
    channels_ = 0;
    sampleRate_ = 0;
    sourceLeft_ = 0;
    writeFailed_ = false;
    stop_ = false;
    // ResetDecoder frees this buffer, so each start has to size it again. With an empty one
    // WriteSamples would take 0 samples per pass and never end.
    conversion_.resize(kConversionBufferBytes);

    // The samples go straight into the WAV file, behind room for its header.
    auto raw = download::MakeTempFile();
    if (!raw) return false;
    rawFd_ = raw->fd;
    rawPath_ = raw->path;
    const std::array<uint8_t, kImageHeaderBytes> room{};
    // Moves the file position past the header, so that the samples are simply appended.
    if (!WriteAll(rawFd_, room.data(), room.size())) {
        ResetDecoder();
        return false;
    }
    source_ = source;
    post_ = std::move(post);
    try {
        // Last step of the setup: Run reads the descriptor, the source path and the poster without
        // further checks on their order.
        thread_ = std::thread(&CLibmadDecoder::Run, this);
    } catch (const std::system_error& e) {
        DIAG_ERROR("cannot start the decoding thread: %s", e.what());
        ResetDecoder();
        return false;
    }
    return true;
}

// Works in any state, also when nothing was started. The descriptor, the buffers and the poster
// are released after the join because the thread uses them until it ends. The decoding thread
// itself must not call this, as it would join itself.
void CLibmadDecoder::ResetDecoder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (rawFd_ >= 0) ::close(rawFd_);
    rawFd_ = -1;
    download::RemoveTempFile(rawPath_);
    rawPath_.clear();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(conversion_);
    std::vector<int16_t>().swap(frame16_);
    post_ = nullptr;
}

void CLibmadDecoder::RemoveWavFile() {
    download::RemoveTempFile(wavPath_);
    wavPath_.clear();
}

void CLibmadDecoder::Run() {
    // Below the user interface and the player.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowerPriority);

    // O_NONBLOCK so that a FIFO cannot hold the thread; only regular files are read.
    sourceFd_ = ::open(source_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st{};
    if (sourceFd_ >= 0 && (::fstat(sourceFd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(sourceFd_);
        sourceFd_ = -1;
    }
    if (sourceFd_ < 0) DIAG_WARN("cannot read %s", source_.c_str());

    if (sourceFd_ >= 0) {
        uint8_t head[12];
        // A file shorter than 12 bytes gives a shorter span, so the tests never see uninitialised
        // bytes.
        const std::span<const uint8_t> start(head, ReadAt(sourceFd_, head, sizeof head, 0));
        if (zel::LooksLikeWave(start) || zel::LooksLikeOtherAudio(start))
            DecodeWave();
        else
            Decode();
        ::close(sourceFd_);
        sourceFd_ = -1;
    }
    // The raw file is left open here; ResetDecoder closes and deletes it after the join.
    if (stop_) return;  // reset: nobody waits for a result

    DecoderResult result;
    // rawBytes_ leaves out the header room, so 0 means that no sample arrived. A failed write
    // discards what was decoded before it.
    if (rawBytes_ > 0 && !writeFailed_) {
        result.status = 1;
        result.truncated = truncated_;
        if (WriteWav()) result.wavPath = wavPath_;  // else the image preparation fails
    }
    ::close(rawFd_);
    rawFd_ = -1;
    download::RemoveTempFile(rawPath_);  // nothing when the file became the WAV file
    rawPath_.clear();
    // Posted after the file is closed, so the receiver finds it complete. wavPath_ keeps its own
    // copy of the path for RemoveWavFile.
    if (post_) post_(std::move(result));
}

void CLibmadDecoder::Decode() {
    // The ID3 tags are no audio: only the bytes between them are read.
    uint8_t head[10], tail[128];
    struct stat st{};
    const auto size = ::fstat(sourceFd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // A file of 1000 bytes has its tail read from offset 872; one of 100 bytes is all tail, read
    // from 0.
    const size_t tailBytes = std::min<size_t>(size, sizeof tail);
    const auto audio = zel::FindMp3AudioBytes(
        size, std::span<const uint8_t>(head, ReadAt(sourceFd_, head, sizeof head, 0)),
        std::span<const uint8_t>(tail, ReadAt(sourceFd_, tail, tailBytes, static_cast<off_t>(size - tailBytes))));
    if (::lseek(sourceFd_, static_cast<off_t>(audio.begin), SEEK_SET) < 0) return;
    sourceLeft_ = audio.end - audio.begin;

    zel::Mp3Decoder decoder([this](std::span<uint8_t> into) { return ReadSource(into); });
    std::span<const int32_t> samples;
    while (!stop_ && decoder.Next(samples)) {
        // Taken once, since the WAV file has a single header. Both values are divisors further
        // down, so nothing is written before the channels are known.
        if (channels_ == 0) {
            channels_ = static_cast<uint16_t>(decoder.Channels());
            sampleRate_ = decoder.SampleRate();
            if (channels_ == 0) continue;  // nothing decoded
        }
        if (!WriteMadSamples(samples)) return;
        // Stopped at the frame that reaches the limit; what the decoder holds back is no
        // padding then.
        if ((decodedSamples_ + decoder.HeldBackFrames()) / sampleRate_ >= static_cast<uint64_t>(kLimitSeconds)) {
            // The division drops the fraction: at 44100 Hz the limit is reached from 661500
            // samples per channel on. Frames are written whole, so the file may run slightly past
            // 15 s.
            if (WriteMadSamples(decoder.TakeHeldBack())) truncated_ = 1;
            return;
        }
    }
}

void CLibmadDecoder::DecodeWave() {
    struct stat st{};
    // An empty file cannot be mapped.
    if (::fstat(sourceFd_, &st) != 0 || st.st_size <= 0) return;
    const auto size = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, sourceFd_, 0);
    if (view == MAP_FAILED) {
        DIAG_WARN("cannot map %s: %s", source_.c_str(), std::strerror(errno));
        return;
    }
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(view), size);
    // What the player would play of it, no more and no less.
    std::unique_ptr<zel::ZelSource> source;
    std::string why = "not a sound file";
    // A WAVE file without a playable layout is not given up: it goes to the sndfile reader like
    // the other formats.
    if (const auto layout = zel::LooksLikeWave(bytes) ? zel::ParsePlayableWave(bytes) : std::nullopt)
        source = zel::MakeWaveSource(bytes, *layout);
    else
        source = zel::MakeSndfileSource(bytes, &why);
    if (source) {
        channels_ = static_cast<uint16_t>(source->Channels());
        sampleRate_ = source->SampleRate();
        const uint64_t limit = uint64_t{sampleRate_} * static_cast<uint64_t>(kLimitSeconds);
        std::vector<float> block(4096 * size_t{channels_});
        while (!stop_ && decodedSamples_ < limit) {
            // Shortens the last block so that this path stops exactly at the limit. At 44100 Hz,
            // 161 full blocks give 659456 frames and the next one asks for 2044.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(4096, limit - decodedSamples_));
            const size_t frames = source->Read(std::span<float>(block).first(want * channels_));
            if (frames == 0) break;
            frame16_.resize(frames * channels_);
            std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frame16_.size()),
                           frame16_.begin(), [](float v) {
                               // Full scale is lopsided: 1.0 becomes 32768 and is clamped to
                               // 32767, while -1.0 fits as -32768.
                               return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
                           });
            if (!WriteSamples(frame16_)) break;
        }
        // A stop or a failed write also ends the loop early, but neither counts as reaching the
        // limit.
        if (!stop_ && !writeFailed_ && source->TotalFrames() > limit) truncated_ = 1;
    } else {
        DIAG_WARN("%s cannot be decoded: %s", source_.c_str(), why.c_str());
    }
    ::munmap(view, size);
}

// Feeds the MPEG decoder. The end of the audio, a stop and a read error all return 0.
size_t CLibmadDecoder::ReadSource(std::span<uint8_t> into) {
    if (stop_) return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(into.size(), sourceLeft_));
    // Repeats just for an interrupted read; a short read is returned as it is.
    while (want > 0) {
        const ssize_t n = ::read(sourceFd_, into.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        sourceLeft_ -= static_cast<size_t>(n);
        return static_cast<size_t>(n);
    }
    return 0;
}

bool CLibmadDecoder::WriteMadSamples(std::span<const int32_t> samples) {
    frame16_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), frame16_.begin(), zel::Mp3Decoder::To16);
    return WriteSamples(frame16_);
}

bool CLibmadDecoder::WriteSamples(std::span<const int16_t> samples) {
    while (!samples.empty()) {
        // The buffer holds 192000 samples, an even number, so a stereo pair is not split between
        // passes.
        const size_t n = std::min(samples.size(), conversion_.size() / 2);
        uint8_t* out = conversion_.data();
        for (size_t i = 0; i < n; ++i) {
            const float scaled = static_cast<float>(samples[i]) * multiplier_;
            // Clamped before the cast, because a float outside the 16-bit range has no defined
            // conversion. With a multiplier of 2, 20000 becomes 40000 and is stored as 32767. The
            // bytes go out low byte first, as WAVE wants them.
            const auto v = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));  // toward zero
            *out++ = static_cast<uint8_t>(v);
            *out++ = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        if (!WriteAll(rawFd_, conversion_.data(), n * 2)) {
            DIAG_ERROR("cannot write %s: %s", rawPath_.c_str(), std::strerror(errno));
            writeFailed_ = true;
            return false;
        }
        // Counted after the whole block is written. 192000 stereo values add 384000 bytes but
        // 96000 samples per channel.
        rawBytes_ += n * 2;
        decodedSamples_ += n / channels_;
        samples = samples.subspan(n);
    }
    return true;
}

bool CLibmadDecoder::WriteWav() {
    // The header in front of the samples makes the raw file the WAV file.
    std::array<uint8_t, kImageHeaderBytes> header{};
    WriteWaveHeader(header, channels_, sampleRate_, static_cast<uint32_t>(rawBytes_));
    if (::pwrite(rawFd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        DIAG_ERROR("cannot write %s: %s", rawPath_.c_str(), std::strerror(errno));
        return false;
    }
    // From here the file belongs to wavPath_. A moved-from path has no guaranteed content, so
    // rawPath_ is cleared to keep Run from deleting the finished file.
    wavPath_ = std::move(rawPath_);
    rawPath_.clear();
    return true;
}
