#pragma once
// How long the transfer waits for a chunk's acknowledgement. A card answers in about a
// millisecond, but a loaded machine (or a busy card) can hold a reply back for hundreds: the
// wait follows the slowest of the last replies, and a chunk is sent again until the card has
// acknowledged nothing for seconds, so that a late reply does not end a load that would
// finish, while a card that has stopped answering still ends it soon.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "HidDevice/Protocol/CParameterController.h"

class ChunkPacing {
public:
    // At least the command's own tries and wait per try.
    static constexpr uint32_t kMinWaitMs = CParameterController::kDownloadDataWaitMs;
    static constexpr uint32_t kMinTries = CParameterController::kDownloadDataTries;
    static constexpr uint32_t kMaxWaitMs = 2000;
    // A card that has acknowledged nothing for this long has stopped answering.
    static constexpr uint32_t kSilenceMs = 3000;
    static constexpr size_t kRecent = 32;  // replies the wait follows

    // How long the card took to answer a request, from its first write.
    void Observe(std::chrono::steady_clock::duration took);
    // Twice the slowest of the recent replies, within kMinWaitMs..kMaxWaitMs.
    uint32_t WaitMs() const;
    // Enough tries of WaitMs to cover kSilenceMs.
    uint32_t Tries() const;

private:
    std::array<uint32_t, kRecent> recentMs_{};
    size_t next_ = 0;
};
