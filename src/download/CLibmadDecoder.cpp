#include "download/CLibmadDecoder.h"

#include <fcntl.h>
#include <mad.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/ZelSource.h"
#include "download/DeviceImage.h"
#include "download/TempFiles.h"
#include "platform/DiagLog.h"

namespace {

constexpr size_t kInputWindow = 64 * 1024;  // MP3 bytes handed to libmad at a time
constexpr int kLowerPriority = 10;          // nice value of the decoding thread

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

// Size of an ID3v2 tag at the start of the file; its bytes are no audio.
size_t Id3v2Size(const uint8_t* b, size_t n) {
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    const size_t body = size_t{b[6] & 0x7Fu} << 21 | size_t{b[7] & 0x7Fu} << 14 | size_t{b[8] & 0x7Fu} << 7 |
                        size_t{b[9] & 0x7Fu};
    return 10 + body + ((b[5] & 0x10) ? 10 : 0);
}

// libmad's fixed point (28 fraction bits) to 16 bits: round, clip, shift.
int32_t Scale(mad_fixed_t sample) {
    sample += 1L << (MAD_F_FRACBITS - 16);
    if (sample >= MAD_F_ONE) sample = MAD_F_ONE - 1;
    else if (sample < -MAD_F_ONE) sample = -MAD_F_ONE;
    return static_cast<int32_t>(sample >> (MAD_F_FRACBITS + 1 - 16));
}

}  // namespace

struct MadBridge {
    static mad_flow Input(void* self, mad_stream* stream) {
        return static_cast<CLibmadDecoder*>(self)->OnInput(stream) ? MAD_FLOW_CONTINUE : MAD_FLOW_STOP;
    }
    static mad_flow Header(void* self, const mad_header* header) {
        return static_cast<CLibmadDecoder*>(self)->OnHeader(*header) ? MAD_FLOW_CONTINUE : MAD_FLOW_IGNORE;
    }
    static mad_flow Output(void* self, const mad_header*, mad_pcm* pcm) {
        return static_cast<CLibmadDecoder*>(self)->OnOutput(pcm) ? MAD_FLOW_CONTINUE : MAD_FLOW_STOP;
    }
    // A damaged frame is skipped.
    static mad_flow Error(void*, mad_stream*, mad_frame*) { return MAD_FLOW_CONTINUE; }
};

CLibmadDecoder::~CLibmadDecoder() {
    ResetDecoder();
    RemoveWavFile();  // a result nobody took
}

bool CLibmadDecoder::StartDecode(const std::filesystem::path& source, float multiplier, Poster post) {
    ResetDecoder();
    RemoveWavFile();
    multiplier_ = multiplier;
    decodedSamples_ = 0;
    rawBytes_ = 0;
    truncated_ = 0;
    channels_ = 0;
    sampleRate_ = 0;
    sourceEnded_ = false;
    writeFailed_ = false;
    stop_ = false;
    stream_ = nullptr;
    headers_ = 0;
    skipLeft_ = 0;
    endDrop_ = 0;
    conversion_.resize(kConversionBufferBytes);

    // The samples go straight into the WAV file, behind room for its header.
    auto raw = download::MakeTempFile();
    if (!raw) return false;
    rawFd_ = raw->fd;
    rawPath_ = raw->path;
    const std::array<uint8_t, kImageHeaderBytes> room{};
    if (!WriteAll(rawFd_, room.data(), room.size())) {
        ResetDecoder();
        return false;
    }
    source_ = source;
    post_ = std::move(post);
    try {
        thread_ = std::thread(&CLibmadDecoder::Run, this);
    } catch (const std::system_error& e) {
        DIAG_ERROR("cannot start the decoding thread: %s", e.what());
        ResetDecoder();
        return false;
    }
    return true;
}

void CLibmadDecoder::ResetDecoder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (rawFd_ >= 0) ::close(rawFd_);
    rawFd_ = -1;
    download::RemoveTempFile(rawPath_);
    rawPath_.clear();
    std::vector<uint8_t>().swap(input_);
    std::vector<uint8_t>().swap(conversion_);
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
        mad_decoder decoder;
        mad_decoder_init(&decoder, this, &MadBridge::Input, &MadBridge::Header, nullptr, &MadBridge::Output,
                         &MadBridge::Error, nullptr);
        mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
        mad_decoder_finish(&decoder);
        stream_ = nullptr;
        if (!stop_ && !truncated_ && !writeFailed_) DropPadding();
        ::close(sourceFd_);
        sourceFd_ = -1;
    }
    if (stop_) return;  // reset: nobody waits for a result

    DecoderResult result;
    if (rawBytes_ > 0 && !writeFailed_) {
        result.status = 1;
        result.truncated = truncated_;
        if (WriteWav()) result.wavPath = wavPath_;  // else the image preparation fails
    }
    ::close(rawFd_);
    rawFd_ = -1;
    download::RemoveTempFile(rawPath_);  // nothing when the file became the WAV file
    rawPath_.clear();
    if (post_) post_(std::move(result));
}

