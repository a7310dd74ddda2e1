/*
 * Computes the checksum that closes each frame and judges replies by it. AppendChecksum() and
 * CheckReply() share Checksum(), which runs over all bytes but the last of frameLength_. Encrypt()
 * and Decrypt() leave the frame as it is when no encryptor was given.
 */
#include "HidDevice/Protocol/CProtocol.h"

#include "HidDevice/HidDiag.h"

namespace {


// The table is linear over XOR in its index; these are the values of the single bits.
constexpr std::array<uint8_t, 8> kBasis{0x31, 0x62, 0xC4, 0x88, 0x21, 0x73, 0xE6, 0xCC};

// Each entry is the XOR of the basis values for the bits set in its index: entry 3 is 0x31 ^ 0x62
// = 0x53.
constexpr std::array<uint8_t, 256> BuildTable() {
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        uint8_t v = 0;
        for (size_t bit = 0; bit < 8; ++bit)
            if (i & (size_t{1} << bit)) v ^= kBasis[bit];
        t[i] = v;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kTable = BuildTable();
static_assert(kTable[8] == 0x88 && kTable[15] == 0x1F);

}  // namespace

const std::array<uint8_t, 256>& CProtocol::Table() { return kTable; }

// The register starts at 0 and is complemented at the end: the single byte 0x01 gives 0x31, then
// 0xCE. No bytes give 0xFF.
uint8_t CProtocol::Checksum(std::span<const uint8_t> bytes) {
    uint8_t reg = 0;
    for (uint8_t b : bytes) reg = kTable[reg ^ b];
    return static_cast<uint8_t>(reg ^ 0xFF);
}

bool CProtocol::CheckReply(std::span<const uint8_t> reply, uint32_t expectedCommand) {
    const auto len = static_cast<size_t>(frameLength_);
    // The status is read from byte 3, so a frame needs at least four bytes.
    if (len < 4 || reply.size() < len) return false;
    // The checksum is tested first, so the command and status are judged only on an intact frame.
    const uint8_t crc = Checksum(reply.first(len - 1));
    if (crc != reply[len - 1]) {
        HID_DIAG("CProtocol::CheckReply",
                 "CheckReply error: reply crc 0x%02x != 0x%02x  cmd=0x%02x", reply[len - 1], crc,
                 reply[0]);
        return false;
    }
    // Compared as passed: the caller must already have added 1 to the request code.
    const auto expected = static_cast<uint8_t>(expectedCommand & 0xFF);
    if (reply[0] != expected) {
        HID_DIAG("CProtocol::CheckReply", "CheckReply error: reply cmd 0x%02x != 0x%02x",
                 reply[0], expected);
        return false;
    }
    if (reply[3] != kStatusAccepted) {
        HID_DIAG("CProtocol::CheckReply",
                 "CheckReply error: reply falg 0x%02x != 0x%02x  cmd=0x%02x", reply[3],
                 kStatusAccepted, reply[0]);
        return false;
    }
    return true;
}

void CProtocol::AppendChecksum(std::span<uint8_t> frame) {
    const auto len = static_cast<size_t>(frameLength_);
    // A buffer shorter than a frame is left untouched, and the caller gets no sign of it.
    if (len < 1 || frame.size() < len) return;
    frame[len - 1] = Checksum(frame.first(len - 1));
}

void CProtocol::Encrypt(std::span<uint8_t> frame) {
    if (encryptor_) encryptor_->Encrypt(frame);
}

void CProtocol::Decrypt(std::span<uint8_t> frame) {
    if (encryptor_) encryptor_->Decrypt(frame);
}
