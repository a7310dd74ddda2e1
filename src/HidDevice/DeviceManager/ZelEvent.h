#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A settable event with manual- or auto-reset behaviour; every wait can be bounded.
class ZelEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    ZelEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
    ZelEvent(const ZelEvent&) = delete;
    ZelEvent& operator=(const ZelEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was (or became) set within timeoutMs; an auto-reset event is
    // consumed by the wait that sees it.
    bool Wait(uint32_t timeoutMs);

private:
    const bool manual_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};
