#pragma once
#include <mutex>

// Guards the device manager's single pending-request record.
class ZelLock {
public:
    ZelLock() = default;
    virtual ~ZelLock() = default;
    ZelLock(const ZelLock&) = delete;
    ZelLock& operator=(const ZelLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
