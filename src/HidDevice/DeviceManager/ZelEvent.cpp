#include "HidDevice/DeviceManager/ZelEvent.h"

#include <chrono>

void ZelEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
}

void ZelEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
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
    if (!manual_) set_ = false;
    return true;
}
