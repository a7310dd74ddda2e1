#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "HidDevice/Protocol/CProtocol.h"

// The sound card's protocol: 40-byte frames and its three commands. One instance per
// process; the device manager attaches it whenever it opens a card.
class CParameterController : public CProtocol {
public:
    static constexpr int32_t kFrameLength = 40;
    using Frame = std::array<uint8_t, kFrameLength>;

    static constexpr uint8_t kCmdDownloadBegin = 0x92;
    static constexpr uint8_t kCmdDownloadData = 0x94;
    static constexpr uint8_t kCmdRemoteSwitch = 0x32;

    static constexpr uint32_t kDownloadBeginTries = 3;
    static constexpr uint32_t kDownloadBeginWaitMs = 10000;
    static constexpr uint32_t kDownloadDataTries = 3;
    static constexpr uint32_t kDownloadDataWaitMs = 100;
    static constexpr uint32_t kRemoteSwitchTries = 5;
    static constexpr uint32_t kRemoteSwitchWaitMs = 100;

    static constexpr uint32_t kChunkBytes = 32;
    static constexpr uint8_t kRemoteOn = 0xAA;
    static constexpr uint8_t kRemoteOff = 0x55;

    CParameterController() : CProtocol(kFrameLength) {}

    void OnReceive(std::span<const uint8_t> frame) override;
    void Attach(ICommDeviceMgmt* manager) override;
    void Detach() override;

    ICommDeviceMgmt* Manager() const { return manager_.load(); }
    bool IsConnected() const { return connected_.load() != 0; }

    static uint32_t ChunkCount(uint32_t byteCount) { return (byteCount + kChunkBytes - 1) / kChunkBytes; }

    // Request builders; the checksum is added by the manager when the frame is sent.
    // Begin refuses a key outside 1..3 and an image whose chunk count does not fit 16 bits.
    static bool BuildDownloadBegin(uint8_t key, uint32_t byteCount, Frame& frame);
    // Chunk `sequence` of `image`; the last chunk is padded with zeros. Refuses a chunk
    // that starts beyond the image.
    static bool BuildDownloadData(uint16_t sequence, std::span<const uint8_t> image, Frame& frame);
    static Frame BuildRemoteSwitch(bool on);

    // Build and send through the attached manager with the command's tries and wait.
    bool SendDownloadBegin(uint8_t key, uint32_t byteCount);
    bool SendDownloadData(uint16_t sequence, std::span<const uint8_t> image);
    // The same with the caller's tries and wait per try (the transfer paces itself).
    bool SendDownloadData(uint16_t sequence, std::span<const uint8_t> image, uint32_t tries, uint32_t waitMs);
    bool SendRemoteSwitch(bool on);

private:
    bool Send(Frame& request, uint32_t tries, uint32_t waitMs);

    // Written on the UI thread by the manager, read by the download thread.
    std::atomic<ICommDeviceMgmt*> manager_{nullptr};
    std::atomic<int32_t> connected_{0};
};
