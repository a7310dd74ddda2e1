#pragma once
// Decodes a custom effect's MP3 file for a download on a thread of its own, at a lower
// priority than the user interface: the player's zel::Mp3Decoder reads the file a window at
// a time, each frame's 16-bit samples, scaled by the multiplier, go to a temporary raw file,
// and decoding stops once 15 seconds are in; a header in front of the samples then makes it
// the WAV file that the completion hands on. The samples are the player's: no info frame,
// no encoder's delay and padding, the key holds the audio as it was encoded.
// A WAVE file is read as a WAVE file whatever its name says: the content decides, with the
// player's own test (zel::LooksLikeWave) and WAVE reader, so that the key gets what --play
// plays.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>
#include <vector>

struct DecoderResult {
    int32_t status = 0;     // 1 decoded, 0 nothing decoded (missing, unreadable or not MP3)
    int32_t truncated = 0;  // 1 when decoding stopped at the limit
    std::filesystem::path wavPath;
};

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
    void Decode();      // MPEG frames
    void DecodeWave();  // a WAVE, FLAC or Ogg file, read as the player reads it
    size_t ReadSource(std::span<uint8_t> into);
    // 16-bit samples, scaled by the multiplier, onto the raw file; false: the write failed.
    bool WriteSamples(std::span<const int16_t> samples);
    bool WriteMadSamples(std::span<const int32_t> samples);  // libmad's fixed point
    bool WriteWav();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    Poster post_;
    std::filesystem::path source_;
    std::filesystem::path rawPath_;  // while decoding
    std::filesystem::path wavPath_;  // once decoded, until taken
    int rawFd_ = -1;
    int sourceFd_ = -1;
    uint64_t sourceLeft_ = 0;  // MPEG bytes still to read, up to an ID3v1 tag
    bool writeFailed_ = false;
    std::vector<uint8_t> conversion_;  // 16-bit samples on their way to the file
    std::vector<int16_t> frame16_;     // one decoded block in 16 bits
    uint16_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t decodedSamples_ = 0;
    uint64_t rawBytes_ = 0;
    float multiplier_ = 1.0f;
    int32_t truncated_ = 0;
};
