/*
 * An event built from a flag, a mutex and a condition variable. set_ under mutex_ is the truth;
 * hint_ copies it so that the spinning wait can poll without the lock. That copy only ends the
 * spin early: the locked Wait() still decides the result and consumes an auto-reset event.
 */
#include "HidDevice/DeviceManager/ZelEvent.h"

#include <algorithm>
#include <chrono>
#include <thread>

void ZelEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
        hint_.store(true, std::memory_order_release);
    }
    // An auto-reset event satisfies one wait, so waking more threads would be pointless.
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
}

void ZelEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
    hint_.store(false, std::memory_order_relaxed);
}

bool ZelEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool ZelEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return set_; };
    if (timeoutMs == kInfinite) cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
    if (!manual_) {
        set_ = false;
        hint_.store(false, std::memory_order_relaxed);
    }
    return true;
}

bool ZelEvent::Wait(uint32_t timeoutMs, std::chrono::microseconds spin) {
    const auto start = std::chrono::steady_clock::now();
    while (!hint_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() - start < spin)
        std::this_thread::yield();
    // Whole milliseconds spent spinning come off the timeout: 10 ms with 2.7 ms spent leaves 8,
    // and a longer spin leaves 0.
    if (timeoutMs != kInfinite) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const auto left = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{timeoutMs} - spent.count()));
        return Wait(left);
    }
    return Wait(timeoutMs);
}
