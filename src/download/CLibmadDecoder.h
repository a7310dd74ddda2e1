#pragma once
// Decodes a custom effect's MP3 file for a download on a thread of its own, at a lower
// priority than the user interface: libmad's synchronous decoder appends each frame's
// 16-bit samples, scaled by the multiplier, to a temporary raw file and stops once 15
// seconds are in; a header in front of the samples then makes it the WAV file that the
// completion hands on. As the player does, it leaves out an encoder's info frame and,
// where its tag gives them, the encoder's delay and padding: the key holds the audio as
// it was encoded, from its first sample.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

struct DecoderResult {
    int32_t status = 0;     // 1 decoded, 0 nothing decoded (missing, unreadable or not MP3)
    int32_t truncated = 0;  // 1 when decoding stopped at the limit
    std::filesystem::path wavPath;
};

struct mad_stream;
struct mad_pcm;
struct mad_header;

class CLibmadDecoder {
public:
    // Called once on the decoding thread when decoding has ended (not after a reset).
    using Poster = std::function<void(DecoderResult)>;

    static constexpr int32_t kLimitSeconds = 15;
    static constexpr size_t kConversionBufferBytes = 384000;

    CLibmadDecoder() = default;
    virtual ~CLibmadDecoder();
    CLibmadDecoder(const CLibmadDecoder&) = delete;
    CLibmadDecoder& operator=(const CLibmadDecoder&) = delete;

    // False when no temporary file can be made or the thread cannot start; nothing is
    // posted then.
    bool StartDecode(const std::filesystem::path& source, float multiplier, Poster post);
    // Stops a decoding that still runs, waits for the thread, frees the buffers and deletes
    // the raw file.
    void ResetDecoder();
    // Deletes the WAV file of the last decoding if it is still there.
    void RemoveWavFile();

    // Samples per channel decoded so far (for tests, after the thread has ended).
    uint64_t DecodedSamples() const { return decodedSamples_; }

private:
    void Run();
    bool WriteWav();
    friend struct MadBridge;  // libmad's callbacks
    bool OnInput(mad_stream* stream);   // false: stop
    bool OnHeader(const mad_header& header);  // false: no audio, skip the frame
    bool OnOutput(const mad_pcm* pcm);  // false: stop
    void DropPadding();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    Poster post_;
    std::filesystem::path source_;
    std::filesystem::path rawPath_;  // while decoding
    std::filesystem::path wavPath_;  // once decoded, until taken
    int rawFd_ = -1;
    int sourceFd_ = -1;
    bool sourceEnded_ = false;
    bool writeFailed_ = false;
    std::vector<uint8_t> input_;       // a window of the MP3 file
    std::vector<uint8_t> conversion_;  // one frame of 16-bit samples
    uint16_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t decodedSamples_ = 0;
    uint64_t rawBytes_ = 0;
    float multiplier_ = 1.0f;
    int32_t truncated_ = 0;
    const mad_stream* stream_ = nullptr;  // libmad's, while decoding
    uint64_t headers_ = 0;
    uint32_t skipLeft_ = 0;  // samples per channel still to drop at the start
    uint32_t endDrop_ = 0;   // samples per channel after the audio
};
