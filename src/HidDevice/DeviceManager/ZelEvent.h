#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A settable event with manual- or auto-reset behaviour; every wait can be bounded.
class ZelEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    ZelEvent(bool manualReset, bool initiallySet)
        : manual_(manualReset), set_(initiallySet), hint_(initiallySet) {}
    ZelEvent(const ZelEvent&) = delete;
    ZelEvent& operator=(const ZelEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was (or became) set within timeoutMs; an auto-reset event is
    // consumed by the wait that sees it.
    bool Wait(uint32_t timeoutMs);
    // Wait that first yields the processor for up to `spin` before it sleeps: an answer that
    // comes within microseconds is then picked up without a sleep/wake round trip.
    bool Wait(uint32_t timeoutMs, std::chrono::microseconds spin);

private:
    const bool manual_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
    std::atomic<bool> hint_;  // mirrors set_ for the spin phase
};
