#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "HidDevice/Protocol/ICommEncrypt.h"
#include "HidDevice/Protocol/ICommProtocol.h"

// Common frame rules: the last byte of a frame is the complement of a table-driven CRC
// over the bytes before it; a reply must carry request code + 1 and status 0xFF.
class CProtocol : public ICommProtocol {
public:
    static constexpr uint8_t kStatusAccepted = 0xFF;

    bool CheckReply(std::span<const uint8_t> reply, uint32_t expectedCommand) override;
    void AppendChecksum(std::span<uint8_t> frame) override;
    void Encrypt(std::span<uint8_t> frame) override;
    void Decrypt(std::span<uint8_t> frame) override;
    int32_t GetFrameLength() const override { return frameLength_; }

    // The checksum byte for the given bytes (everything before the checksum slot).
    static uint8_t Checksum(std::span<const uint8_t> bytes);
    static const std::array<uint8_t, 256>& Table();

protected:
    explicit CProtocol(int32_t frameLength, ICommEncrypt* encryptor = nullptr)
        : frameLength_(frameLength), encryptor_(encryptor) {}

private:
    const int32_t frameLength_;
    ICommEncrypt* const encryptor_;  // not owned
};
