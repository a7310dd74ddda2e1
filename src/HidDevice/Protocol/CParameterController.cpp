/*
 * Builds the card's three request frames and sends them through whichever manager is attached.
 * Each public send first builds a frame and returns false without any traffic if the arguments are
 * refused; Send() then leaves the checksum, retries and reply matching to the manager. A download
 * is one begin frame followed by data frames numbered from 0.
 */
#include "HidDevice/Protocol/CParameterController.h"

#include <algorithm>

#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"

void CParameterController::OnReceive(std::span<const uint8_t>) {
    // The card sends nothing on its own that this program uses.
}

void CParameterController::Attach(ICommDeviceMgmt* manager) {
    manager_.store(manager);
    connected_.store(1);
}

void CParameterController::Detach() {
    manager_.store(nullptr);
    connected_.store(0);
}

bool CParameterController::BuildDownloadBegin(uint8_t key, uint32_t byteCount, Frame& frame) {
    const uint32_t chunks = ChunkCount(byteCount);
    // The chunk count has two bytes in the frame, so 65535 chunks, or 2,097,120 bytes, is the
    // largest image it can announce.
    if (key < 1 || key > 3 || chunks > 0xFFFF) return false;
    frame.fill(0);
    frame[0] = kCmdDownloadBegin;
    frame[4] = key;
    // Low byte first: 70000 bytes make 2188 chunks (0x088C), sent as 8C 08, and the byte count
    // 0x11170 is sent as 70 11.
    frame[5] = static_cast<uint8_t>(chunks & 0xFF);
    frame[6] = static_cast<uint8_t>(chunks >> 8);
    // Only the low 16 bits of the byte count travel.
    frame[7] = static_cast<uint8_t>(byteCount & 0xFF);
    frame[8] = static_cast<uint8_t>((byteCount >> 8) & 0xFF);
    return true;
}

bool CParameterController::BuildDownloadData(uint16_t sequence, std::span<const uint8_t> image,
                                             Frame& frame) {
    // For a 100-byte image, sequence 3 starts at 96 and copies 4 bytes, leaving 28 zeros; sequence
    // 4 starts at 128 and is refused. An empty image has no valid sequence.
    const size_t offset = size_t{sequence} * kChunkBytes;
    if (offset >= image.size()) return false;
    frame.fill(0);
    frame[0] = kCmdDownloadData;
    frame[1] = static_cast<uint8_t>(sequence & 0xFF);
    frame[2] = static_cast<uint8_t>(sequence >> 8);
    const size_t n = std::min<size_t>(kChunkBytes, image.size() - offset);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, frame.begin() + 4);
    return true;
}

CParameterController::Frame CParameterController::BuildRemoteSwitch(bool on) {
    Frame frame{};
    frame[0] = kCmdRemoteSwitch;
    frame[4] = on ? kRemoteOn : kRemoteOff;
    return frame;
}

bool CParameterController::Send(Frame& request, uint32_t tries, uint32_t waitMs) {
    // Loaded once, so the null test and the call use the same pointer even if Detach() runs in
    // between.
    ICommDeviceMgmt* manager = manager_.load();
    if (!manager) return false;
    // The reply's content is dropped; callers learn only whether the exchange succeeded.
    Frame reply{};
    return manager->SendAndReceive(request, reply, tries, waitMs);
}

bool CParameterController::SendDownloadBegin(uint8_t key, uint32_t byteCount) {
    Frame frame;
    if (!BuildDownloadBegin(key, byteCount, frame)) return false;
    return Send(frame, kDownloadBeginTries, kDownloadBeginWaitMs);
}

bool CParameterController::SendDownloadData(uint16_t sequence, std::span<const uint8_t> image) {
    return SendDownloadData(sequence, image, kDownloadDataTries, kDownloadDataWaitMs);
}

bool CParameterController::SendDownloadData(uint16_t sequence, std::span<const uint8_t> image, uint32_t tries,
                                            uint32_t waitMs) {
    Frame frame;
    if (!BuildDownloadData(sequence, image, frame)) return false;
    return Send(frame, tries, waitMs);
}

bool CParameterController::SendRemoteSwitch(bool on) {
    Frame frame = BuildRemoteSwitch(on);
    return Send(frame, kRemoteSwitchTries, kRemoteSwitchWaitMs);
}
