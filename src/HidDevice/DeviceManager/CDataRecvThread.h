#pragma once
#include <atomic>

#include "HidDevice/DeviceManager/CThreadObject.h"

class CDeviceManager;

// The manager's receive thread: asleep on its go event while no device is open, running
// the manager's receive loop while one is.
class CDataRecvThread : public CThreadObject {
public:
    CDataRecvThread() = default;
    ~CDataRecvThread() override;

    bool StartThread(CDeviceManager* owner);
    void StopThread();
    static constexpr uint32_t kIdleWaitMs = 2000;

    // Starts one receive loop once the previous one has ended; false (nothing started) when
    // the body is not idle within kIdleWaitMs.
    bool WakeReceiver();

private:
    int Run() override;

    std::atomic<int> keepGoing_{0};
    ZelEvent go_{false, false};
    ZelEvent idle_{false, true};
    CDeviceManager* owner_ = nullptr;
};
