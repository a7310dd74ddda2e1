/*
 * Keeps the last 32 reply times in a ring that starts at zero, so the wait is kMinWaitMs until
 * slower replies have been observed.
 */
#include "download/ChunkPacing.h"

#include <algorithm>

void ChunkPacing::Observe(std::chrono::steady_clock::duration took) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const auto ms = static_cast<uint64_t>(std::max<int64_t>(us, 0) + 999) / 1000;  // rounded up
    recentMs_[next_] = static_cast<uint32_t>(std::min<uint64_t>(ms, kMaxWaitMs));
    next_ = (next_ + 1) % kRecent;
}

uint32_t ChunkPacing::WaitMs() const {
    const uint32_t slowest = *std::max_element(recentMs_.begin(), recentMs_.end());
    return std::clamp(2 * slowest, kMinWaitMs, kMaxWaitMs);
}

uint32_t ChunkPacing::Tries() const {
    const uint32_t wait = WaitMs();
    // Rounded up: a 2000 ms wait gives 4999 / 2000 = 2 tries, before kMinTries applies.
    return std::max(kMinTries, (kSilenceMs + wait - 1) / wait);
}
