#include "HidDevice/DeviceManager/CDataRecvThread.h"

#include <chrono>
#include <thread>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/HidDiag.h"

CDataRecvThread::~CDataRecvThread() { StopThread(); }

bool CDataRecvThread::StartThread(CDeviceManager* owner) {
    if (!owner || IsRunning()) return false;
    Join();  // reap an earlier thread that has ended
    owner_ = owner;
    go_.Reset();
    keepGoing_.store(1);
    if (!Start()) {
        keepGoing_.store(0);
        return false;
    }
    return true;
}

void CDataRecvThread::StopThread() {
    if (!IsRunning()) {
        Join();
        return;
    }
    keepGoing_.store(0);
    quit_.Set();
    // A body inside a receive loop leaves it once the loop is told to stop; the read it
    // waits in is cancellable, so the join below always ends.
    if (owner_) owner_->StopReceiveLoop();
    go_.Set();
    Join();
}

void CDataRecvThread::WakeReceiver() {
    if (!idle_.Wait(2000)) {
        HID_DIAG("HidDevice\\DeviceManager", "CDataRecvThread::WakeReceiver",
                 "receive thread did not go idle; restarting it");
        CDeviceManager* owner = owner_;
        StopThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        StartThread(owner);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        idle_.Reset();
        // Stopping told the loop to end; the loop about to start is a new one.
        if (owner_) owner_->RearmReceiveLoop();
    }
    go_.Set();
}

int CDataRecvThread::Run() {
    while (keepGoing_.load() == 1) {
        go_.Wait(ZelEvent::kInfinite);
        if (keepGoing_.load() == 0) break;
        if (owner_) {
            idle_.Reset();
            owner_->RecvThreadProc();
            idle_.Set();
        }
    }
    return 0;
}