bool CLibmadDecoder::OnInput(mad_stream* stream) {
    stream_ = stream;
    if (stop_ || sourceEnded_) return false;
    // Keep the part of the window that libmad has not used yet.
    size_t keep = 0;
    if (stream->next_frame && !input_.empty()) {
        keep = static_cast<size_t>(input_.data() + input_.size() - stream->next_frame);
        if (keep >= kInputWindow) keep = 0;  // no frame anywhere in a whole window: drop it
        std::memmove(input_.data(), stream->next_frame, keep);
    }
    input_.resize(kInputWindow + MAD_BUFFER_GUARD);
    size_t got = keep;
    while (got < kInputWindow) {
        const ssize_t n = ::read(sourceFd_, input_.data() + got, kInputWindow - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The end: zeros after the last frame so that libmad decodes it too.
            std::fill_n(input_.data() + got, MAD_BUFFER_GUARD, 0);
            got += MAD_BUFFER_GUARD;
            sourceEnded_ = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    size_t skip = 0;
    if (keep == 0 && stream->next_frame == nullptr) {
        // First window: step over an ID3v2 tag, reading past it when it is larger.
        size_t tag = Id3v2Size(input_.data(), got);
        if (tag >= got && !sourceEnded_) {
            ::lseek(sourceFd_, static_cast<off_t>(tag), SEEK_SET);
            input_.resize(0);
            return OnInput(stream);
        }
        skip = std::min(tag, got);
    }
    input_.resize(got);
    mad_stream_buffer(stream, input_.data() + skip, got - skip);
    return true;
}

bool CLibmadDecoder::OnHeader(const mad_header& header) {
    if (headers_++ > 0 || !stream_ || !stream_->this_frame || stream_->next_frame <= stream_->this_frame) return true;
    const std::span<const uint8_t> frame(stream_->this_frame, static_cast<size_t>(stream_->next_frame - stream_->this_frame));
    const zel::Mp3InfoFrame info = zel::ReadMp3InfoFrame(header, frame);
    if (!info.present) return true;
    if (info.gapless) {
        skipLeft_ = info.delay + zel::kMp3DecoderDelay;
        endDrop_ = info.padding > zel::kMp3DecoderDelay ? info.padding - zel::kMp3DecoderDelay : 0;
    }
    return false;  // the encoder's notes, no audio
}

void CLibmadDecoder::DropPadding() {
    const uint64_t frameBytes = uint64_t{channels_} * 2;
    if (endDrop_ == 0 || frameBytes == 0) return;
    const uint64_t drop = std::min<uint64_t>(uint64_t{endDrop_} * frameBytes, rawBytes_);
    if (::ftruncate(rawFd_, static_cast<off_t>(kImageHeaderBytes + rawBytes_ - drop)) != 0) {
        DIAG_WARN("cannot cut the padding off %s: %s", rawPath_.c_str(), std::strerror(errno));
        return;
    }
    rawBytes_ -= drop;
    decodedSamples_ -= drop / frameBytes;
}

bool CLibmadDecoder::OnOutput(const mad_pcm* pcm) {
    if (stop_) return false;
    if (channels_ == 0) {
        channels_ = pcm->channels;
        sampleRate_ = pcm->samplerate;
    } else if (pcm->channels != channels_ || pcm->samplerate != sampleRate_) {
        return true;  // a frame in another format would garble the file: skipped
    }
    if (sampleRate_ == 0 || channels_ == 0) return true;
    // The encoder's delay and the decoder's own come first.
    const unsigned skip = std::min<unsigned>(skipLeft_, pcm->length);
    skipLeft_ -= skip;
    const unsigned length = pcm->length - skip;
    const size_t bytes = size_t{length} * channels_ * 2;
    if (bytes > conversion_.size()) return true;
    if (bytes == 0) return true;
    uint8_t* out = conversion_.data();
    for (unsigned i = skip; i < pcm->length; ++i) {
        for (unsigned c = 0; c < channels_; ++c) {
            const float scaled = static_cast<float>(Scale(pcm->samples[c][i])) * multiplier_;
            const auto v = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));  // toward zero
            *out++ = static_cast<uint8_t>(v);
            *out++ = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    if (!WriteAll(rawFd_, conversion_.data(), bytes)) {
        DIAG_ERROR("cannot write %s: %s", rawPath_.c_str(), std::strerror(errno));
        writeFailed_ = true;
        return false;
    }
    rawBytes_ += bytes;
    decodedSamples_ += length;
    if (decodedSamples_ / sampleRate_ >= static_cast<uint64_t>(kLimitSeconds)) {
        truncated_ = 1;
        return false;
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
    wavPath_ = std::move(rawPath_);
    rawPath_.clear();
    return true;
}
