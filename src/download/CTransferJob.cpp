#include "download/CTransferJob.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "HidDevice/Protocol/CParameterController.h"
#include "download/ChunkPacing.h"
#include "platform/DiagLog.h"

CTransferJob::CTransferJob(CParameterController& protocol, uint8_t key, std::span<const uint8_t> image, Poster post)
    : protocol_(protocol), key_(key), image_(image), post_(std::move(post)) {}

CTransferJob::~CTransferJob() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool CTransferJob::Start() {
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread([this] {
            const int result = Transfer(protocol_, key_, image_, post_, stop_);
            post_(UM_SENDDATA_FINISHED, static_cast<uint64_t>(result), 0);
        });
    } catch (const std::system_error& e) {
        DIAG_ERROR("cannot start the transfer thread: %s", e.what());
        return false;
    }
    return true;
}

int CTransferJob::Transfer(CParameterController& protocol, uint8_t key, std::span<const uint8_t> image,
                           const Poster& post, const std::atomic<bool>& stop) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(image.size(), kMaxTransferBytes));
    const std::span<const uint8_t> sent = image.first(n);
    using Clock = std::chrono::steady_clock;
    ChunkPacing pacing;
    if (stop) return 1;  // cancelled before the card was asked: the key stays as it was
    auto asked = Clock::now();
    if (!protocol.SendDownloadBegin(key, n)) {
        DIAG_ERROR("the card did not take the download of %u bytes into key %u", n, key);
        return 1;
    }
    pacing.Observe(Clock::now() - asked);  // the card's pace before the first chunk
    post(UM_SENDDATA_STARTED, 0, n);
    uint32_t offset = 0;
    for (uint16_t sequence = 0; offset < n; ++sequence) {
        if (stop) return 1;
        // A late acknowledgement costs a repeat of the chunk, which the card takes again;
        // only a card that is gone or has answered nothing for seconds ends the transfer.
        asked = Clock::now();
        if (!protocol.SendDownloadData(sequence, sent, pacing.Tries(), pacing.WaitMs())) {
            DIAG_ERROR("chunk %u of key %u was not acknowledged", sequence, key);
            return 1;
        }
        pacing.Observe(Clock::now() - asked);
        offset = std::min(offset + CParameterController::kChunkBytes, n);
        post(UM_SENDDATA_PROGRESS, offset, 0);
    }
    return 0;
}
