#pragma once
// The transfer of a device image into a key of the card, on a thread of its own: the
// download-begin command, then one 32-byte data frame per acknowledgement. Progress goes
// back to the window as posted messages.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "download/DeviceImage.h"

class CParameterController;

// Messages from the transfer thread to its window.
inline constexpr uint32_t UM_SENDDATA_STARTED = 0x22B9;   // lParam: bytes to send
inline constexpr uint32_t UM_SENDDATA_PROGRESS = 0x227C;  // wParam: bytes acknowledged so far
inline constexpr uint32_t UM_SENDDATA_FINISHED = 0x228A;  // wParam: 0 success, 1 failure

// The most a key takes; a longer image is sent as its first bytes (FitImageToKey makes
// the image fit first, so that its header tells the truth).
inline constexpr uint32_t kMaxTransferBytes = kKeyCapacityBytes;

class CTransferJob {
public:
    // Called on the transfer thread; must hand the message over, not act on it.
    using Poster = std::function<void(uint32_t message, uint64_t wParam, int64_t lParam)>;

    // The image must stay valid until the job has been destroyed.
    CTransferJob(CParameterController& protocol, uint8_t key, std::span<const uint8_t> image, Poster post);
    ~CTransferJob();  // asks the thread to stop and waits for it
    CTransferJob(const CTransferJob&) = delete;
    CTransferJob& operator=(const CTransferJob&) = delete;

    // False when the thread cannot be started.
    bool Start();
    // The transfer ends after the chunk in flight, as a failure; before the begin command
    // when that has not been sent yet. A chunk waits a few seconds at most, on a card that
    // has stopped answering; closing the card ends it at once.
    void RequestStop() { stop_ = true; }

    // The thread's routine: 0 success, 1 failure. Posts STARTED and PROGRESS, not FINISHED.
    static int Transfer(CParameterController& protocol, uint8_t key, std::span<const uint8_t> image,
                        const Poster& post, const std::atomic<bool>& stop);

private:
    CParameterController& protocol_;
    const uint8_t key_;
    const std::span<const uint8_t> image_;
    Poster post_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
